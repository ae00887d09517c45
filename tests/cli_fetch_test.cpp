// `quillbay-cli fetch`, the built program run as a subprocess against the loopback server.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.h"
#include "temp_dir.h"

extern char** environ;

namespace qb {
namespace {

using namespace std::chrono_literals;
using test::ClosedPort;
using test::LoopbackServer;
using test::TempDir;

struct CliRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class CliFetchTest : public ::testing::Test {
 protected:
  // Runs quillbay-cli --home HOME ARGS..., stdout and stderr into files of the
  // temporary folder; `env` entries ("NAME=value") replace the inherited ones.
  CliRun RunCli(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    const std::filesystem::path home = dir.path() / "home";
    const std::filesystem::path outFile = dir.path() / "stdout";
    const std::filesystem::path errFile = dir.path() / "stderr";
    std::filesystem::create_directories(home);

    std::vector<std::string> argv = {QB_CLI_PATH, "--home", home.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      if (std::none_of(env.begin(), env.end(), [&](const std::string& x) { return x.rfind(name, 0) == 0; })) {
        envp.push_back(entry);
      }
    }
    envp.insert(envp.end(), env.begin(), env.end());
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
    // The test program ignores SIGPIPE (see the loopback server); the child gets the default back.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    CliRun run;
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), cenvp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      ADD_FAILURE() << "cannot run " << QB_CLI_PATH << ": " << std::strerror(rc);
      return run;
    }

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "quillbay-cli did not finish within 10 s";
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(outFile);
    run.err = ReadFile(errFile);
    return run;
  }

  LoopbackServer server;
  ClosedPort closed;
  TempDir dir;
};

struct PrintCase {
  const char* name;
  const char* path;
  const char* site;  // the --site value; nullptr: none
  std::string (*expected)();
};

void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class CliFetchPrintsTest : public CliFetchTest, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(CliFetchPrintsTest, PrintsThePageInUtf8AndExitsZero) {
  const PrintCase& c = GetParam();
  std::vector<std::string> args = {"fetch", server.Url(c.path)};
  if (c.site) args.insert(args.end(), {"--site", c.site});
  const CliRun run = RunCli(args);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, c.expected());
  EXPECT_EQ(run.err, "");
}

const PrintCase kPrints[] = {
    {"GbkPage", "/fixtures/gbk_page.html", nullptr, [] { return LoopbackServer::Fixture("utf8_page.html"); }},
    {"Utf8PageSite1", "/fixtures/utf8_page.html", "1", [] { return LoopbackServer::Fixture("utf8_page.html"); }},
    {"Utf8PageSiteByName", "/fixtures/utf8_page.html", "多玩",
     [] { return LoopbackServer::Fixture("utf8_page.html"); }},
    {"EmojiSite1", "/fixtures/emoji_utf8.html", "1", [] { return std::string("<p>读书?快乐</p>\n"); }},
    {"FifteenRedirects", "/redirect/15", nullptr, [] { return std::string("ok"); }},
    {"EmptyBody", "/empty", nullptr, [] { return std::string(); }},
};

INSTANTIATE_TEST_SUITE_P(Pages, CliFetchPrintsTest, ::testing::ValuesIn(kPrints),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailCase {
  const char* name;
  std::string (*url)(const LoopbackServer&, const ClosedPort&);
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class CliFetchFailsTest : public CliFetchTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(CliFetchFailsTest, PrintsOneLineOnStandardErrorAndExitsOne) {
  const std::string url = GetParam().url(server, closed);
  const CliRun run = RunCli({"fetch", url});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.back(), '\n');
  EXPECT_EQ(run.err.rfind("quillbay-cli: " + url, 0), 0u) << run.err;
}

const FailCase kFails[] = {
    {"Status500", [](const LoopbackServer& s, const ClosedPort&) { return s.Url("/status/500"); }},
    {"ClosedPort", [](const LoopbackServer&, const ClosedPort& c) { return c.Url("/ok"); }},
    {"SixteenRedirects", [](const LoopbackServer& s, const ClosedPort&) { return s.Url("/redirect/16"); }},
    {"FtpAddress",
     [](const LoopbackServer& s, const ClosedPort&) { return "ftp://127.0.0.1:" + std::to_string(s.port()) + "/"; }},
};

INSTANTIATE_TEST_SUITE_P(Failures, CliFetchFailsTest, ::testing::ValuesIn(kFails),
                         [](const auto& info) { return std::string(info.param.name); });

// libcurl would take a proxy from the environment, even for 127.0.0.1.
TEST_F(CliFetchTest, IgnoresProxiesInTheEnvironment) {
  const std::string proxy = closed.Url("");
  const CliRun run =
      RunCli({"fetch", server.Url("/ok")}, {"http_proxy=" + proxy, "HTTP_PROXY=" + proxy, "https_proxy=" + proxy,
                                            "ALL_PROXY=" + proxy, "all_proxy=" + proxy, "no_proxy=", "NO_PROXY="});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "ok");
}

}  // namespace
}  // namespace qb
