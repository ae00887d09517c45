// HTTP GET over libcurl, with the settings the novel sites expect.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "harvest/harvest.h"  // FetchError

namespace qb {

struct Settings;

// The largest body cap a client takes: a bigger one counts as this, so no size
// or offset of a capped body comes near 2 GiB.
inline constexpr long long kMaxBytesCeiling = 1LL << 30;
// The most bytes one read of a transfer hands over at once (libcurl's receive
// buffer, as large as the curl tool's).
inline constexpr long kHttpReceiveBuffer = 100 * 1024;

struct HttpOptions {
  long readTimeoutMs = 20000;     // no byte for this long ends the transfer; 0 = none
  long connectTimeoutMs = 20000;  // 0 = the library's own
  bool followRedirects = true;
  long maxRedirects = 15;  // in a row
  // A body larger than this fails: an announced length at once, before the
  // body is read, otherwise as soon as the bytes received pass it. 0 (or less)
  // = no cap; more than kMaxBytesCeiling counts as kMaxBytesCeiling.
  long long maxBytes = 64LL * 1024 * 1024;
  // A fetch not complete this long after it began fails, however steadily its
  // bytes arrive; 0 (or less) = none.
  long deadlineMs = 120000;
  // A fetch that fails transiently (a time-out without data, a connection
  // refused or broken, HTTP 429 or 5xx) is tried again this many times, after
  // backoffMs doubled each time with ±25 % jitter, or after the server's
  // Retry-After when it gives one of at most 30 s. Never after a stop. At most
  // kMaxFetchRetries retries, and no wait longer than kMaxFetchWaitMs
  // (base/settings.h), whatever these say.
  int retries = 0;
  long backoffMs = 500;
  // The least time between two requests to one host, across all clients
  // (HostPace); at most kMaxFetchWaitMs.
  long gapMs = 0;
  // False for the notice and counter, which WithFetchLimits never gives retries.
  bool mayRetry = true;
  // Above 0: this client is one of that many fetching one host at once (an
  // export's slots, fetch.concurrency): each request also waits for the host's
  // adapted limit of requests in flight and its adapted gap (HostPace::Enter).
  int hostSlots = 0;

  // The catalogue window's shared client.
  static HttpOptions Shared() { return {}; }
  // The chapter-list client: redirects are not followed; it keeps a read time-out.
  static HttpOptions ChapterList() { return {20000, 20000, false, 0}; }
  // The notice client: redirects are not followed, and it is never retried.
  static HttpOptions Notice() {
    HttpOptions o{20000, 20000, false, 0};
    o.mayRetry = false;
    return o;
  }
};

class FetchClock;

// One client object serves one request at a time (a second caller waits) and
// keeps its cookies between requests. Only http and https addresses are
// fetched, also across redirects; no proxy is used.
//
// Every request is made for an origin: the site whose page (or picture) is
// fetched, or the address itself. An origin on the public internet may not
// reach this machine or its local network (IsLocalAddress): every connection
// is checked, for each redirect too, against the address it really goes to
// (a name that resolves to 127.0.0.1 is caught), also when a connection is
// reused. A local origin (IsLocalOrigin: the sample sites, a home server) may.
class HttpClient final {
 public:
  explicit HttpClient(HttpOptions options = HttpOptions::Shared());
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // GETs `url` for `origin` (empty: `url` itself). A non-empty body replaces
  // `dest`; an empty one leaves it as it was. Throws FetchError with a
  // readable message on any failure, a refused local address among them.
  void Get(const std::string& url, std::string& dest, std::string_view origin = {});

  // The same with a declared method, body and headers (a rule site's
  // requests): "User-Agent" replaces the client's own, "Content-Type" the
  // default one, and the others go beside them. With "GET", no body and no
  // headers it is Get, byte for byte. Caps, deadline, retries, pace and the
  // origin check are those of Get.
  void Send(const PageRequest& request, std::string& dest, std::string_view origin = {});
  // The same, and `meanwhile` runs on this thread once the request is on its
  // way (the wait for the answer overlaps it), after which it is emptied. It
  // is left as it was where no request went out (a refused address, a stop
  // during the pace's wait): the caller runs it then. An exception from it
  // ends the transfer and leaves through Send.
  void Send(const PageRequest& request, std::string& dest, std::string_view origin,
            std::function<void()>& meanwhile);

  // Get with the body handed to `sink` as it arrives, piece by piece (no body
  // is kept); each try of the fetch begins with sink.Begin. The caps,
  // deadline, retries, pace and origin check are those of Get; the pieces
  // count only when it returns.
  void GetPieces(const std::string& url, BodySink& sink, std::string_view origin = {});

  // The stop flag: while it is set, a transfer in progress is aborted and new
  // ones fail at once. A worker may hand in its own flag instead.
  void Stop() { stop_.store(true); }
  void ClearStop() { stop_.store(false); }
  void SetStopFlag(const std::atomic<bool>* flag) { externalStop_ = flag; }
  // A flag that ends a wait before a retry or for the pace (the fetch then
  // fails as stopped) but lets a transfer in progress finish: the export's
  // Cancel, which ends the export after the chapter in progress.
  void SetWaitStopFlag(const std::atomic<bool>* flag) { waitStop_ = flag; }

  // Replaces the body cap and the deadline (as in HttpOptions) for the next
  // requests; a request in progress finishes under the old ones first.
  void SetLimits(long long maxBytes, long deadlineMs);

  // Replaces the retries and the pace (as in HttpOptions) for the next requests.
  void SetRetries(int retries, long backoffMs, long gapMs);
  // The clock that retries and the pace wait on (tests); null: the real one.
  void SetClock(FetchClock* clock) { clock_ = clock; }

  const HttpOptions& options() const { return options_; }

  // The Content-Type header of the last answer that was delivered ("" when it had none):
  // a rule site's JSON answer and an "auto" charset are read by it.
  const std::string& LastContentType() const { return lastContentType_; }

  // A new client with this one's options (hostSlots replaced), clock and stop
  // flags, and cookies of its own: one of several that fetch at once.
  std::unique_ptr<HttpClient> Sibling(int hostSlots) const;

 private:
  std::string lastContentType_;
  struct Handle;
  struct Failure;
  // One request; false (with `failure` filled) when it did not deliver.
  // Send's body: into `dest`, or piece by piece into `sink` when it is given;
  // `meanwhile` (may be null) as Send's.
  void SendInto(const PageRequest& request, std::string& dest, BodySink* sink, std::string_view origin,
                std::function<void()>* meanwhile);
  bool GetOnce(const std::string& url, std::string& dest, bool allowLocal, Failure& failure,
               const PageRequest* request = nullptr, std::function<void()>* meanwhile = nullptr);
  bool StopRequested() const { return stop_.load() || (externalStop_ && externalStop_->load()); }
  FetchClock* clock_ = nullptr;
  HttpOptions options_;
  std::mutex mutex_;
  std::unique_ptr<Handle> handle_;
  std::atomic<bool> stop_{false};
  const std::atomic<bool>* externalStop_ = nullptr;
  const std::atomic<bool>* waitStop_ = nullptr;
};

// `base` with maxBytes and deadlineMs from the settings fetch.max-mb and
// fetch.deadline-s, and the retries and pace of fetch.retries,
// fetch.backoff-ms and fetch.gap-ms (no retries where `base` may not retry),
// for every client the program makes.
HttpOptions WithFetchLimits(HttpOptions base, const Settings& s);
// The same limits for a client made before the settings were read.
void ApplyFetchLimits(HttpClient& client, const Settings& s);

// Whether an origin (an http(s) address; its host and port count) lies on
// this machine or its local network: a local numeric address, "localhost",
// or a name whose every resolved address is local. A name that does not
// resolve is public. Names are looked up again after a minute.
bool IsLocalOrigin(std::string_view originUrl);

// Downloads an address into a file (GBK path) through `client`, so that its
// settings and stop flag apply: the file is deleted first, the body is written
// atomically, and false (with the file absent) means failure. `origin` as for Get.
[[nodiscard]] bool SaveUrlToFile(HttpClient& client, const std::string& address, const std::string& gbkFile,
                                 std::string_view origin = {});

}  // namespace qb
