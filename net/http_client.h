// HTTP GET over libcurl, with the settings the novel sites expect.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "harvest/harvest.h"  // FetchError

namespace qb {

struct HttpOptions {
  long readTimeoutMs = 20000;     // no byte for this long ends the transfer; 0 = none
  long connectTimeoutMs = 20000;  // 0 = the library's own
  bool followRedirects = true;
  long maxRedirects = 15;  // in a row

  // The catalogue window's shared client.
  static HttpOptions Shared() { return {}; }
  // The chapter-list client: redirects are not followed; it keeps a read time-out.
  static HttpOptions ChapterList() { return {20000, 20000, false, 0}; }
  // The notice client: redirects are not followed.
  static HttpOptions Notice() { return {20000, 20000, false, 0}; }
};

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

  const HttpOptions& options() const { return options_; }

 private:
  struct Handle;
  HttpOptions options_;
  std::mutex mutex_;
  std::unique_ptr<Handle> handle_;
  std::atomic<bool> stop_{false};
  const std::atomic<bool>* externalStop_ = nullptr;
};

// Downloads an address into a file (GBK path) through `client`, so that its
// settings and stop flag apply: the file is deleted first, the body is written
// atomically, and false (with the file absent) means failure.
[[nodiscard]] bool SaveUrlToFile(HttpClient& client, const std::string& address, const std::string& gbkFile);

}  // namespace qb
