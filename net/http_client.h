// HTTP GET over libcurl, with the settings the novel sites expect.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "harvest/harvest.h"  // FetchError

namespace qb {

struct Settings;

// The largest body cap a client takes: a bigger one counts as this, so no size
// or offset of a capped body comes near 2 GiB.
inline constexpr long long kMaxBytesCeiling = 1LL << 30;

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
class HttpClient final {
 public:
  explicit HttpClient(HttpOptions options = HttpOptions::Shared());
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // GETs `url`. A non-empty body replaces `dest`; an empty one leaves it as it
  // was. Throws FetchError with a readable message on any failure.
  void Get(const std::string& url, std::string& dest);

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

 private:
  struct Handle;
  struct Failure;
  // One request; false (with `failure` filled) when it did not deliver.
  bool GetOnce(const std::string& url, std::string& dest, Failure& failure);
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

// Downloads an address into a file (GBK path) through `client`, so that its
// settings and stop flag apply: the file is deleted first, the body is written
// atomically, and false (with the file absent) means failure.
[[nodiscard]] bool SaveUrlToFile(HttpClient& client, const std::string& address, const std::string& gbkFile);

}  // namespace qb
