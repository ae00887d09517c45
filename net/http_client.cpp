#include "net/http_client.h"

#include <curl/curl.h>

#include <chrono>

#include "base/paths.h"
#include "base/textfile.h"

namespace qb {
namespace {

using Clock = std::chrono::steady_clock;
constexpr curl_off_t kMaxReserve = 64 * 1024 * 1024;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct HttpClient::Handle {
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  std::string body;
  Clock::time_point lastActivity;
  curl_off_t lastBytes = 0;
  bool timedOut = false;
  bool stopped = false;
  long readTimeoutMs = 0;
  const std::atomic<bool>* stop = nullptr;
  const std::atomic<bool>* externalStop = nullptr;

  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* h = static_cast<Handle*>(self);
    if (h->body.empty()) {
      // The announced length, when there is one, is reserved at once (within
      // reason: a header may lie), so a big page is not copied as it grows.
      curl_off_t length = -1;
      if (curl_easy_getinfo(h->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
          length <= kMaxReserve)
        h->body.reserve(static_cast<size_t>(length));
    }
    h->body.append(data, size * count);
    h->lastActivity = Clock::now();
    return size * count;
  }

  static size_t OnHeader(char*, size_t size, size_t count, void* self) {
    static_cast<Handle*>(self)->lastActivity = Clock::now();
    return size * count;
  }

  // Called by libcurl at least once a second: the stop flag and the read
  // time-out (time since the last byte arrived) are checked here.
  static int OnProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* h = static_cast<Handle*>(self);
    if (h->stop->load() || (h->externalStop && h->externalStop->load())) {
      h->stopped = true;
      return 1;
    }
    const auto now = Clock::now();
    if (dlnow != h->lastBytes) {
      h->lastBytes = dlnow;
      h->lastActivity = now;
    }
    if (h->readTimeoutMs > 0 &&
        std::chrono::duration_cast<std::chrono::milliseconds>(now - h->lastActivity).count() >= h->readTimeoutMs) {
      h->timedOut = true;
      return 1;
    }
    return 0;
  }
};

HttpClient::HttpClient(HttpOptions options) : options_(options), handle_(std::make_unique<Handle>()) {
  GlobalInit();
  Handle& h = *handle_;
  h.curl = curl_easy_init();
  if (!h.curl) return;  // Get reports it
  h.readTimeoutMs = options_.readTimeoutMs;
  h.stop = &stop_;
  h.headers = curl_slist_append(h.headers, "Accept: text/html, */*");
  h.headers = curl_slist_append(h.headers, "Content-Type: text/html");
  CURL* c = h.curl;
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/3.0 (compatible; Indy Library)");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h.headers);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");  // cookie engine on, kept in this handle
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options_.followRedirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, options_.maxRedirects);
  if (options_.connectTimeoutMs > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, h.error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Handle::OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &h);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Handle::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &h);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Handle::OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &h);
}

HttpClient::~HttpClient() {
  if (handle_->curl) curl_easy_cleanup(handle_->curl);
  curl_slist_free_all(handle_->headers);
}

void HttpClient::Get(const std::string& url, std::string& dest) {
  std::lock_guard lock(mutex_);
  Handle& h = *handle_;
  if (!h.curl) throw FetchError(url + ": the HTTP library could not start");
  if (stop_.load() || (externalStop_ && externalStop_->load())) throw FetchError(url + ": stopped");
  h.externalStop = externalStop_;
  h.body.clear();
  h.error[0] = '\0';
  h.lastActivity = Clock::now();
  h.lastBytes = 0;
  h.timedOut = false;
  h.stopped = false;
  curl_easy_setopt(h.curl, CURLOPT_URL, url.c_str());
  const CURLcode rc = curl_easy_perform(h.curl);

  if (rc != CURLE_OK) {
    std::string why;
    if (rc == CURLE_ABORTED_BY_CALLBACK && h.stopped) {
      why = "stopped";
    } else if (rc == CURLE_ABORTED_BY_CALLBACK && h.timedOut) {
      why = "no data for " + std::to_string(options_.readTimeoutMs) + " ms (read time-out)";
    } else if (rc == CURLE_TOO_MANY_REDIRECTS) {
      why = "more than " + std::to_string(options_.maxRedirects) + " redirects in a row";
    } else if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
      why = "only http and https addresses are fetched";
    } else {
      why = curl_easy_strerror(rc);
      if (h.error[0] && why != h.error) why += std::string(" (") + h.error + ")";
    }
    h.body.clear();
    throw FetchError(url + ": " + why);
  }

  long status = 0;
  curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) {
    h.body.clear();
    throw FetchError(url + ": HTTP error " + std::to_string(status));
  }
  if (status >= 300) {
    char* location = nullptr;
    curl_easy_getinfo(h.curl, CURLINFO_REDIRECT_URL, &location);
    h.body.clear();
    throw FetchError(url + ": redirect (HTTP " + std::to_string(status) + ")" +
                     (location ? std::string(" to ") + location : std::string()) + " not followed");
  }
  if (!h.body.empty()) dest.swap(h.body);
  h.body.clear();
  h.body.shrink_to_fit();
}

bool SaveUrlToFile(HttpClient& client, const std::string& address, const std::string& gbkFile) {
  if (!RemoveFile(gbkFile)) return false;
  try {
    std::string body;
    client.Get(address, body);
    return WriteFileAtomic(RealPath(gbkFile), body);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace qb
