// A web server on 127.0.0.1 for the benchmarks, listening on a thread of its
// own from construction to destruction.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace qb::bench {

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
