// `quillbay-cli intro` and `search`, the built program run as a subprocess
// against site pages on the loopback server.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/gbk.h"
#include "support/loopback_server.h"
#include "temp_dir.h"

extern char** environ;

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LoopbackServer;
using test::TempDir;

struct CliRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class CliHarvestTest : public ::testing::Test {
 protected:
  fs::path Home() const { return dir.path() / "home"; }

  // Points the sites at the loopback server.
  void WriteSettings(const std::string& site1Base, const std::string& searchPath) {
    fs::create_directories(Home() / "set");
    std::ofstream(Home() / "set" / "settings.ini", std::ios::binary)
        << "site1.base=" << site1Base << "\n"
        << "site1.search=" << server.Url(searchPath) << "\n"
        << "site2.base=" << server.Url("/site2") << "\n"
        << "site4.base=" << server.Url("/site4") << "\n";
  }

  // Runs quillbay-cli --home HOME ARGS..., stdout and stderr into files of the
  // temporary folder, with no proxy from the environment.
  CliRun RunCli(const std::vector<std::string>& args) {
    const fs::path outFile = dir.path() / "stdout";
    const fs::path errFile = dir.path() / "stderr";
    fs::create_directories(Home());

    std::vector<std::string> argv = {QB_CLI_PATH, "--home", Home().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp;
    for (char** e = environ; *e; ++e) {
      std::string name(*e, std::strcspn(*e, "="));
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      if (name.find("proxy") == std::string::npos) envp.emplace_back(*e);
    }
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

  LoopbackServer server{{{"/site1", "duowan"}, {"/site2", "yuedu"}, {"/site4", "feiku"}, {"/search", "duowan/search"}}};
  TempDir dir;
};

struct IntroCase {
  const char* name;
  const char* site;  // as typed
  const char* address;
  const char* file;  // below see/, UTF-8
  const char* text;  // printed, UTF-8; the cache file holds it in GBK
};

void PrintTo(const IntroCase& c, std::ostream* os) { *os << c.name; }

class CliIntroTest : public CliHarvestTest, public ::testing::WithParamInterface<IntroCase> {};

TEST_P(CliIntroTest, PrintsTheIntroductionAndWritesItsCacheFile) {
  const IntroCase& c = GetParam();
  WriteSettings(server.Url("/site1"), "/search/found");
  const CliRun run = RunCli({"intro", c.site, c.address});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, c.text);
  EXPECT_EQ(ReadFile(Home() / "see" / c.file), Gbk(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Sites, CliIntroTest,
    ::testing::Values(IntroCase{"DuowanByCode", "1", "abc/123/", "多玩/abc_123_.txt",
                                "一个少年的重生。\r\n\r\n他走上了另一条路。\r\n\r\n"},
                      IntroCase{"FeikuByName", "飞库", "books/9876", "飞库/books_9876.txt",
                                "末世降临，丧尸横行。\r\n\r\n他只想活下去。\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliHarvestTest, IntroThatCannotBeFetchedIsAnErrorAndWritesNoFile) {
  WriteSettings(server.Url("/site1"), "/search/found");
  const CliRun run = RunCli({"intro", "2", "99999"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "quillbay-cli: 99999: the introduction could not be fetched\n");
  EXPECT_FALSE(fs::exists(Home() / "see" / "小说阅读网"));
}

TEST_F(CliHarvestTest, IntroOfAnUnknownSiteIsAUsageError) {
  const CliRun run = RunCli({"intro", "7", "abc/123/"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err.rfind("quillbay-cli: unknown site", 0), 0u) << run.err;
}

struct SearchCase {
  const char* name;
  const char* searchPath;  // the search service's address on the server
  const char* out;
  const char* err;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class CliSearchTest : public CliHarvestTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(CliSearchTest, PrintsOneLinePerResult) {
  const SearchCase& c = GetParam();
  // The result pages name their books under this address; it is never fetched.
  WriteSettings("http://book.example", c.searchPath);
  server.ResetCounters();
  const CliRun run = RunCli({"search", "重生"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  // The terminal's UTF-8 keyword goes out percent-encoded, every byte.
  EXPECT_EQ(server.Targets(),
            std::vector<std::string>{std::string(c.searchPath) + "/search.jsp?searchstr=%E9%87%8D%E7%94%9F"});
}

INSTANTIATE_TEST_SUITE_P(
    Pages, CliSearchTest,
    ::testing::Values(SearchCase{"TwoResults", "/search/found", "重生之路\tabc/123/\n重生之门\tdef/456/\n", ""},
                      SearchCase{"NothingFound", "/search/none", "", "没找到\n"},
                      SearchCase{"NoKeywordMarker", "/search/nomarker", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliHarvestTest, SearchThatCannotBeFetchedIsAnError) {
  WriteSettings("http://book.example", "/status/500");
  const CliRun run = RunCli({"search", "重生"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("quillbay-cli: ", 0), 0u) << run.err;
}

}  // namespace
}  // namespace qb
