// The pace of requests to one host, across every client and thread of the
// program: at most one request every fetch.gap-ms.
#pragma once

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

  // Forgets every host (tests).
  void Reset();

 private:
  std::mutex mutex_;
  std::map<std::string, long long, std::less<>> next_;  // host → the earliest moment of its next request
};

// The host (with its port) of an absolute address, lower case; empty when it has none.
std::string HostOf(std::string_view url);

}  // namespace qb
