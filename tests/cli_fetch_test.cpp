// `quillbay-cli fetch`, the built program run as a subprocess against the loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "support/run_cli.h"
#include "temp_dir.h"

namespace qb {
namespace {

using test::CliRun;
using test::ClosedPort;
using test::LoopbackServer;
using test::TempDir;

// Runs the command as a child process and judges it by exit status, standard output and standard
// error. Each test gets a fixture with its own server, closed port and temporary folder, so a
// settings file written by one case does not reach another. Three tables feed the parameterized
// tests: pages that must print, addresses that must fail, and limits that must stop a fetch. A
// case builds its address from the fixture's server or closed port, runs the command once and
// compares the streams.
class CliFetchTest : public ::testing::Test {
 protected:
  // `env` entries ("NAME=value") are added to the environment.
  CliRun RunCli(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return test::RunCli(dir.path(), dir.path() / "home", args, env);
  }

  LoopbackServer server;
  ClosedPort closed;
  TempDir dir;
};

struct PrintCase {
  const char* name;
  const char* path;
  const char* site;  // the --site value; nullptr: none
  // A function rather than a string, so a fixture file is read when its test runs and not while
  // the static table is being built.
  std::string (*expected)();
};

// GoogleTest finds this overload through the argument's namespace; without it, a case would be
// shown as raw bytes.
void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class CliFetchPrintsTest : public CliFetchTest, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(CliFetchPrintsTest, PrintsThePageInUtf8AndExitsZero) {
  const PrintCase& c = GetParam();
  std::vector<std::string> args = {"fetch", server.Url(c.path)};
  // The null check must come first: building a std::string from nullptr is undefined.
  if (c.site) args.insert(args.end(), {"--site", c.site});
  const CliRun run = RunCli(args);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, c.expected());
  EXPECT_EQ(run.err, "");
}

// The GBK page and the UTF-8 page must both give the same UTF-8 fixture. Fifteen redirects still
// succeed here, while sixteen fail in kFails, so the two tables pin the limit from both sides.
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
  // Takes the fixture's objects as arguments because their ports are not known when the table is
  // built.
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
  // Stops the test here, since back() on an empty string is undefined. One newline in total, and
  // that one at the end, means exactly one complete line.
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.back(), '\n');
  // rfind with position 0 can match only at the start, so this is a prefix test.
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

// The fetch limits of set/settings.ini (or their defaults) apply to the
// command's client, and the message of a page too large is readable UTF-8.
struct LimitFailCase {
  const char* name;
  const char* settings;  // the text of set/settings.ini; nullptr: no file
  const char* path;
  std::vector<std::string> says;
};

void PrintTo(const LimitFailCase& c, std::ostream* os) { *os << c.name; }

class CliFetchLimitTest : public CliFetchTest, public ::testing::WithParamInterface<LimitFailCase> {};

TEST_P(CliFetchLimitTest, PrintsWhyOnStandardErrorAndExitsOne) {
  const LimitFailCase& c = GetParam();
  if (c.settings) {
    std::filesystem::create_directories(dir.path() / "home" / "set");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // command starts. The folder has to exist already, as ofstream does not create it.
    std::ofstream(dir.path() / "home" / "set" / "settings.ini", std::ios::binary) << c.settings;
  }
  const std::string url = server.Url(c.path);
  const CliRun run = RunCli({"fetch", url});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.err.rfind("quillbay-cli: " + url + ": ", 0), 0u) << run.err;
  for (const std::string& part : c.says) EXPECT_NE(run.err.find(part), std::string::npos) << part << " in " << run.err;
}

// With fetch.max-mb=1 the cap is 1 * 1024 * 1024 = 1048576 bytes, and the announced 4194304 is
// four times that. The chunked case has no settings file, so the default cap of 67108864 (64 MiB)
// applies, and its message speaks of bytes received instead of an announced length.
const LimitFailCase kLimitFails[] = {
    {"AnnouncedLengthOverTheSetCap",
     "fetch.max-mb=1\n",
     "/sized/4194304",
     {"页面过大", "announces 4194304 bytes", "cap of 1048576 bytes"}},
    {"EndlessChunksOverTheDefaultCap",
     nullptr,
     "/chunked/536870912",
     {"页面过大", "bytes received", "cap of 67108864 bytes"}},
    {"DripPastTheSetDeadline", "fetch.deadline-s=0.3\n", "/drip?ms=100", {"deadline of 0.3 s"}},
};

INSTANTIATE_TEST_SUITE_P(Limits, CliFetchLimitTest, ::testing::ValuesIn(kLimitFails),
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
