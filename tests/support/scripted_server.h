// A web server on 127.0.0.1 whose answers a test scripts: each request goes
// to the script, which answers it itself (a status, headers, a body, after a
// delay) or lets it through to an upstream server (the sample sites), after
// a delay too. Every request's target is logged in the order it arrived, so a
// test can compare the requests a reading or an export makes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qb {
struct Settings;
}

namespace qb::test {

struct ScriptedReply {
  bool forward = false;  // let the request through to the upstream server
  int status = 200;
  std::map<std::string, std::string> headers;
  std::string body;
  std::string contentType = "text/html";
  int delayMs = 0;  // before anything is sent (also before a forward); ends early when the server stops
  // At or above 0: the body's whole length is announced, only this many of
  // its bytes are sent, and the connection is dropped (a transfer cut short).
  int cutAfter = -1;
};

class ScriptedServer final {
 public:
  // `hit` counts the requests with this target so far, this one included (from 1).
  using Script = std::function<ScriptedReply(const std::string& target, int hit)>;

  // `upstream`: "http://127.0.0.1:PORT" of the server to forward to (may be empty).
  explicit ScriptedServer(std::string upstream = {});
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // The script for the requests from now on; without one every request is forwarded.
  void SetScript(Script script);

  std::string Origin() const;  // "http://127.0.0.1:PORT"
  std::string Url(std::string_view target) const { return Origin() + std::string(target); }

  // The targets (path and query) of every request so far, in order.
  std::vector<std::string> Targets() const;
  // The same, only those that begin with `prefix`.
  std::vector<std::string> TargetsUnder(std::string_view prefix) const;
  // The moments (ms on a steady clock) at which the requests arrived.
  std::vector<long long> ArrivalsMs() const;
  void ClearLog();

  // Points every address of `s` that names the upstream server at this one.
  void Redirect(Settings& s) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qb::test
