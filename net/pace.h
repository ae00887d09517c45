// The pace of requests to one host, across every client and thread of the
// program: at most one request every fetch.gap-ms. The clients that fetch
// several pages of a host at once (fetch.concurrency) also share a limit of
// requests in flight per host, which adapts: a 429 or 503, a Retry-After or
// answers that grow slow lower the host's limit and lengthen its gap, and
// both recover slowly while the host answers well.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace qb {

class FetchClock;

class HostPace final {
 public:
  // The one pace the program keeps.
  static HostPace& Shared();

  // Waits until a request to `host` may go, `gapMs` after the one before it
  // (which may have gone from another thread), and books that moment. False
  // when `stopped` turned true during the wait. A gap of 0 or less lets every
  // request go at once.
  bool Acquire(const std::string& host, long gapMs, FetchClock& clock, const std::function<bool()>& stopped);

  // What one request of a slot client (Enter … Leave) came to.
  struct Answer {
    long status = 0;             // the HTTP status; 0: no answer (a broken or timed-out transfer)
    long long retryAfterMs = -1;  // the server's Retry-After; -1: none
    long long answerMs = 0;       // how long the request took
    bool asked = true;            // false: the wait before it was stopped, nothing was asked
  };
  // The pace in force for a host.
  struct Pace {
    int slots = 0;     // requests in flight it allows now
    int maxSlots = 0;  // the most it allows (fetch.concurrency)
    long gapMs = 0;    // the least time between two of its requests now
  };

  // For a client that is one of `slots` fetching a host at once: waits until
  // fewer requests to `host` are in flight than its adapted limit allows, and
  // until the larger of `gapMs` and its adapted gap has passed since the
  // request before; then books the request. False when `stopped` turned true
  // during the wait (nothing is booked). Every true is followed by Leave.
  bool Enter(const std::string& host, int slots, long gapMs, FetchClock& clock, const std::function<bool()>& stopped);
  // Ends a request booked by Enter and adapts the host's pace to its answer.
  void Leave(const std::string& host, const Answer& answer, FetchClock& clock);
  // The pace the host is under (zero slots: no slot client fetched it yet).
  Pace PaceOf(const std::string& host);

  // Forgets every host (tests).
  void Reset();

 private:
  struct Adapted {
    int maxSlots = 1;
    double slots = 1;        // the limit in force (its whole part counts)
    long gapMs = 0;          // the adapted gap (beside fetch.gap-ms)
    int inFlight = 0;
    int goodRun = 0;         // good answers since the last change
    long long lastCut = -1;  // when a refusal last lengthened the gap
    double fastMs = -1;      // answer time, averaged over the last few
    double slowMs = -1;      // and over many
    std::deque<long long> good;  // moments of good answers in the last two seconds
  };
  std::mutex mutex_;
  std::condition_variable freed_;
  std::map<std::string, long long, std::less<>> next_;  // host → the earliest moment of its next request
  std::map<std::string, Adapted, std::less<>> adapted_;
};

// "pace: 4 pages at once, gap 0 ms": the pace in force, the larger of the
// adapted gap and `gapMs` (fetch.gap-ms); a host no slot client fetched goes
// one page at a time.
std::string PaceText(const HostPace::Pace& pace, long gapMs);

// The host (with its port) of an absolute address, lower case; empty when it has none.
std::string HostOf(std::string_view url);

}  // namespace qb
