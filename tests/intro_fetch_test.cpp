// FetchIntroText and the cache files it feeds, against site pages served from
// tests/fixtures/<site>/ by the loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/intro.h"
#include "harvest/shapes/yanqing_shape.h"
#include "net/client_context.h"
#include "net/http_client.h"
#include "support/loopback_server.h"
#include "support/test_files.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::ClosedPort;
using test::FilesBelow;
using test::LoopbackServer;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

HttpOptions Short() {
  HttpOptions options = HttpOptions::Shared();
  options.readTimeoutMs = 2000;
  options.connectTimeoutMs = 2000;
  return options;
}

class IntroFetchTest : public ::testing::Test {
 protected:
  IntroFetchTest() {
    settings.site1Base = server.Url("/site1");
    settings.site2Base = server.Url("/site2");
    settings.site3Base = server.Url("/site3");
    settings.site4Base = server.Url("/site4");
  }

  std::optional<std::string> Fetch(int code, std::string_view address) {
    return FetchIntroText(*SiteByCode(code), settings, client, dir.gbk(), Gbk(address));
  }

  // The finished text written to its cache file; the file's bytes.
  std::string FetchAndWrite(int code, std::string_view address) {
    const auto text = Fetch(code, address);
    if (!text) {
      ADD_FAILURE() << "the introduction was not fetched";
      return std::string();
    }
    EXPECT_TRUE(WriteIntroFile(IntroFilePath(dir.gbk() + "see\\", *SiteByCode(code), Gbk(address)), *text));
    return *text;
  }

  fs::path See() const { return dir.path() / "see"; }
  fs::path Scratch() const { return dir.path() / "tmp" / "DownHint.htm"; }

  LoopbackServer server{{{"/site1", "duowan"}, {"/site2", "yuedu"}, {"/site3", "yanqing"}, {"/site4", "feiku"}}};
  ClosedPort closed;
  TempDir dir;
  Settings settings;
  HttpClient client{Short()};
};

struct FetchCase {
  const char* name;
  int site;
  const char* address;
  const char* text;   // UTF-8: the finished text
  const char* file;   // UTF-8: the cache file below see/
  const char* bytes;  // UTF-8: its content
};

void PrintTo(const FetchCase& c, std::ostream* os) { *os << c.name; }

class IntroFetchWritesTest : public IntroFetchTest, public ::testing::WithParamInterface<FetchCase> {};

TEST_P(IntroFetchWritesTest, FinishedTextAndCacheFile) {
  const FetchCase& c = GetParam();
  EXPECT_EQ(FetchAndWrite(c.site, c.address), Gbk(c.text));
  EXPECT_EQ(FilesBelow(See()), std::vector<std::string>{c.file});
  EXPECT_EQ(ReadFile(See() / c.file), Gbk(c.bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Sites, IntroFetchWritesTest,
    ::testing::Values(
        // A UTF-8 page: the markers are found only once it is decoded.
        FetchCase{"Duowan", 1, "abc/123/", "一个少年的重生。\r\n\r\n他走上了另一条路。\r\n\r\n", "多玩/abc_123_.txt",
                  "一个少年的重生。\r\n\r\n他走上了另一条路。\r\n\r\n"},
        // An empty page is not a failed fetch.
        FetchCase{"DuowanEmptyPage", 1, "empty/", "没有简介\r\n\r\n", "多玩/empty_.txt", "没有简介\r\n\r\n"},
        FetchCase{"Yuedu", 2, "12345", "　　林家小女初长成，\r\n\r\n一朝入宫。\r\n\r\n", "小说阅读网/12345.txt",
                  "　　林家小女初长成，\r\n\r\n一朝入宫。\r\n\r\n"},
        FetchCase{"YueduCutPastParameters", 2, "22222", "没有简介\r\n\r\n", "小说阅读网/22222.txt", "没有简介\r\n\r\n"},
        // Every kind of line break on the page becomes CR LF; no empty lines are added.
        FetchCase{"Yanqing", 3, "5678", "\r\n她是将军府的嫡女，\r\n他是落魄的书生。\r\n缘起一场雨。",
                  "言情小说吧/5678.txt", "\r\n她是将军府的嫡女，\r\n他是落魄的书生。\r\n缘起一场雨。\r\n"},
        FetchCase{"YanqingMissingPage", 3, "0000", "没有简介", "言情小说吧/0000.txt", "没有简介\r\n"},
        FetchCase{"Feiku", 4, "books/9876", "末世降临，丧尸横行。\r\n\r\n他只想活下去。\r\n\r\n", "飞库/books_9876.txt",
                  "末世降临，丧尸横行。\r\n\r\n他只想活下去。\r\n\r\n"},
        FetchCase{"FeikuMissingPage", 4, "books/0000", "下载失败\r\n\r\n", "飞库/books_0000.txt", "下载失败\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IntroFetchTest, FeikuServerErrorIsWrittenAsFailedDownload) {
  settings.site4Base = server.Url("/status/500");
  EXPECT_EQ(FetchAndWrite(4, "books/9876"), Gbk("下载失败\r\n\r\n"));
  EXPECT_EQ(ReadFile(See() / "飞库" / "books_9876.txt"), Gbk("下载失败\r\n\r\n"));
}

struct FailCase {
  const char* name;
  int site;
  const char* address;
  std::string (*base)(const LoopbackServer&, const ClosedPort&);  // nullptr: the fixture folder
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class IntroFetchFailsTest : public IntroFetchTest, public ::testing::WithParamInterface<FailCase> {};

// 多玩 and 小说阅读网 leave file and hint alone when the page does not arrive.
TEST_P(IntroFetchFailsTest, GivesNothingAndWritesNothing) {
  const FailCase& c = GetParam();
  if (c.base) {
    settings.site1Base = settings.site2Base = c.base(server, closed);
  }
  EXPECT_EQ(Fetch(c.site, c.address), std::nullopt);
  EXPECT_FALSE(fs::exists(See()));
}

std::string Status500(const LoopbackServer& s, const ClosedPort&) { return s.Url("/status/500"); }
std::string Refused(const LoopbackServer&, const ClosedPort& c) { return c.Url("/site"); }

INSTANTIATE_TEST_SUITE_P(Sites, IntroFetchFailsTest,
                         ::testing::Values(FailCase{"DuowanMissingPage", 1, "nosuch/1/", nullptr},
                                           FailCase{"DuowanStatus500", 1, "abc/123/", Status500},
                                           FailCase{"DuowanRefused", 1, "abc/123/", Refused},
                                           FailCase{"YueduMissingPage", 2, "99999", nullptr},
                                           FailCase{"YueduStatus500", 2, "12345", Status500},
                                           FailCase{"YueduRefused", 2, "12345", Refused}),
                         [](const auto& info) { return std::string(info.param.name); });

// The reader window shows its page from tmp\tmp.htm while introductions are
// fetched on another thread: the download keeps to its own file and removes it.
TEST_F(IntroFetchTest, YanqingScratchFileIsItsOwnAndRemoved) {
  const fs::path readerPage = dir.path() / "tmp" / "tmp.htm";
  WriteFile(readerPage, "the reader's page");
  ASSERT_TRUE(Fetch(3, "5678"));
  EXPECT_FALSE(fs::exists(Scratch()));
  EXPECT_EQ(ReadFile(readerPage), "the reader's page");
}

// A scratch file left over from an earlier download must not stand in for a
// page that did not arrive.
TEST_F(IntroFetchTest, YanqingFailedDownloadIgnoresAnOldScratchFile) {
  WriteFile(Scratch(), std::string(120, ' ') + Gbk(std::string(shapes::yanqing::kIntroHeading) + "旧的简介</table>"));
  EXPECT_EQ(Fetch(3, "0000"), Gbk("没有简介"));
  EXPECT_FALSE(fs::exists(Scratch()));
}

TEST_F(IntroFetchTest, YanqingRefusedConnectionGivesNoIntroduction) {
  settings.site3Base = closed.Url("/site3");
  EXPECT_EQ(Fetch(3, "5678"), Gbk("没有简介"));
  EXPECT_FALSE(fs::exists(Scratch()));
}

// An address from a web page must not steer the cache file out of its folder.
TEST_F(IntroFetchTest, AddressCannotLeaveTheSiteFolder) {
  for (const char* address : {"../../../escape", "..", "../"}) {
    SCOPED_TRACE(address);
    FetchAndWrite(4, address);
  }
  EXPECT_EQ(FilesBelow(dir.path()),
            (std::vector<std::string>{"see/飞库/.._.._.._escape.txt", "see/飞库/.._.txt", "see/飞库/_.txt"}));
}

}  // namespace
}  // namespace qb
