// `quillbay-cli intro` and `search`, the built program run as a subprocess
// against site pages on the loopback server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/textfile.h"
#include "support/loopback_server.h"
#include "support/run_cli.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::CliRun;
using test::LoopbackServer;
using test::TempDir;

// Each test writes a settings file that points the program at the server, runs the program to its
// end, then checks exit code, both output streams and what was left on disk or requested. Server
// and directory are members, so every test starts with its own pair. WriteSettings has to come
// before RunCli, since the settings reach the subprocess only through that file.
class CliHarvestTest : public ::testing::Test {
 protected:
  fs::path Home() const { return dir.path() / "home"; }

  // Points the sites at the loopback server.
  void WriteSettings(const std::string& site1Base, const std::string& searchPath) {
    // An ofstream creates no directories and its failure to open would go unnoticed here, so the
    // folder has to exist first.
    fs::create_directories(Home() / "set");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a program starts.
    std::ofstream(Home() / "set" / "settings.ini", std::ios::binary)
        << "site1.base=" << site1Base << "\n"
        << "site1.search=" << server.Url(searchPath) << "\n"
        << "site2.base=" << server.Url("/site2") << "\n"
        << "site4.base=" << server.Url("/site4") << "\n";
  }

  CliRun RunCli(const std::vector<std::string>& args) { return test::RunCli(dir.path(), Home(), args); }

  LoopbackServer server{{{"/site1", "duowan"}, {"/site2", "yuedu"}, {"/site4", "feiku"}, {"/search", "duowan/search"}}};
  TempDir dir;
};

// One introduction to fetch, with the same text expected on standard output and in the cache file.
struct IntroCase {
  const char* name;
  const char* site;  // as typed
  const char* address;
  // Site name as folder, then the address with each slash turned into an underscore: "abc/123/"
  // gives "多玩/abc_123_.txt".
  const char* file;  // below see/, UTF-8
  const char* text;  // printed, UTF-8; the cache file holds it in GBK
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would be shown
// as the struct's raw bytes.
void PrintTo(const IntroCase& c, std::ostream* os) { *os << c.name; }

class CliIntroTest : public CliHarvestTest, public ::testing::WithParamInterface<IntroCase> {};

TEST_P(CliIntroTest, PrintsTheIntroductionAndWritesItsCacheFile) {
  const IntroCase& c = GetParam();
  WriteSettings(server.Url("/site1"), "/search/found");
  const CliRun run = RunCli({"intro", c.site, c.address});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, c.text);
  // A file that was never written compares as "<missing>", so the failure message tells it apart
  // from wrong content.
  EXPECT_EQ(ReadFileBytes(Home() / "see" / c.file).value_or("<missing>"), Gbk(c.text));
}

// One case names its site by code and the other by name, covering both ways to type it. The names
// become part of the test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Sites, CliIntroTest,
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
  // Checks the site's whole folder, so neither a cache file nor an empty folder may stay behind.
  EXPECT_FALSE(fs::exists(Home() / "see" / "小说阅读网"));
}

TEST_F(CliHarvestTest, IntroOfAnUnknownSiteIsAUsageError) {
  // No settings are written, as the site argument is rejected whatever they hold.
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

// Shares the fixture's server and settings, adding a result page as the parameter.
class CliSearchTest : public CliHarvestTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(CliSearchTest, PrintsOneLinePerResult) {
  const SearchCase& c = GetParam();
  // The result pages name their books under this address; it is never fetched.
  WriteSettings("http://book.example", c.searchPath);
  // The check of Targets below compares the whole list, so only this run's requests may be in it;
  // a second request, such as one for a book page, would fail the test.
  server.ResetCounters();
  const CliRun run = RunCli({"search", "重生"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  // The terminal's UTF-8 keyword goes out percent-encoded, every byte.
  EXPECT_EQ(server.Targets(),
            std::vector<std::string>{std::string(c.searchPath) + "/search.jsp?searchstr=%E9%87%8D%E7%94%9F"});
}

// All three cases exit with 0. An empty result is told on standard error, keeping standard output
// for result lines alone, while a page without the keyword marker prints nothing on either stream.
INSTANTIATE_TEST_SUITE_P(Pages, CliSearchTest,
                         ::testing::Values(SearchCase{"TwoResults", "/search/found",
                                                      "重生之路\tabc/123/\n重生之门\tdef/456/\n", ""},
                                           SearchCase{"NothingFound", "/search/none", "", "没找到\n"},
                                           SearchCase{"NoKeywordMarker", "/search/nomarker", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliHarvestTest, SearchThatCannotBeFetchedIsAnError) {
  WriteSettings("http://book.example", "/status/500");
  const CliRun run = RunCli({"search", "重生"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  // Only the program's prefix is compared, leaving the wording of the reason free to change.
  EXPECT_EQ(run.err.rfind("quillbay-cli: ", 0), 0u) << run.err;
}

// A 多玩 chapter page with malformed UTF-8 shows its text, each malformed
// sequence one "?", where it showed the failure text for the whole chapter.
TEST(CliPageTest, ADuowanChapterWithMalformedUtf8KeepsItsText) {
  // Uses its own server because these pages come from a different folder than the fixture's.
  LoopbackServer server{{{"/site1", "pages_cut/duowan"}}};
  TempDir dir;
  fs::create_directories(dir.path() / "home" / "set");
  std::ofstream(dir.path() / "home" / "set" / "settings.ini", std::ios::binary)
      << "site1.base=" << server.Url("/site1") << "\nchapter.min-chars=0\n";
  const CliRun run = test::RunCli(dir.path(), dir.path() / "home", {"page", "1", "book/77/", "书", "2"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Searches for a fragment since the page has more around it. Two malformed sequences are
  // covered, one after 山风 and one after 木门, and the text following each must survive.
  EXPECT_NE(run.out.find("<h1>第三章 残字</h1>\r\n　　山风?吹过竹林。<br /><br>\r\n　　他推开木门?，屋里一盏灯。"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("连接失败"), std::string::npos);
}

}  // namespace
}  // namespace qb
