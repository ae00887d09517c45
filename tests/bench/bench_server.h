// The benchmarks' loopback site: a web server on 127.0.0.1, listening on a
// thread of its own from construction to destruction, and the 多玩 chapter
// pages it serves.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "harvest/shapes/duowan_shape.h"

namespace qb::bench {

// A 多玩 chapter page (UTF-8): `heading` and `paragraph` repeated until the
// page holds at least `bytes`, in the site's text division.
inline std::string DuowanChapterPage(size_t bytes, std::string_view title, std::string_view heading,
                                     std::string_view paragraph) {
  std::string page = "<html><head><meta charset=\"utf-8\"><title>" + std::string(title) + "</title></head><body>" +
                     std::string(120, ' ');
  page += std::string(shapes::duowan::kChapterText) + "<h1>" + std::string(heading) + "</h1>";
  while (page.size() < bytes) page += paragraph;
  page += "</div></body></html>";
  return page;
}

class BenchServer {
 public:
  // `routes` sets up the handlers before the server listens.
  explicit BenchServer(const std::function<void(httplib::Server&)>& routes) {
    routes(server_);
    // Replies go out at once, not after the client's delayed acknowledgement,
    // and a client keeps its one connection (the server's default closes it
    // after five requests).
    server_.set_tcp_nodelay(true);
    server_.set_keep_alive_max_count(1000000);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~BenchServer() {
    server_.stop();
    thread_.join();
  }
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace qb::bench
