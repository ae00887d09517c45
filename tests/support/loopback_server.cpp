#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qb::test {
namespace {

using namespace std::chrono_literals;

constexpr size_t kBigChunk = 16 * 1024;
constexpr auto kBigChunkGap = 8ms;
constexpr size_t kBigChunks = 128;           // 2 MiB, about 1 s at one chunk per 8 ms
constexpr size_t kFillerPeriod = 64 * 1024;  // the filler text repeats after this many bytes

// One period of the filler text; byte i of a filler body is FillerPeriod()[i % kFillerPeriod].
const std::string& FillerPeriod() {
  // Built on first use. The initialisation of a local static is thread-safe, which matters because
  // several handlers may ask for it at once.
  static const std::string period = [] {
    std::string s(kFillerPeriod, '\n');
    // Every 64th byte stays a newline. Byte 0 is 'a' and byte 64 is 'n', since (1 + 64) % 26 = 13,
    // so neighbouring lines differ and a shifted body shows up in a comparison.
    for (size_t i = 0; i < s.size(); ++i)
      if (i % 64 != 63) s[i] = static_cast<char>('a' + (i / 64 + i) % 26);
    return s;
  }();
  return period;
}

// tests/fixtures/, the parent of the net fixtures.
std::string FixturesRoot() { return std::filesystem::path(QB_NET_FIXTURES).parent_path().string(); }

}  // namespace

// The state shared by the handlers and the test's own thread. `mutex` guards the flag, the
// counters and the lists of requests; `port` and `mounts` are written only before the server
// thread starts, so handlers read them without the lock.
struct LoopbackServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable changed;  // stopping, or the number in flight moved
  bool stopping = false;
  int inFlight = 0;
  int maxInFlight = 0;
  // The transparent comparison lets Hits() look up a string_view without building a string.
  std::map<std::string, int, std::less<>> hits;
  struct Stream {
    // Bytes the connection accepted, which can be more than the client has read.
    long long sent = 0;
    int dropped = 0;
  };
  // Filled by Send() alone, so routes that write to the sink themselves, such as /stall and
  // /big-slow, leave no entry.
  std::map<std::string, Stream, std::less<>> streams;
  // Targets with their queries, in order of arrival, also those that no route answers.
  std::vector<std::string> targets;
  int rendezvousWaiting = 0;
  // Goes up by one at each meeting. A waiter compares it with the value it saw on arrival, so it
  // can tell a meeting from a wake-up for another reason.
  unsigned rendezvousRound = 0;

  // Counts a request for as long as its handler runs.
  class InFlight final {
   public:
    InFlight(Impl& impl, const std::string& path) : impl_(impl) {
      std::lock_guard lock(impl_.mutex);
      ++impl_.hits[path];
      ++impl_.inFlight;
      if (impl_.inFlight > impl_.maxInFlight) impl_.maxInFlight = impl_.inFlight;
      impl_.changed.notify_all();
    }
    // Being a destructor, this also runs when a handler throws, for instance in std::stoi, so the
    // count cannot stay too high.
    ~InFlight() {
      std::lock_guard lock(impl_.mutex);
      --impl_.inFlight;
      impl_.changed.notify_all();
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

   private:
    Impl& impl_;
  };

  // Sleeps for `d` or until the server stops; true when it stops.
  template <class Duration>
  bool WaitForStop(Duration d) {
    // `changed` is also notified when requests come and go, so the predicate is needed to sleep on
    // through those. It is tested first as well: a wait begun after the stop returns true at once.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, d, [this] { return stopping; });
  }

  // Wraps a handler so that its request is counted under its path without the query. A streamed
  // body is produced after the handler has returned, so /stall or /drip is in flight only briefly,
  // while /rendezvous, which waits inside its handler, stays counted.
  void Route(const std::string& pattern, httplib::Server::Handler handler) {
    server.Get(pattern, [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
      InFlight counted(*this, req.path);
      handler(req, res);
    });
  }

  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
  }

  // Writes body bytes of `path` and counts them; a failed write means the client
  // went away, which is counted too and ends the response.
  bool Send(const std::string& path, httplib::DataSink& sink, const char* data, size_t n) {
    // Written before the lock is taken, because a slow client can block the write and the counters
    // must stay readable meanwhile.
    const bool written = sink.write(data, n);
    std::lock_guard lock(mutex);
    Stream& stream = streams[path];
    if (written) {
      stream.sent += static_cast<long long>(n);
    } else {
      ++stream.dropped;
    }
    return written;
  }

  // Filler bytes from `offset`, at most `limit` of them and never past the end of a period.
  bool SendFiller(const std::string& path, httplib::DataSink& sink, size_t offset, size_t limit) {
    // At offset 65000 with a limit of 10000, only 65536 - 65000 = 536 bytes go out. Sending less
    // than asked is fine: the library calls the provider again with the offset moved on.
    const size_t at = offset % kFillerPeriod;
    return Send(path, sink, FillerPeriod().data() + at, std::min(limit, kFillerPeriod - at));
  }

  // A response that sends `head`, then nothing for `stall` (or until the server
  // stops), then `tail`; with no tail the connection is dropped instead.
  void Stalling(httplib::Response& res, std::string head, std::chrono::milliseconds stall, std::string tail) {
    // The provider is called again for each piece of the body, after this function has returned,
    // so the flag has to outlive it and keep its value between calls.
    auto sentHead = std::make_shared<bool>(false);
    res.set_chunked_content_provider("text/html", [this, sentHead, head, stall, tail](size_t, httplib::DataSink& sink) {
      if (!*sentHead) {
        *sentHead = true;
        return sink.write(head.data(), head.size());
      }
      // Returning false without done() drops the connection before the closing chunk, so the
      // client sees a body cut short and not a complete page.
      if (WaitForStop(stall) || tail.empty()) return false;
      sink.write(tail.data(), tail.size());
      sink.done();
      return true;
    });
  }

  // The handlers capture `this`. That holds because the destructor of LoopbackServer joins the
  // server thread before Impl is destroyed.
  void AddRoutes() {
    Route("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/html"); });

    // /status/404 answers with that status. The optional tail gives several paths the same status,
    // each with its own count in `hits`.
    Route(R"(/status/(\d+)(/.*)?)", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1].str());
      res.set_content("status " + req.matches[1].str(), "text/html");
    });

    Route("/empty", [](const httplib::Request&, httplib::Response& res) {
      res.status = 200;
      res.set_content("", "text/html");
    });

    // A client that waits less than three seconds for data gives up; a more patient one gets the
    // whole page.
    Route("/stall", [this](const httplib::Request&, httplib::Response& res) {
      Stalling(res, "<html><body>", 3000ms, "</body></html>");
    });

    Route(R"(/hang(/.*)?)", [this](const httplib::Request&, httplib::Response& res) {
      Stalling(res, "<html><body>", 5000ms, std::string());
    });

    Route("/big-slow", [this](const httplib::Request&, httplib::Response& res) {
      auto next = std::make_shared<size_t>(0);
      res.set_chunked_content_provider("text/plain", [this, next](size_t, httplib::DataSink& sink) {
        const std::string& body = BigBody();
        // The first chunk goes out at once; each later one waits for the gap, and a stop during it
        // breaks off the body.
        if (*next > 0 && WaitForStop(kBigChunkGap)) return false;
        const size_t n = std::min(kBigChunk, body.size() - *next);
        if (!sink.write(body.data() + *next, n)) return false;
        *next += n;
        if (*next == body.size()) sink.done();
        return true;
      });
    });

    // The size goes out as the Content-Length, and the provider is called until that much is
    // written. /sized/100000 takes two calls, of 65536 and 34464 bytes, because SendFiller() stops
    // at the end of a period.
    Route(R"(/sized/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string path = req.path;
      res.set_content_provider(std::stoull(req.matches[1].str()), "text/plain",
                               [this, path](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return SendFiller(path, sink, offset, length);
                               });
    });

    // Announces a length but never sends a byte of the body, so a client can only judge the size
    // by the header. The connection is dropped after five seconds or at the stop.
    Route(R"(/announce/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content_provider(std::stoull(req.matches[1].str()), "text/plain",
                               [this](size_t, size_t, httplib::DataSink&) {
                                 WaitForStop(5000ms);
                                 return false;
                               });
    });

    // The same filler without a Content-Length: the client learns the size only by counting. Size
    // 0 ends the body on the first call.
    Route(R"(/chunked/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string path = req.path;
      const size_t size = std::stoull(req.matches[1].str());
      res.set_chunked_content_provider("text/plain", [this, path, size](size_t offset, httplib::DataSink& sink) {
        if (offset >= size) {
          sink.done();
          return true;
        }
        return SendFiller(path, sink, offset, size - offset);
      });
    });

    // This body has no end of its own. With a gap shorter than the client's read timeout, each
    // byte starts that timeout afresh, so only a limit on the whole transfer stops it.
    Route("/drip", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string path = req.path;
      const auto gap = std::chrono::milliseconds(req.has_param("ms") ? std::stoi(req.get_param_value("ms")) : 500);
      res.set_chunked_content_provider("text/html", [this, path, gap](size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return Send(path, sink, "<html>", 6);
        if (WaitForStop(gap)) return false;
        return Send(path, sink, ".", 1);
      });
    });

    // /redirect/3 leads through /redirect/2 and /redirect/1 to /ok, three redirects in all. 0
    // behaves like 1.
    Route(R"(/redirect/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
      const int hops = std::stoi(req.matches[1].str());
      res.set_redirect(hops > 1 ? Url("/redirect/" + std::to_string(hops - 1)) : Url("/ok"));
    });

    Route("/goto",
          [](const httplib::Request& req, httplib::Response& res) { res.set_redirect(req.get_param_value("to")); });

    Route("/cookie/set", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "qb_session=abc123; Path=/");
      res.set_content("set", "text/html");
    });

    // A request without a cookie gets an empty body.
    Route("/cookie/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Cookie"), "text/plain");
    });

    Route("/headers", [](const httplib::Request& req, httplib::Response& res) {
      std::string body;
      for (const auto& [name, value] : req.headers) {
        // cpp-httplib adds these itself; they did not come from the client.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        body += name + ": " + value + "\n";
      }
      // Taken from the request line, not from a header, though it is written in the same form.
      body += "Version: " + req.version + "\n";
      res.set_content(body, "text/plain");
    });

    // A barrier of two: the second arrival releases the first, and both say "met".
    Route("/rendezvous", [this](const httplib::Request& req, httplib::Response& res) {
      const auto wait = std::chrono::milliseconds(req.has_param("ms") ? std::stoi(req.get_param_value("ms")) : 250);
      // The lock covers both the check and the change, so of two requests arriving together one
      // becomes the waiter and the other releases it.
      std::unique_lock lock(mutex);
      bool met = rendezvousWaiting > 0;
      if (met) {
        ++rendezvousRound;
        changed.notify_all();
      } else {
        const unsigned round = rendezvousRound;
        ++rendezvousWaiting;
        // The wait gives up the lock, which lets the second request in. A timeout or a stop of the
        // server ends as "alone".
        met = changed.wait_for(lock, wait, [&] { return stopping || rendezvousRound != round; }) && !stopping;
        --rendezvousWaiting;
      }
      lock.unlock();
      res.set_content(met ? "met" : "alone", "text/plain");
    });

    // The path gives the number of books and the rows per page; without a `page` parameter it is
    // page 1.
    Route(R"(/gen/yanqing/(\d+)/(\d+)/list\.php)", [](const httplib::Request& req, httplib::Response& res) {
      const int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
      res.set_content(YanqingListPage(std::stoi(req.matches[1].str()), std::stoi(req.matches[2].str()), page),
                      "text/html");
    });
    // The same list, but the page whose number follows "hang" stalls: under
    // /gen/yanqing/50/20/hang2/, page 2 pauses for five seconds and pages 1 and 3 come at once.
    Route(R"(/gen/yanqing/(\d+)/(\d+)/hang(\d+)/list\.php)",
          [this](const httplib::Request& req, httplib::Response& res) {
            const int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
            std::string body = YanqingListPage(std::stoi(req.matches[1].str()), std::stoi(req.matches[2].str()), page);
            if (page != std::stoi(req.matches[3].str())) return res.set_content(body, "text/html");
            // Cutting at 100 is within range, because each list page holds more than 100 bytes of
            // padding and markup.
            Stalling(res, body.substr(0, 100), 5000ms, body.substr(100));
          });

    server.set_mount_point("/fixtures", QB_NET_FIXTURES);

    // Runs ahead of the routes and the mounts for each request. What it answers itself never
    // reaches Route(), so such a request is listed in `targets` but not counted in `hits`.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        targets.push_back(req.target);
      }
      return ServeQueryFile(req, res) ? httplib::Server::HandlerResponse::Handled
                                      : httplib::Server::HandlerResponse::Unhandled;
    });
  }

  // Mounted folders, for the files that stand for pages with a query.
  std::vector<Mount> mounts;

  // PREFIX/PATH?QUERY of a mount: the file PATH@QUERY of its folder, when there is one.
  bool ServeQueryFile(const httplib::Request& req, httplib::Response& res) {
    const size_t query = req.target.find('?');
    if (query == std::string::npos || req.method != "GET") return false;
    const std::string path = req.target.substr(0, query);
    for (const Mount& m : mounts) {
      // The character after the prefix must be a slash, so a mount at /site does not take
      // /sitemap/a. The length is tested first to keep that index in range.
      if (path.size() <= m.prefix.size() || path.compare(0, m.prefix.size(), m.prefix) != 0 ||
          path[m.prefix.size()] != '/')
        continue;
      const std::string rest = path.substr(m.prefix.size() + 1);
      if (rest.find("..") != std::string::npos) return false;
      // With the prefix /site on folder "pages", /site/a/list.php?page=2 is read from
      // pages/a/list.php@page=2.
      const std::filesystem::path file =
          std::filesystem::path(FixturesRoot()) / m.folder / (rest + "@" + req.target.substr(query + 1));
      std::ifstream in(file, std::ios::binary);
      // A missing file is no error: the request goes on to the ordinary mount.
      if (!in) return false;
      std::ostringstream bytes;
      bytes << in.rdbuf();
      res.set_content(bytes.str(), "text/html");
      return true;
    }
    return false;
  }
};

LoopbackServer::LoopbackServer() : LoopbackServer(std::vector<Mount>{}) {}

// Routes and mounts must be complete before the thread starts, since handlers read them without a
// lock. Both throws come before that point too, so there is no running thread to join when the
// constructor fails.
LoopbackServer::LoopbackServer(const std::vector<Mount>& mounts) : impl_(std::make_unique<Impl>()) {
  // A client that gives up mid-body makes the next write fail; that must be an
  // error return, not a signal that ends the test program.
  std::signal(SIGPIPE, SIG_IGN);
  Impl& impl = *impl_;
  impl.AddRoutes();
  for (const auto& m : mounts) {
    const std::string folder = FixturesRoot() + "/" + m.folder;
    if (!impl.server.set_mount_point(m.prefix, folder)) {
      throw std::runtime_error("loopback server: cannot mount " + folder);
    }
    impl.mounts.push_back(m);
  }
  // A lingering idle connection would hold up the stop for this long.
  impl.server.set_keep_alive_timeout(1);
  // Headers and body go out in separate writes; without this a reused
  // connection waits for the peer's delayed acknowledgement each time.
  impl.server.set_tcp_nodelay(true);
  // The system picks a free port, so test programs running side by side do not collide.
  impl.port = impl.server.bind_to_any_port("127.0.0.1");
  if (impl.port <= 0) throw std::runtime_error("loopback server: cannot bind 127.0.0.1");
  // The thread refers to the object that impl_ owns, which stays in place until the destructor has
  // joined the thread.
  impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it.
  while (!impl.server.is_running()) std::this_thread::sleep_for(1ms);
}

// The flag is set under the mutex so that no handler can test it and then miss the notification.
// Waking them comes before the join, which would otherwise last until their stalls of up to five
// seconds ran out.
LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server.stop();
  impl_->thread.join();
}

int LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::Url(std::string_view path) const { return impl_->Url(path); }

// Expects the path without its query; one that was never requested gives 0.
int LoopbackServer::Hits(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->hits.find(path);
  return it == impl_->hits.end() ? 0 : it->second;
}

long long LoopbackServer::BodyBytesSent(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->streams.find(path);
  return it == impl_->streams.end() ? 0 : it->second.sent;
}

// The server notices a departed client only when a later write fails, so the number can lag behind
// the client's leaving.
int LoopbackServer::Dropped(std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->streams.find(path);
  return it == impl_->streams.end() ? 0 : it->second.dropped;
}

std::vector<std::string> LoopbackServer::Targets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->targets;
}

int LoopbackServer::MaxConcurrency() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->maxInFlight;
}

// The maximum starts again from the requests still running, not from 0. `inFlight` itself is left
// alone, because their InFlight objects have yet to count it down.
void LoopbackServer::ResetCounters() {
  std::lock_guard lock(impl_->mutex);
  impl_->hits.clear();
  impl_->streams.clear();
  impl_->targets.clear();
  impl_->maxInFlight = impl_->inFlight;
}

const std::string& LoopbackServer::BigBody() {
  static const std::string body = [] {
    std::string s;
    s.reserve(kBigChunk * kBigChunks);
    // A fixed seed gives the same text in every run. The letters come from the higher bits, as the
    // lowest bits of such a generator repeat after a few steps.
    unsigned x = 12345;
    while (s.size() < kBigChunk * kBigChunks) {
      x = x * 1103515245u + 12345u;
      const char c = static_cast<char>('a' + (x >> 16) % 26);
      s += (s.size() % 64 == 63) ? '\n' : c;
    }
    return s;
  }();
  return body;
}

std::string LoopbackServer::YanqingListPage(int books, int perPage, int page) {
  // GBK: "点击数" and "[首页]".
  static const std::string kHeader = "\xB5\xE3\xBB\xF7\xCA\xFD";
  // Written as escapes so that the page holds GBK bytes whatever the encoding of the source.
  static const std::string kPager = "[\xCA\xD7\xD2\xB3]";
  std::string out = "<html><head><title>list</title></head><body>" + std::string(100, ' ') +
                    "<table><tr><td>title</td><td>author</td><td>" + kHeader + "</td></tr>\n";
  // With 45 books at 20 per page, page 3 runs from 41 to min(45, 60) = 45. Page 4 would start at
  // 61, so it has the header and the pager but no rows.
  const int first = (page - 1) * perPage + 1;
  const int last = std::min(books, page * perPage);
  for (int i = first; i <= last; ++i) {
    const std::string n = std::to_string(i);
    out += "<tr bgcolor=\"#FFFFFF\"><td><a href=\"/love/" + std::to_string(100000 + i) + "/index.html\">T" + n +
           "</a></td><td><a href=\"/author/" + n + "\">A" + n + "</a></td><td>c1-" + n + "</td><td>c2-" + n +
           "</td><td>c3-" + n + "</td><td>c4-" + n + "</td></tr>\n";
  }
  // The link to the next page is there even on the last page and beyond, so it does not tell a
  // client where the list ends.
  out += "<tr bgcolor=\"#EEEEEE\"><td colspan=6>" + kPager + " <a href=\"list.php?page=" + std::to_string(page + 1) +
         "\">next</a></td></tr></table></body></html>";
  return out;
}

// Gives the bytes that /sized and /chunked send for the same size, for comparison with what a
// client received.
std::string LoopbackServer::Filler(size_t size) {
  std::string s;
  s.reserve(size);
  while (s.size() < size) s.append(FillerPeriod(), 0, std::min(kFillerPeriod, size - s.size()));
  return s;
}

std::string LoopbackServer::Fixture(std::string_view name) {
  const std::string path = std::string(QB_NET_FIXTURES) + "/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  // Throws so that a missing file cannot pass for an empty page.
  if (!in) throw std::runtime_error("missing fixture " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Binds a port but never listens on it, so connections are refused. Keeping the socket open stops
// the system from giving the port to another program while a test uses it.
ClosedPort::ClosedPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system for a free one; getsockname() then writes the chosen number back into
  // `addr`.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // A constructor that throws gets no destructor call, so the socket has to be closed here.
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("closed port: cannot bind 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string ClosedPort::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace qb::test
