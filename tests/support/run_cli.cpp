/*
 * Runs the command-line program as a child process and hands back its exit code, standard output
 * and standard error. Both outputs go to files in the scratch folder, so the child cannot block on
 * a full pipe and its error text can be read while it still runs. One polling loop waits for the
 * child, sends the optional interrupt and enforces the time limit. Spawn failures and timeouts are
 * reported as test failures, not thrown.
 */
#include "support/run_cli.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace qb::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Looks only at the part before "=", in lower case: "HTTPS_PROXY=..." and "no_proxy=..." match, a
// value that mentions a proxy does not.
bool IsProxyVariable(const char* entry) {
  std::string name(entry, std::strcspn(entry, "="));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.find("proxy") != std::string::npos;
}

}  // namespace

CliRun RunCli(const fs::path& scratch, const fs::path& home, const std::vector<std::string>& args,
              const std::vector<std::string>& env) {
  // The empty function tests false in the wait loop, so no SIGINT is sent.
  return RunCliInterrupted(scratch, home, args, env, {});
}

CliRun RunCliInterrupted(const fs::path& scratch, const fs::path& home, const std::vector<std::string>& args,
                         const std::vector<std::string>& env,
                         const std::function<bool(const std::string& err)>& interruptWhen) {
  const fs::path outFile = scratch / "stdout";
  const fs::path errFile = scratch / "stderr";
  fs::create_directories(home);

  std::vector<std::string> argv = {QB_CLI_PATH, "--home", home.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp;
  for (char** e = environ; *e; ++e) {
    if (!IsProxyVariable(*e)) envp.emplace_back(*e);
  }
  // Added after the filter, so a proxy variable the caller passes on purpose reaches the child.
  envp.insert(envp.end(), env.begin(), env.end());
  // These pointers reach into the strings of argv and envp, which must not change until the spawn;
  // both arrays end in a null pointer.
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<char*> cenvp;
  for (auto& e : envp) cenvp.push_back(e.data());
  cenvp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The test program ignores SIGPIPE (see the loopback server); the child gets the default back, and
  // the default SIGINT too (a test started in the background may have inherited it ignored).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without this flag the signal set above is ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  CliRun run;
  pid_t pid = 0;
  // The error comes back as the result, not in errno.
  const int rc = posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), cenvp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    ADD_FAILURE() << "cannot run " << QB_CLI_PATH << ": " << std::strerror(rc);
    return run;
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  bool interrupted = false;
  // 0 means still running; the call that sees the exit also reaps the child and fills status.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    // The condition gets all error text so far on each round until it first holds; the deadline
    // stays the same after the interrupt.
    if (interruptWhen && !interrupted && interruptWhen(ReadFile(errFile))) {
      interrupted = true;
      ::kill(pid, SIGINT);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "quillbay-cli did not finish within 10 s";
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  // A child ended by a signal, the timeout's SIGKILL included, gives -1.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadFile(outFile);
  run.err = ReadFile(errFile);
  return run;
}

// Port 0 in the bind lets the kernel choose; getsockname reads the choice back. Returns 0 on
// failure.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// "a\n\nb\n" gives "a", "", "b": inner empty lines stay, the final newline adds none.
std::vector<std::string> OutputLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace qb::test
