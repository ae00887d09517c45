// A web server on 127.0.0.1 for the network tests: it serves the fixtures under
// tests/fixtures/net/ and misbehaves on request, so the HTTP client can be
// tried against every failure without contacting a real host.
//
// Endpoints (all GET):
//   /ok                 "ok"
//   /status/N           status N, body "status N"; also /status/N/ANY/PATH, so that a site
//                       address of Url("/status/500") fails on every page
//   /empty              200 with an empty body
//   /stall              "<html><body>", then nothing for 3 s, then the rest
//   /hang               "<html><body>", then nothing until the server stops (5 s at most),
//                       then the connection is dropped; also /hang/ANY/PATH
//   /big-slow           BigBody() in 16 KiB chunks, one every 8 ms (about 1 s in all)
//   /sized/N            Filler(N) with a Content-Length of N, sent as fast as it goes
//   /announce/N         a Content-Length of N, then no body until the server stops (5 s
//                       at most), when the connection is dropped
//   /chunked/N          Filler(N) in chunks of 64 KiB without a Content-Length, made as
//                       it goes (so N may be far more than fits in memory)
//   /drip?ms=M          "<html>", then one byte every M ms (default 500) until the server
//                       stops, when the connection is dropped
//   /redirect/N         302 to /redirect/N-1, and /redirect/1 to /ok: N hops
//   /goto?to=URL        302 to URL
//   /cookie/set         sets the cookie qb_session=abc123
//   /cookie/echo        the request's Cookie header as the body
//   /headers            "Name: value" lines of the request headers, then "Version: HTTP/x.y"
//   /rendezvous?ms=M    waits up to M ms (default 250) for a second /rendezvous request,
//                       then "met" (both return) or "alone"; makes requests that can overlap do so
//   /fixtures/NAME      the file NAME of tests/fixtures/net/
//   PREFIX/PATH         with a Mount {PREFIX, FOLDER}: the file PATH of tests/fixtures/FOLDER/,
//                       and PATH/index.html for a PATH that ends in "/"
//   PREFIX/PATH?QUERY   the file PATH@QUERY of that folder when there is one (pages that
//                       differ only in their query), else as above
//   /gen/yanqing/B/P/list.php?page=N
//                       page N of a generated 言情小说吧 book list of B books, P to a page
//                       (GBK), as YanqingListPage gives it; so Url("/gen/yanqing/B/P") can
//                       stand as that site's base address
//   /gen/yanqing/B/P/hangH/list.php?page=N
//                       the same, but page H stalls after its first 100 bytes until the
//                       server stops (5 s at most), then sends the rest
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qb::test {

class LoopbackServer final {
 public:
  // Site pages at their real paths: {"/site1", "duowan"} serves
  // /site1/abc/123/index.html from tests/fixtures/duowan/abc/123/index.html, so
  // a site's base address can be Url("/site1").
  struct Mount {
    std::string prefix;  // "/" and a name, without a trailing "/"
    std::string folder;  // a folder of tests/fixtures/
  };

  // Binds an ephemeral port and starts serving before it returns.
  LoopbackServer();
  // The same, with these folders mounted too (before serving starts).
  explicit LoopbackServer(const std::vector<Mount>& mounts);
  // Ends stalled responses and stops the server thread.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT" + path.
  std::string Url(std::string_view path) const;

  // Requests that have reached a handler with this exact path (fixture files not counted).
  int Hits(std::string_view path) const;
  // For /sized, /chunked and /drip: the body bytes sent so far for this exact
  // path, and how many of its responses ended because the client went away.
  long long BodyBytesSent(std::string_view path) const;
  int Dropped(std::string_view path) const;
  // The targets (path and query, as sent) of every request so far, in the order
  // they arrived, file requests included. A request is recorded before it is answered.
  std::vector<std::string> Targets() const;
  // The most requests that were in a handler at the same time.
  int MaxConcurrency() const;
  void ResetCounters();

  // The body of /big-slow: a few MB of deterministic text.
  static const std::string& BigBody();
  // The first `size` bytes of the bodies of /sized and /chunked: text in lines of 64.
  static std::string Filler(size_t size);
  // The bytes of a file of tests/fixtures/net/.
  static std::string Fixture(std::string_view name);

  // Page `page` (from 1) of a generated 言情小说吧 list of `books` books, `perPage`
  // to a page: book i (from 1) has the number 100000 + i, the title "T" + i and
  // the second link "A" + i, cells "c1-i" to "c4-i". A page past the last holds
  // the header and the pager but no book.
  static std::string YanqingListPage(int books, int perPage, int page);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that refuses connections: a socket is bound to it but
// never listens, so no other program can take the port while this object lives.
class ClosedPort final {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  std::string Url(std::string_view path) const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace qb::test
