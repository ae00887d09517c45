#include "net/http_client.h"

#include <curl/curl.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <exception>
#include <map>
#include <utility>
#include <vector>

#include "base/net_address.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "net/pace.h"
#include "net/retry.h"

namespace qb {
namespace {

constexpr const char* kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

using Clock = std::chrono::steady_clock;
constexpr curl_off_t kMaxReserve = 64 * 1024 * 1024;

// The memory a large body is about to fill, mapped in one call rather than
// by a page fault for every 4 KB as the bytes are copied in. Memory already
// mapped (a freed body's, taken again) costs only the look at its tables; a
// kernel without the call leaves the faults as they were. Only up to
// kPrefaultUpTo: a header that announces more than comes commits no more.
constexpr size_t kPrefaultFrom = 256 * 1024;
constexpr size_t kPrefaultUpTo = 8 * 1024 * 1024;
void Prefault(char* data, size_t size) {
  if (size < kPrefaultFrom || size > kPrefaultUpTo) return;
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto to = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

// How long a transfer waits for its sockets before it looks at the stop flags
// again. libcurl's own loop looks only once a second while a server is silent,
// which kept a closing program waiting for its threads.
constexpr int kStopPollMs = 10;
// After the caller's work while the answer is awaited (Send's `meanwhile`),
// the socket is looked at without sleeping for this long before the thread
// waits in poll: the answer is then often on its way, and a sleep and a
// wake-up would cost more than the short look.
constexpr auto kLookAfterMeanwhile = std::chrono::microseconds(100);

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long long ClampMaxBytes(long long maxBytes) { return maxBytes <= 0 ? 0 : std::min(maxBytes, kMaxBytesCeiling); }

long ClampDeadline(long deadlineMs) { return deadlineMs <= 0 ? 0 : deadlineMs; }

// "120 s", "0.3 s": milliseconds as seconds, without trailing zeros.
std::string Seconds(long ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms) / 1000.0);
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s + " s";
}

}  // namespace

struct HttpClient::Handle {
  CURL* curl = nullptr;
  // The transfer runs on this client's own multi handle, which also keeps the
  // connections between requests.
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  std::string body;
  BodySink* sink = nullptr;  // GetPieces: the body goes there instead
  long long sunk = 0;        // the bytes handed to it
  Clock::time_point lastActivity;
  curl_off_t lastBytes = 0;
  bool timedOut = false;
  bool stopped = false;
  bool deadlinePassed = false;
  long readTimeoutMs = 0;
  long long maxBytes = 0;  // 0: no cap
  long deadlineMs = 0;     // 0: none
  Clock::time_point started;
  curl_off_t announced = -1;  // a Content-Length over maxBytes, once refused
  long long received = -1;    // the bytes received when they passed maxBytes
  bool followRedirects = true;
  std::string retryAfter;  // the Retry-After header of the last response, as sent
  bool allowLocal = true;  // the request's origin is local: local addresses may be reached
  std::string refused;     // the local address a connection was refused for
  const std::atomic<bool>* stop = nullptr;
  const std::atomic<bool>* externalStop = nullptr;
  // Run once the request is sent (HttpClient::Send's `meanwhile`); null: nothing.
  std::function<void()>* meanwhile = nullptr;
  std::exception_ptr meanwhileError;

  // Frees the body's memory, not only its contents.
  void ReleaseBody() { std::string().swap(body); }

  // The length the current response announces, -1 when it announces none.
  curl_off_t AnnouncedLength() const {
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) return -1;
    return length;
  }

  // True (and the length kept for the message) when an announced length is over the cap.
  bool RefuseAnnounced(curl_off_t length) {
    if (maxBytes <= 0 || length <= maxBytes) return false;
    announced = length;
    return true;
  }

  // The cap is checked before each piece is kept, so a body that never ends
  // holds at most maxBytes in memory; returning less than was handed in makes
  // libcurl end the transfer.
  static size_t OnBody(char* data, size_t size, size_t count, void* self) {
    auto* h = static_cast<Handle*>(self);
    const size_t n = size * count;
    const auto held = h->sink ? static_cast<size_t>(h->sunk) : h->body.size();
    if (held == 0) {
      const curl_off_t length = h->AnnouncedLength();
      if (h->RefuseAnnounced(length)) return 0;
      // The announced length, when there is one, is reserved at once (within
      // reason: a header may lie), so a big page is not copied as it grows.
      if (h->sink) {
        if (!ToSink([&] { h->sink->Begin(length); })) return 0;
      } else if (length > 0 && length <= kMaxReserve) {
        h->body.reserve(static_cast<size_t>(length));
        Prefault(h->body.data(), static_cast<size_t>(length));
      }
    }
    if (h->maxBytes > 0 && static_cast<long long>(held + n) > h->maxBytes) {
      h->received = static_cast<long long>(held + n);
      h->ReleaseBody();
      return 0;
    }
    if (h->sink) {
      h->sunk += static_cast<long long>(n);
      if (!ToSink([&] { h->sink->Piece(std::string_view(data, n)); })) return 0;
    } else {
      h->body.append(data, n);
    }
    h->lastActivity = Clock::now();
    return n;
  }

  // No exception may pass through the library: a sink that throws ends the transfer.
  template <class Call>
  static bool ToSink(Call&& call) {
    try {
      call();
      return true;
    } catch (...) {
      return false;
    }
  }

  // At the blank line that ends a response's headers the announced length is
  // known: one over the cap is refused there, before any of the body is read.
  // A redirect that will be followed is let through, as its body is never kept.
  static size_t OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* h = static_cast<Handle*>(self);
    const size_t n = size * count;
    h->lastActivity = Clock::now();
    const std::string_view line(data, n);
    if (line.substr(0, 5) == "HTTP/") h->retryAfter.clear();  // a new response (after a redirect)
    if (line.size() > 12 && curl_strnequal(line.data(), "Retry-After:", 12)) h->retryAfter = line.substr(12);
    const bool endOfHeaders = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
    if (endOfHeaders && h->maxBytes > 0) {
      long status = 0;
      curl_easy_getinfo(h->curl, CURLINFO_RESPONSE_CODE, &status);
      const bool followed = h->followRedirects && status >= 300 && status < 400;
      if (status >= 200 && !followed && h->RefuseAnnounced(h->AnnouncedLength())) return 0;
    }
    return n;
  }

  bool StopRequested() const { return stop->load() || (externalStop && externalStop->load()); }

  // Every new connection, before it is made: a public origin's request may
  // not reach a local address, whatever name led there.
  static curl_socket_t OnOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
    auto* h = static_cast<Handle*>(self);
    if (!h->allowLocal && IsLocalSocketAddress(&address->addr)) {
      char text[INET6_ADDRSTRLEN] = "?";
      const void* bytes = address->family == AF_INET6
                              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr)
                              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr);
      inet_ntop(address->family, bytes, text, sizeof text);
      h->refused = text;
      return CURL_SOCKET_BAD;
    }
    return socket(address->family, address->socktype, address->protocol);
  }

  // Every request, on a new connection or a reused one, and after every redirect.
  static int OnPrerequest(void* self, char* ip, char*, int port, int) {
    auto* h = static_cast<Handle*>(self);
    if (!h->allowLocal && IsLocalAddress(ip ? ip : "", port)) {
      h->refused = ip ? ip : "?";
      return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
  }

  // Whether the request (its header at least) has gone out on the connection.
  bool RequestSent() const {
    curl_off_t size = 0;
    return curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &size) == CURLE_OK && size > 0;
  }

  // One transfer of the easy handle, like curl_easy_perform, except that the
  // stop flags are looked at every kStopPollMs whatever the server does.
  CURLcode Perform() {
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode rc = CURLE_OK;
    Clock::time_point lookUntil{};  // set once `meanwhile` has run
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        rc = CURLE_FAILED_INIT;  // no message at all would be a fault of the library
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
          if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) rc = msg->data.result;
        }
        break;
      }
      if (StopRequested()) {
        stopped = true;
        rc = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      if (meanwhile && *meanwhile && RequestSent()) {
        // The caller's work while the server answers; the transfer goes on after it.
        std::function<void()> work = std::move(*meanwhile);
        *meanwhile = nullptr;
        meanwhile = nullptr;
        try {
          work();
        } catch (...) {
          meanwhileError = std::current_exception();
          rc = CURLE_ABORTED_BY_CALLBACK;
          break;
        }
        lastActivity = Clock::now();
        lookUntil = lastActivity + kLookAfterMeanwhile;
        continue;  // what arrived meanwhile is read at once
      }
      const bool look = lookUntil != Clock::time_point{} && Clock::now() < lookUntil;
      if (curl_multi_poll(multi, nullptr, 0, look ? 0 : kStopPollMs, nullptr) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
    }
    curl_multi_remove_handle(multi, curl);
    return rc;
  }

  // Called by libcurl at least once a second: the stop flag and the read
  // time-out (time since the last byte arrived) are checked here.
  static int OnProgress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* h = static_cast<Handle*>(self);
    if (h->StopRequested()) {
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
    // The whole fetch, however steadily a server drips its bytes.
    if (h->deadlineMs > 0 &&
        std::chrono::duration_cast<std::chrono::milliseconds>(now - h->started).count() >= h->deadlineMs) {
      h->deadlinePassed = true;
      return 1;
    }
    return 0;
  }
};

HttpClient::HttpClient(HttpOptions options) : options_(options), handle_(std::make_unique<Handle>()) {
  options_.maxBytes = ClampMaxBytes(options_.maxBytes);
  options_.deadlineMs = ClampDeadline(options_.deadlineMs);
  GlobalInit();
  Handle& h = *handle_;
  h.curl = curl_easy_init();
  h.multi = curl_multi_init();
  if (!h.curl || !h.multi) return;  // Get reports it
  h.readTimeoutMs = options_.readTimeoutMs;
  h.followRedirects = options_.followRedirects;
  h.stop = &stop_;
  h.headers = curl_slist_append(h.headers, "Accept: text/html, */*");
  h.headers = curl_slist_append(h.headers, "Content-Type: text/html");
  CURL* c = h.curl;
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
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
  // A receive buffer of 100 KB rather than the library's 16 KB: a large page
  // arrives in a few reads and calls of OnBody instead of dozens.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kHttpReceiveBuffer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Handle::OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &h);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Handle::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &h);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Handle::OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &h);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &Handle::OnOpenSocket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &h);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &Handle::OnPrerequest);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &h);
}

HttpClient::~HttpClient() {
  // The easy handle goes first: the multi handle keeps its connections until it goes itself.
  if (handle_->curl) curl_easy_cleanup(handle_->curl);
  if (handle_->multi) curl_multi_cleanup(handle_->multi);
  curl_slist_free_all(handle_->headers);
}

void HttpClient::SetLimits(long long maxBytes, long deadlineMs) {
  std::lock_guard lock(mutex_);
  options_.maxBytes = ClampMaxBytes(maxBytes);
  options_.deadlineMs = ClampDeadline(deadlineMs);
}

struct HttpClient::Failure {
  std::string message;
  bool transient = false;       // worth another try
  long long retryAfterMs = -1;  // the server's Retry-After; -1 when it gave none
  long status = 0;              // the HTTP status of an error answer; 0: none came
};

void HttpClient::SetRetries(int retries, long backoffMs, long gapMs) {
  std::lock_guard lock(mutex_);
  options_.retries = std::max(retries, 0);
  options_.backoffMs = std::max(backoffMs, 0L);
  options_.gapMs = std::max(gapMs, 0L);
}

void HttpClient::Get(const std::string& url, std::string& dest, std::string_view origin) {
  PageRequest request;
  request.url = url;
  Send(request, dest, origin);
}

void HttpClient::Send(const PageRequest& request, std::string& dest, std::string_view origin) {
  SendInto(request, dest, nullptr, origin, nullptr);
}

void HttpClient::Send(const PageRequest& request, std::string& dest, std::string_view origin,
                      std::function<void()>& meanwhile) {
  SendInto(request, dest, nullptr, origin, meanwhile ? &meanwhile : nullptr);
}

void HttpClient::GetPieces(const std::string& url, BodySink& sink, std::string_view origin) {
  PageRequest request;
  request.url = url;
  std::string none;
  SendInto(request, none, &sink, origin, nullptr);
}

void HttpClient::SendInto(const PageRequest& request, std::string& dest, BodySink* sink, std::string_view origin,
                          std::function<void()>* meanwhile) {
  const std::string& url = request.url;
  const bool plain = request.method == "GET" && request.body.empty() && request.headers.empty();
  // Looked up before the client is taken: a slow name lookup holds up no other caller.
  const bool allowLocal = IsLocalOrigin(origin.empty() ? std::string_view(url) : origin);
  std::lock_guard lock(mutex_);
  struct Sink {
    Handle& h;
    ~Sink() { h.sink = nullptr; }
  } into{*handle_};
  handle_->sink = sink;
  FetchClock& clock = clock_ ? *clock_ : FetchClock::Real();
  const auto stopped = [this] { return StopRequested() || (waitStop_ && waitStop_->load()); };
  // Held to the limits of the settings, however the options were made.
  const RetryPolicy policy{std::clamp(options_.retries, 0, kMaxFetchRetries),
                           std::clamp(options_.backoffMs, 0L, kMaxFetchWaitMs)};
  // The larger of the settings' gap and the site's own (a rule's pace).
  const long gapMs = std::clamp(std::max(options_.gapMs, request.gapMs), 0L, kMaxFetchWaitMs);
  const bool slots = options_.hostSlots > 0;
  const int hostSlots = request.perHost > 0 ? std::min(options_.hostSlots, request.perHost) : options_.hostSlots;
  const std::string host = gapMs > 0 || slots ? HostOf(url) : std::string();
  for (int attempt = 0;; ++attempt) {
    Failure failure;
    if (slots) {
      if (!HostPace::Shared().Enter(host, hostSlots, gapMs, clock, stopped))
        throw FetchError(url + ": stopped");
      const long long start = clock.NowMs();
      bool got = false;
      try {
        got = GetOnce(url, dest, allowLocal, failure, plain ? nullptr : &request, meanwhile);
      } catch (...) {  // from `meanwhile`: the host's slot is given back all the same
        HostPace::Shared().Leave(host, {0, -1, clock.NowMs() - start, false}, clock);
        throw;
      }
      HostPace::Shared().Leave(host, {got ? 200 : failure.status, failure.retryAfterMs, clock.NowMs() - start}, clock);
      if (got) return;
    } else {
      if (gapMs > 0 && !HostPace::Shared().Acquire(host, gapMs, clock, stopped))
        throw FetchError(url + ": stopped");
      if (GetOnce(url, dest, allowLocal, failure, plain ? nullptr : &request, meanwhile)) return;
    }
    if (!failure.transient || attempt >= policy.retries || stopped()) throw FetchError(failure.message);
    if (failure.retryAfterMs > policy.maxRetryAfterMs)
      throw FetchError(failure.message + " (Retry-After longer than " + Seconds(policy.maxRetryAfterMs) + ")");
    const long long wait =
        failure.retryAfterMs >= 0 ? failure.retryAfterMs : BackoffMs(policy, attempt + 1, JitterUnit());
    if (!clock.Wait(wait, stopped)) throw FetchError(url + ": stopped");
  }
}

bool HttpClient::GetOnce(const std::string& url, std::string& dest, bool allowLocal, Failure& failure,
                         const PageRequest* request, std::function<void()>* meanwhile) {
  Handle& h = *handle_;
  const auto fail = [&](std::string why, bool transient) {
    failure.message = url + ": " + std::move(why);
    failure.transient = transient;
    return false;
  };
  if (!h.curl || !h.multi) return fail("the HTTP library could not start", false);
  if (StopRequested()) return fail("stopped", false);
  h.retryAfter.clear();
  h.allowLocal = allowLocal;
  h.refused.clear();
  h.externalStop = externalStop_;
  h.body.clear();
  h.sunk = 0;
  h.error[0] = '\0';
  h.lastActivity = Clock::now();
  h.lastBytes = 0;
  h.timedOut = false;
  h.stopped = false;
  h.deadlinePassed = false;
  h.maxBytes = options_.maxBytes;
  h.deadlineMs = options_.deadlineMs;
  h.announced = -1;
  h.received = -1;
  h.started = Clock::now();
  curl_easy_setopt(h.curl, CURLOPT_URL, url.c_str());
  // A declared request sets its method, body and headers for this transfer
  // only; the handle goes back to the plain GET right after it.
  curl_slist* declared = nullptr;
  if (request) {
    std::string contentType = "text/html";
    const std::string* agent = nullptr;
    for (const auto& [name, value] : request->headers) {
      if (EqualsAsciiNoCase(name, "User-Agent")) agent = &value;
      else if (EqualsAsciiNoCase(name, "Content-Type")) contentType = value;
    }
    declared = curl_slist_append(declared, "Accept: text/html, */*");
    declared = curl_slist_append(declared, ("Content-Type: " + contentType).c_str());
    for (const auto& [name, value] : request->headers)
      if (!EqualsAsciiNoCase(name, "User-Agent") && !EqualsAsciiNoCase(name, "Content-Type"))
        declared = curl_slist_append(declared, (name + ": " + value).c_str());
    curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, declared);
    if (agent) curl_easy_setopt(h.curl, CURLOPT_USERAGENT, agent->c_str());
    if (request->method == "POST") {
      curl_easy_setopt(h.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->body.size()));
      curl_easy_setopt(h.curl, CURLOPT_COPYPOSTFIELDS, request->body.c_str());
    }
  }
  h.meanwhile = meanwhile && *meanwhile ? meanwhile : nullptr;
  h.meanwhileError = nullptr;
  const CURLcode rc = h.Perform();
  h.meanwhile = nullptr;
  if (request) {
    curl_easy_setopt(h.curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h.curl, CURLOPT_HTTPHEADER, h.headers);
    curl_easy_setopt(h.curl, CURLOPT_USERAGENT, kUserAgent);
    curl_slist_free_all(declared);
  }
  if (h.meanwhileError) {
    h.ReleaseBody();
    std::rethrow_exception(std::exchange(h.meanwhileError, nullptr));
  }

  if (rc != CURLE_OK) {
    std::string why;
    // A refused or broken connection, or no data in time, may go better a moment later.
    bool transient = rc == CURLE_COULDNT_CONNECT || rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_RECV_ERROR ||
                     rc == CURLE_SEND_ERROR || rc == CURLE_GOT_NOTHING || rc == CURLE_PARTIAL_FILE ||
                     (rc == CURLE_ABORTED_BY_CALLBACK && h.timedOut && !h.stopped);
    if (!h.refused.empty()) {
      why = "refused: " + h.refused +
            " is an address of this machine or its local network, and the page comes from a public site";
      transient = false;
    } else if (rc == CURLE_ABORTED_BY_CALLBACK && h.stopped) {
      why = "stopped";
    } else if (rc == CURLE_ABORTED_BY_CALLBACK && h.timedOut) {
      why = "no data for " + std::to_string(options_.readTimeoutMs) + " ms (read time-out)";
    } else if (rc == CURLE_ABORTED_BY_CALLBACK && h.deadlinePassed) {
      why = "not complete within the deadline of " + Seconds(h.deadlineMs) + " (fetch.deadline-s)";
    } else if (rc == CURLE_WRITE_ERROR && h.announced >= 0) {
      // FetchError messages are UTF-8: quillbay-cli prints them as they are.
      why = "页面过大: the server announces " + std::to_string(h.announced) + " bytes, more than the cap of " +
            std::to_string(h.maxBytes) + " bytes (fetch.max-mb)";
    } else if (rc == CURLE_WRITE_ERROR && h.received >= 0) {
      why = "页面过大: " + std::to_string(h.received) + " bytes received, more than the cap of " +
            std::to_string(h.maxBytes) + " bytes (fetch.max-mb)";
    } else if (rc == CURLE_TOO_MANY_REDIRECTS) {
      why = "more than " + std::to_string(options_.maxRedirects) + " redirects in a row";
    } else if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
      why = "only http and https addresses are fetched";
    } else {
      why = curl_easy_strerror(rc);
      if (h.error[0] && why != h.error) why += std::string(" (") + h.error + ")";
    }
    h.ReleaseBody();
    return fail(why, transient);
  }

  long status = 0;
  curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) {
    h.ReleaseBody();
    failure.status = status;
    if (status == 429 || status >= 500) {
      if (auto after = ParseRetryAfter(h.retryAfter, static_cast<long long>(std::time(nullptr))))
        failure.retryAfterMs = *after;
    }
    return fail("HTTP error " + std::to_string(status), status == 429 || status >= 500);
  }
  if (status >= 300) {
    char* location = nullptr;
    curl_easy_getinfo(h.curl, CURLINFO_REDIRECT_URL, &location);
    h.ReleaseBody();
    return fail("redirect (HTTP " + std::to_string(status) + ")" +
                    (location ? std::string(" to ") + location : std::string()) + " not followed",
                false);
  }
  char* type = nullptr;
  curl_easy_getinfo(h.curl, CURLINFO_CONTENT_TYPE, &type);
  lastContentType_ = type ? type : "";
  if (!h.body.empty()) dest.swap(h.body);
  h.ReleaseBody();
  return true;
}

std::unique_ptr<HttpClient> HttpClient::Sibling(int hostSlots) const {
  HttpOptions options = options_;
  options.hostSlots = hostSlots;
  auto sibling = std::make_unique<HttpClient>(options);
  sibling->clock_ = clock_;
  sibling->externalStop_ = externalStop_;
  sibling->waitStop_ = waitStop_;
  if (stop_.load()) sibling->Stop();
  return sibling;
}

HttpOptions WithFetchLimits(HttpOptions base, const Settings& s) {
  // The settings give positive numbers; the products are clamped before they
  // are converted, so no value can overflow.
  const double bytes = std::ceil(FetchMaxMb(s) * 1024.0 * 1024.0);
  base.maxBytes =
      bytes >= static_cast<double>(kMaxBytesCeiling) ? kMaxBytesCeiling : std::max(1LL, static_cast<long long>(bytes));
  // About 30 years, or what a long holds where it is smaller.
  const double kLongestMs = std::min(1e12, static_cast<double>(std::numeric_limits<long>::max() / 2));
  const double ms = std::ceil(FetchDeadlineSeconds(s) * 1000.0);
  base.deadlineMs = ms >= kLongestMs ? static_cast<long>(kLongestMs) : std::max(1L, static_cast<long>(ms));
  const FetchTuning tuning = ReadFetchTuning(s);
  base.retries = base.mayRetry ? tuning.retries : 0;
  base.backoffMs = tuning.backoffMs;
  base.gapMs = tuning.gapMs;
  return base;
}

void ApplyFetchLimits(HttpClient& client, const Settings& s) {
  const HttpOptions limits = WithFetchLimits(client.options(), s);
  client.SetLimits(limits.maxBytes, limits.deadlineMs);
  client.SetRetries(limits.retries, limits.backoffMs, limits.gapMs);
}

namespace {

// The addresses a name resolved to, kept for a minute.
struct Resolved {
  std::vector<std::string> ips;
  Clock::time_point when;
};

std::vector<std::string> Resolve(const std::string& host) {
  static std::mutex mutex;
  static std::map<std::string, Resolved> cache;
  const auto now = Clock::now();
  {
    std::lock_guard lock(mutex);
    if (const auto it = cache.find(host); it != cache.end() && now - it->second.when < std::chrono::minutes(1))
      return it->second.ips;
  }
  std::vector<std::string> ips;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
    for (const addrinfo* a = found; a; a = a->ai_next) {
      char text[INET6_ADDRSTRLEN] = {};
      const void* bytes = a->ai_family == AF_INET6
                              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr)
                              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
      if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) && inet_ntop(a->ai_family, bytes, text, sizeof text))
        ips.emplace_back(text);
    }
    freeaddrinfo(found);
  }
  std::lock_guard lock(mutex);
  if (cache.size() > 256) cache.clear();
  cache[host] = {ips, now};
  return ips;
}

}  // namespace

bool IsLocalOrigin(std::string_view originUrl) {
  std::string host = HostOfAddress(originUrl);
  if (host.empty()) return false;
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const int port = PortOfAddress(originUrl);
  unsigned char bytes[16];
  if (inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1)
    return IsLocalAddress(host, port);
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  const std::vector<std::string> ips = Resolve(host);
  return !ips.empty() && std::all_of(ips.begin(), ips.end(), [&](const std::string& ip) { return IsLocalAddress(ip, port); });
}

bool SaveUrlToFile(HttpClient& client, const std::string& address, const std::string& gbkFile,
                   std::string_view origin) {
  if (!RemoveFile(gbkFile)) return false;
  try {
    std::string body;
    client.Get(address, body, origin);
    return WriteFileAtomic(RealPath(gbkFile), body);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace qb
