// `quillbay-cli --demo categories`, `books`, `chapters`, `page` and `export`: the built
// program against the bundled sample sites, each run in a program folder of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/textfile.h"
#include "support/run_cli.h"
#include "support/test_files.h"
#include "temp_dir.h"

namespace qb {
namespace {

using test::CliRun;

std::vector<std::vector<std::string>> Rows(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    rows.push_back(fields);
  }
  return rows;
}

class CliDemoTest : public ::testing::Test {
 protected:
  CliRun Run(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--demo"};
    all.insert(all.end(), args.begin(), args.end());
    return test::RunCli(dir.path(), dir.path() / "home", all, {"QUILLBAY_DEMO_PORT=" + std::to_string(port)});
  }
  test::TempDir dir;
  int port = test::FreePort();
};

struct SiteCase {
  const char* name;
  const char* site;
  const char* folder;  // the site folder under the program folder
};

class CliDemoSiteTest : public CliDemoTest, public ::testing::WithParamInterface<SiteCase> {};

// Categories are harvested and written, then a category's books, then a
// book's chapters, each printed as TAB-separated lines.
TEST_P(CliDemoSiteTest, CategoriesBooksChapters) {
  const auto& c = GetParam();
  const CliRun categories = Run({"categories", c.site});
  ASSERT_EQ(categories.exitCode, 0) << categories.err;
  const auto cats = Rows(categories.out);
  ASSERT_GT(cats.size(), 1u);
  EXPECT_TRUE(ReadFileBytes(dir.path() / "home" / c.folder / "fenlei.ml"));

  const CliRun books = Run({"books", c.site, cats[1][0]});
  ASSERT_EQ(books.exitCode, 0) << books.err;
  const auto list = Rows(books.out);
  ASSERT_GT(list.size(), 0u);
  ASSERT_EQ(list[0].size(), 2u);
  EXPECT_EQ(books.err, "total: " + std::to_string(list.size()) + " 本\n");
  EXPECT_TRUE(ReadFileBytes(dir.path() / "home" / c.folder / (cats[1][0] + ".ml.list")));

  const CliRun chapters = Run({"chapters", c.site, list[0][1], "书"});
  ASSERT_EQ(chapters.exitCode, 0) << chapters.err;
  const auto entries = Rows(chapters.out);
  EXPECT_GT(entries.size(), 10u);
  EXPECT_FALSE(entries.back()[1].empty());
}

INSTANTIATE_TEST_SUITE_P(Sites, CliDemoSiteTest,
                         ::testing::Values(SiteCase{"Duowan", "1", "多玩"},
                                           SiteCase{"Yuedu", "小说阅读网", "小说阅读网"},
                                           SiteCase{"Feiku", "4", "飞库"}),
                         [](const auto& info) { return std::string(info.param.name); });

// 言情小说吧 has no category page: its whole list becomes blocks of 5000.
TEST_F(CliDemoTest, YanqingCategoriesAreBlocks) {
  const CliRun run = Run({"categories", "3"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "5000\t\n10000\t\n15000\t\n");
}

TEST_F(CliDemoTest, UnknownCategoryIsAnError) {
  ASSERT_EQ(Run({"categories", "2"}).exitCode, 0);
  const CliRun run = Run({"books", "2", "没有这个分类"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("no such category"), std::string::npos) << run.err;
}

// A book list that cannot be written is an error that names the file; the
// stored list stays as it was.
TEST_F(CliDemoTest, UnwritableBookListIsAnError) {
  ASSERT_EQ(Run({"categories", "2"}).exitCode, 0);
  const auto names = ReadFileBytes(dir.path() / "home" / "小说阅读网" / "fenlei.ml");
  ASSERT_TRUE(names);
  const std::string first = GbkToUtf8(names->substr(0, names->find("\r\n")));
  // The list's address file is a folder: it cannot be replaced, by root either.
  std::filesystem::create_directories(dir.path() / "home" / "小说阅读网" / (first + ".ml.list"));
  const CliRun run = Run({"books", "2", first});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(first + ".ml"), std::string::npos) << run.err;
}

// ---- the reader's page of one entry ----

struct PageCase {
  const char* name;
  const char* site;
  const char* address;  // a sample book's address as the catalogue stores it
  int index;
  const char* start;  // how the page begins
  bool titled;        // the entry's title stands in the page as a heading
  const char* holds;  // a piece of the page's text
};

class CliDemoPageTest : public CliDemoTest, public ::testing::WithParamInterface<PageCase> {
 protected:
  std::string CounterTag() const {
    return "<img src=\"http://127.0.0.1:" + std::to_string(port) + "/counter/cf.aspx?username=quillbay&assort=1\">";
  }
};

// The page is composed from the sample chapter, ends with the counter image
// as its banner, and is written to tmp/tmp.htm as printed (in GBK).
TEST_P(CliDemoPageTest, ComposesThePageOfTheEntry) {
  const PageCase& c = GetParam();
  const CliRun chapters = Run({"chapters", c.site, c.address, "书"});
  ASSERT_EQ(chapters.exitCode, 0) << chapters.err;
  const auto entries = Rows(chapters.out);
  ASSERT_GT(entries.size(), static_cast<size_t>(c.index));

  const CliRun page = Run({"page", c.site, c.address, "书", std::to_string(c.index)});
  ASSERT_EQ(page.exitCode, 0) << page.err;
  EXPECT_EQ(page.err, "");
  EXPECT_EQ(page.out.rfind(c.start, 0), 0u) << page.out.substr(0, 200);
  EXPECT_NE(page.out.find("</td></table><hr>" + CounterTag() + "</font>"), std::string::npos);
  EXPECT_EQ(page.out.find("<h1>" + entries[static_cast<size_t>(c.index)][0] + "</h1>") != std::string::npos, c.titled);
  EXPECT_NE(page.out.find(c.holds), std::string::npos) << page.out;
  EXPECT_EQ(test::ReadFile(dir.path() / "home" / "tmp" / "tmp.htm"), Utf8ToGbk(page.out));
}

INSTANTIATE_TEST_SUITE_P(
    Sites, CliDemoPageTest,
    ::testing::Values(
        PageCase{"Duowan", "1", "book/1001/", 2, "<htm><base target=_Blank>", true, "&nbsp;&nbsp;&nbsp;&nbsp;"},
        PageCase{"YueduChapter", "2", "20001", 1, "<htm><base target=_Blank>", false, "&nbsp;&nbsp;&nbsp;&nbsp;"},
        PageCase{"YueduBook", "小说阅读网", "20001", 0, "<htm><base target=_Blank>", false, "小说阅读网公告"},
        PageCase{"Yanqing", "3", "1001", 1, "<base target=_Blank>", false, "&nbsp;&nbsp;&nbsp;&nbsp;"},
        PageCase{"DuowanPictures", "1", "book/1006/", 2, "<htm><base target=_Blank>", true,
                 "/duowan/pics/1006_3_1.png'"},
        // A chapter in blocks, with its site-relative picture made absolute.
        PageCase{"FeikuPictures", "4", "xuanhuan/30003", 2, "<base target=_Blank>", true,
                 "/feiku/pic/30003_3_1.png\""}),
    [](const auto& info) { return std::string(info.param.name); });

// The appearance comes from the program folder's FontAndColor.web.
// With --notice the page ends with the sample notice instead of the counter image.
TEST_F(CliDemoTest, PageWithTheNotice) {
  const CliRun page = Run({"page", "1", "book/1001/", "书", "1", "--notice"});
  ASSERT_EQ(page.exitCode, 0) << page.err;
  EXPECT_NE(page.out.find("<hr><div align=\"center\""), std::string::npos) << page.out.substr(page.out.size() - 400);
  EXPECT_NE(page.out.find("示例站点公告"), std::string::npos);
  EXPECT_EQ(page.out.find("/counter/cf.aspx"), std::string::npos);
}

TEST_F(CliDemoTest, PageTakesTheAppearanceFile) {
  std::vector<std::string> lines = {
      " bgcolor=#FFFFEE", "",        "",  "",    "2",      "0",          "<table><td width=640>",
      "</td></table>",    "2倍间距", "3", "800", "不静音", "无翻页效果", "隐藏目录",
      "隐藏标签"};
  Lines gbk;
  for (const auto& line : lines) gbk.push_back(Utf8ToGbk(line));
  test::WriteFile(dir.path() / "home" / "set" / "FontAndColor.web", JoinLines(gbk));
  const CliRun page = Run({"page", "1", "book/1001/", "书", "0"});
  ASSERT_EQ(page.exitCode, 0) << page.err;
  // The spacing of 多玩 also goes over the break after the column.
  EXPECT_EQ(page.out.rfind("<htm><base target=_Blank><body bgcolor=#FFFFEE><table><td width=640><br><br><br><h1>", 0),
            0u)
      << page.out.substr(0, 200);
}

// --filter removes the word from the chapter text (not from the title).
TEST_F(CliDemoTest, PageFilter) {
  const CliRun plain = Run({"page", "1", "book/1001/", "书", "3"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  const std::string indent = "&nbsp;&nbsp;&nbsp;&nbsp;";
  const size_t text = plain.out.find(indent);
  ASSERT_NE(text, std::string::npos);
  const std::string word = plain.out.substr(text + indent.size(), 6);  // two Chinese characters
  const CliRun filtered = Run({"page", "1", "book/1001/", "书", "3", "--filter", word});
  ASSERT_EQ(filtered.exitCode, 0) << filtered.err;
  const size_t body = filtered.out.find("</h1>");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(filtered.out.find(word, body), std::string::npos);
  EXPECT_LT(filtered.out.size(), plain.out.size());
  EXPECT_EQ(filtered.out.substr(0, body), plain.out.substr(0, body));
}

// A damaged appearance file is the window's error box: one line and status 1,
// after the page composed with what could be read.
TEST_F(CliDemoTest, PageWithADamagedAppearanceFile) {
  test::WriteFile(dir.path() / "home" / "set" / "FontAndColor.web", " bgcolor=#FFFFEE\r\n\r\n\r\n\r\nbig\r\n0\r\n");
  const CliRun page = Run({"page", "2", "20001", "书", "1"});
  EXPECT_EQ(page.exitCode, 1);
  EXPECT_EQ(std::count(page.err.begin(), page.err.end(), '\n'), 1) << page.err;
  EXPECT_NE(page.err.find("FontAndColor.web"), std::string::npos) << page.err;
  EXPECT_EQ(page.out.rfind("<htm><base target=_Blank><body bgcolor=#FFFFEE>", 0), 0u) << page.out.substr(0, 200);
}

TEST_F(CliDemoTest, PageOfAnEntryTheBookDoesNotHave) {
  for (const char* index : {"100000", "x", "-1"}) {
    SCOPED_TRACE(index);
    const CliRun page = Run({"page", "4", "xuanhuan/30003", "书", index});
    EXPECT_EQ(page.exitCode, 1);
    EXPECT_EQ(page.out, "");
    EXPECT_EQ(std::count(page.err.begin(), page.err.end(), '\n'), 1) << page.err;
  }
}

// ---- the export of a whole book ----

struct ExportCase {
  const char* name;
  const char* site;
  const char* address;
  const char* folder;  // the site's folder under download/
  int first;           // the first exported entry
  bool pictures;       // --pictures
  bool savesPictures;  // picture files come out beside the pages
};

void PrintTo(const ExportCase& c, std::ostream* os) { *os << c.name; }

class CliDemoExportTest : public CliDemoTest, public ::testing::WithParamInterface<ExportCase> {};

// Every exported entry has its page, listed in index.htm, one progress line
// each on standard error, and the folder printed; pictures only for 多玩 with
// --pictures.
TEST_P(CliDemoExportTest, WritesEveryPageOfTheBook) {
  const ExportCase& c = GetParam();
  const CliRun chapters = Run({"chapters", c.site, c.address, "书"});
  ASSERT_EQ(chapters.exitCode, 0) << chapters.err;
  const auto entries = Rows(chapters.out);
  ASSERT_GT(entries.size(), static_cast<size_t>(c.first + 1));

  std::vector<std::string> args = {"export", c.site, c.address, "书"};
  if (c.pictures) args.push_back("--pictures");
  const CliRun run = Run(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const size_t exported = entries.size() - static_cast<size_t>(c.first);
  EXPECT_EQ(static_cast<size_t>(std::count(run.err.begin(), run.err.end(), '\n')), exported) << run.err;
  const std::filesystem::path folder = dir.path() / "home" / "download" / c.folder / "书";
  EXPECT_EQ(run.out, (folder / "").string() + "\n");
  const std::string index = test::ReadFile(folder / "index.htm");
  size_t pages = 0, pictures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".gif")) ++pictures;
    if (name.ends_with(".htm") && name != "index.htm") {
      ++pages;
      EXPECT_NE(index.find("\"" + name + "\""), std::string::npos) << name;
    }
  }
  EXPECT_EQ(pages, exported);
  EXPECT_FALSE(std::filesystem::exists(folder / (std::to_string(c.first - 1) + ".htm")));
  EXPECT_EQ(pictures > 0, c.savesPictures);
  EXPECT_NE(run.err.find(entries[static_cast<size_t>(c.first)][0]), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sites, CliDemoExportTest,
                         ::testing::Values(ExportCase{"DuowanF10", "1", "book/1006/", "多玩", 0, true, true},
                                           ExportCase{"DuowanF11", "1", "book/1006/", "多玩", 0, false, false},
                                           ExportCase{"FeikuF10", "4", "xuanhuan/30003", "飞库", 0, true, false},
                                           ExportCase{"Yuedu", "2", "20001", "小说阅读网", 1, false, false},
                                           ExportCase{"Yanqing", "3", "1001", "言情小说吧", 1, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the window would ask for a name, and for wrong arguments: one line
// and status 1, nothing exported.
TEST_F(CliDemoTest, ExportWithoutAUsableName) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"export", "1", "book/1001/", "上次阅读。。"},
                                             {"export", "1", "book/1001/", ""},
                                             {"export", "1", "book/1001/"}}) {
    const CliRun run = Run(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "home" / "download"));
  }
}

}  // namespace
}  // namespace qb
