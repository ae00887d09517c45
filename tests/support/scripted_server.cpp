/*
 * Runs an HTTP server on its own thread that logs each GET request and then answers it from the
 * script, from the upstream server, or with 404 when a request is to be forwarded but there is no
 * upstream. Handlers run on the server's threads while the test sets the script and reads the log
 * from its own, so one mutex guards all they share. The constructor returns once the server is
 * running; the destructor first wakes delayed replies, then stops the server and joins the thread.
 */
#include "support/scripted_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/settings.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;

// A steady clock does not jump when the wall clock is set, so differences between arrivals hold; a
// single value means nothing by itself.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct ScriptedServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string upstream;

  // Guards everything below it. `port` and `upstream` are set before the thread starts and are
  // read without it.
  mutable std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  Script script;
  std::map<std::string, int> hits;
  std::vector<std::string> targets;
  std::vector<long long> arrivals;

  // Sleeps `ms` or until the server stops; true when it stops.
  bool Sleep(int ms) {
    std::unique_lock lock(mutex);
    // The wait releases the mutex, so other requests are logged and answered during a delay. The
    // predicate also catches a stop that came before the wait began.
    return stopped.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    const std::string target = req.target;  // path and query, as sent
    ScriptedReply reply;
    // With no script set this stays true, although a reply made by a script defaults to false.
    reply.forward = true;
    {
      // One lock for both logs keeps entry i of `targets` and of `arrivals` on the same request.
      // The script runs under it too, so it must not call this server's SetScript, Targets or
      // ArrivalsMs: the mutex is not recursive.
      std::lock_guard lock(mutex);
      targets.push_back(target);
      arrivals.push_back(NowMs());
      const int hit = ++hits[target];
      if (script) reply = script(target, hit);
    }
    if (reply.delayMs > 0 && Sleep(reply.delayMs)) {
      res.status = 503;
      return;
    }
    if (reply.forward) {
      if (upstream.empty()) {
        res.status = 404;
        return;
      }
      httplib::Client client(upstream);
      client.set_read_timeout(20, 0);
      auto answer = client.Get(target);
      if (!answer) {
        res.status = 502;
        return;
      }
      // Only status, content type and body are passed on; other upstream headers are dropped.
      res.status = answer->status;
      const std::string type = answer->get_header_value("Content-Type");
      // The sample sites name their own origin in their links: those lead here instead.
      std::string body = answer->body;
      const std::string own = "http://127.0.0.1:" + std::to_string(port);
      // The search goes on behind the inserted text, which may itself contain the upstream origin:
      // with upstream port 4000 and own port 40001, searching from `at` again would never end.
      for (size_t at = body.find(upstream); at != std::string::npos; at = body.find(upstream, at + own.size()))
        body.replace(at, upstream.size(), own);
      res.set_content(body, type.empty() ? "text/html" : type);
      return;
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.cutAfter >= 0) {
      const size_t sent = std::min(reply.body.size(), static_cast<size_t>(reply.cutAfter));
      // Called after Handle has returned, hence the copy of the body. With 10 bytes and cutAfter
      // 4, the first call writes 4 and returns true; the second, at offset 4, returns false and
      // the connection drops. A cutAfter of 10 or more sends the whole body.
      res.set_content_provider(reply.body.size(), reply.contentType,
                               [body = reply.body, sent](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < sent) sink.write(body.data() + offset, sent - offset);
                                 return offset < sent;  // false: the connection is dropped
                               });
      return;
    }
    res.set_content(reply.body, reply.contentType);
  }
};

ScriptedServer::ScriptedServer(std::string upstream) : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.upstream = std::move(upstream);
  impl.server.Get(".*", [&impl](const httplib::Request& req, httplib::Response& res) { impl.Handle(req, res); });
  impl.server.set_keep_alive_timeout(1);
  // Binding before the thread starts makes the port known to Origin and Handle from the first
  // request on.
  impl.port = impl.server.bind_to_any_port("127.0.0.1");
  if (impl.port <= 0) throw std::runtime_error("scripted server: cannot bind 127.0.0.1");
  impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
  while (!impl.server.is_running()) std::this_thread::sleep_for(1ms);
}

ScriptedServer::~ScriptedServer() {
  {
    // Without this wake-up the join below would wait for the longest delay still running.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopped.notify_all();
  impl_->server.stop();
  impl_->thread.join();
}

void ScriptedServer::SetScript(Script script) {
  std::lock_guard lock(impl_->mutex);
  impl_->script = std::move(script);
}

std::string ScriptedServer::Origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<std::string> ScriptedServer::Targets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->targets;
}

std::vector<std::string> ScriptedServer::TargetsUnder(std::string_view prefix) const {
  std::vector<std::string> out;
  // Targets takes the lock itself, so it must not be held here.
  for (const std::string& t : Targets())
    if (t.compare(0, prefix.size(), prefix) == 0) out.push_back(t);
  return out;
}

std::vector<long long> ScriptedServer::ArrivalsMs() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->arrivals;
}

void ScriptedServer::ClearLog() {
  std::lock_guard lock(impl_->mutex);
  impl_->targets.clear();
  impl_->arrivals.clear();
  // The hit counts start over as well: the next request for a known target reaches the script as
  // hit 1.
  impl_->hits.clear();
}

void ScriptedServer::Redirect(Settings& s) const {
  if (impl_->upstream.empty()) return;
  // Host and port, with or without the scheme.
  const std::string from = impl_->upstream.substr(impl_->upstream.find("://") + 3);
  const std::string to = Origin().substr(Origin().find("://") + 3);
  for (const auto& key : SettingKeys()) {
    std::string& value = s.*key.field;
    for (size_t at = value.find(from); at != std::string::npos; at = value.find(from, at + to.size()))
      value.replace(at, from.size(), to);
  }
}

}  // namespace qb::test
