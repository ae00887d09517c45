// The search over every source: names and authors compared between sources,
// the book lines of each site's stored lists read for name, author and latest
// chapter, the rows merged from several sources, and the offline search of a
// site's stored lists.
#include "harvest/find.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/catalogue_files.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/sites.h"
#include "temp_dir.h"

namespace qb {
namespace {

// Each pair is a raw name and the key it must fold to. Frames, spaces and the middle dot go, a
// bracketed note such as （全本） or 【完结】 goes with its content, and full-width letters and digits
// become half-width, with letters in lower case. An empty name stays empty.
TEST(BookKey, FoldsWhatSourcesWriteDifferently) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"《青灯归途》", "青灯归途"},       {"青灯 归途", "青灯归途"},       {"青灯·归途", "青灯归途"},
      {"青灯归途（全本）", "青灯归途"},   {"青灯归途【完结】", "青灯归途"}, {"ＡＢＣ之路", "abc之路"},
      {"Abc之路", "abc之路"},             {"第１部", "第1部"},             {"", ""},
      // Traditional script folds to Simplified, so both spellings make one row.
      {"青燈歸途", "青灯归途"},           {"《長街行記》", "长街行记"},     {"秦星野", "秦星野"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(NormaliseBookKey(in), out) << in;
}

// The levels run from the whole name (100) through its start (80) and its middle (60) to the
// author alone (40). An empty query scores 0, although an empty string is formally the start of
// every name.
TEST(BookKey, ScoresTheMatch) {
  EXPECT_EQ(MatchScore("青灯", "青灯", ""), 100);
  EXPECT_EQ(MatchScore("青灯", "青灯归途", ""), 80);
  EXPECT_EQ(MatchScore("归途", "青灯归途", ""), 60);
  EXPECT_EQ(MatchScore("秦星野", "青灯归途", "秦星野"), 40);
  EXPECT_EQ(MatchScore("白鹭", "青灯归途", "秦星野"), 0);
  EXPECT_EQ(MatchScore("", "青灯归途", ""), 0);
}

struct LineCase {
  // Used only as the suffix of the test's name, so it must be unique and hold only letters, digits
  // or underscores. ReadBookLine never gets it.
  const char* site;
  const char* line;  // UTF-8; stored in GBK
  const char* name;
  const char* author;
  const char* latest;
};

class BookLines : public ::testing::TestWithParam<LineCase> {};

// The line goes in as GBK and the fields are compared with UTF-8 literals, so ReadBookLine also
// converts. It is told no site and has to recognise the layout from the line itself.
TEST_P(BookLines, NameAuthorAndLatest) {
  const LineCase& c = GetParam();
  const FoundBook b = ReadBookLine(Utf8ToGbk(c.line));
  EXPECT_EQ(b.name, c.name);
  EXPECT_EQ(b.author, c.author);
  EXPECT_EQ(b.latest, c.latest);
}

// The layouts pull against each other: 【】 holds the author in the Yanqing line, but first the
// state 已完成 in the Feiku line, where the label 作者 decides. Likewise 『』 is a genre in one and the
// name in the other. Without 《》, the text before the TAB is the name and the rest is not taken for
// an author.
INSTANTIATE_TEST_SUITE_P(
    EverySite, BookLines,
    ::testing::Values(
        LineCase{"Duowan", "《青灯归途》 作者：秦星野", "青灯归途", "秦星野", ""},
        LineCase{"Yuedu", "《明月行记》", "明月行记", "", ""},
        LineCase{"Yanqing", "《重返远帆传奇》\t\t\t【程晚舟】\t\t\t『古代言情』\t\t\t7.7万\t\t\t\t♂63151\t\t\t♀2008-08-21",
                 "重返远帆传奇", "程晚舟", ""},
        LineCase{"Feiku",
                 "状态:【已完成】更新时间：【2008-05-07】书名：『遇见旧梦少年』作者：【陆星野】最新：【第一百八十二章　月下行舟】",
                 "遇见旧梦少年", "陆星野", "第一百八十二章　月下行舟"},
        LineCase{"RuleSite", "《长街行记》江若水", "长街行记", "江若水", ""},
        LineCase{"NoFrame", "长街行记\t江若水", "长街行记", "", ""}),
    [](const auto& info) { return std::string(info.param.site); });

// The four strings of an entry are name, author, address and latest chapter, in the order of
// FoundBook's fields.
std::vector<FoundBook> Books(std::initializer_list<std::array<const char*, 4>> list) {
  std::vector<FoundBook> out;
  for (const auto& b : list) out.push_back({b[0], b[1], b[2], b[3]});
  return out;
}

TEST(FindMerge, OneRowPerBookWithItsSources) {
  FindMerge merge("青灯");
  // The number AddSource returns identifies the source in Answer and Fail, and is also its index
  // in Sources().
  const int a = merge.AddSource("墨香书院"), b = merge.AddSource("听雨文库"), c = merge.AddSource("小说阅读网");
  EXPECT_FALSE(merge.Done());
  merge.Answer(a, Books({{"青灯归途", "秦星野", "/m/1/", "第十章"}, {"白鹭", "秦星野", "/m/2/", ""}}), 120);
  // The space in 青灯 归途 folds away and the author agrees, so this joins the first source's row. 青灯
  // by 林听澜 starts a second one.
  merge.Answer(b, Books({{"青灯 归途", "秦星野", "/t/9/", "第十一章"}, {"青灯", "林听澜", "/t/3/", ""}}), 300);
  // No author: it joins the one row of its name.
  merge.Answer(c, Books({{"《青灯归途》", "", "20001", ""}}), 50);
  EXPECT_TRUE(merge.Done());
  const std::vector<FindRow> rows = merge.Rows();
  // Four matching books give two rows, since three of them are 青灯归途. The assertion stops the test
  // before the indexing below could run past the end.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, "青灯");  // the exact name first
  EXPECT_EQ(rows[0].score, 100);
  EXPECT_EQ(rows[1].name, "青灯归途");
  ASSERT_EQ(rows[1].sources.size(), 3u);
  EXPECT_EQ(rows[1].sources[0].source, a);
  EXPECT_EQ(rows[1].sources[1].address, "/t/9/");
  EXPECT_EQ(rows[1].sources[1].latest, "第十一章");
  EXPECT_EQ(rows[1].sources[2].source, c);
  EXPECT_EQ(merge.Sources()[a].found, 1);  // 白鹭 does not match
  EXPECT_EQ(merge.Sources()[b].answerMs, 300);
}

// The authors differ in script as well, 顧長風 against 顾长风, so name and author must both be folded
// before they are compared.
TEST(FindMerge, TraditionalAndSimplifiedNamesMakeOneRow) {
  FindMerge merge("青灯");
  const int a = merge.AddSource("墨香书院"), b = merge.AddSource("听雨文库");
  merge.Answer(a, Books({{"青灯归途", "顧長風", "/m/1/", ""}}), 1);
  merge.Answer(b, Books({{"青燈歸途", "顾长风", "/t/1/", ""}}), 1);
  const std::vector<FindRow> rows = merge.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].sources.size(), 2u);
}

TEST(FindMerge, SameNameOtherAuthorIsAnotherBook) {
  FindMerge merge("青灯");
  const int a = merge.AddSource("甲"), b = merge.AddSource("乙");
  merge.Answer(a, Books({{"青灯", "秦星野", "/a/", ""}, {"青灯", "林听澜", "/b/", ""}}), 1);
  // Two rows of that name: a source without an author can't tell which; it makes a row of its own.
  merge.Answer(b, Books({{"青灯", "", "/c/", ""}}), 1);
  // One row for each of the two authors and one for the book without an author.
  EXPECT_EQ(merge.Rows().size(), 3u);
}

TEST(FindMerge, AFailedSourceHoldsNobodyBack) {
  FindMerge merge("青灯");
  const int a = merge.AddSource("甲"), b = merge.AddSource("乙"), c = merge.AddSource("丙");
  merge.Fail(a, "timed out", FindSource::State::TimedOut);
  merge.Answer(b, Books({{"青灯", "秦星野", "/a/", ""}}), 1);
  // Two of three sources have ended, one by failing, and the rows found so far can already be
  // read.
  EXPECT_FALSE(merge.Done());
  EXPECT_EQ(merge.Rows().size(), 1u);
  // A failure counts as an ending just as an answer does, so this last one completes the search.
  merge.Fail(c, "HTTP 500");
  EXPECT_TRUE(merge.Done());
  EXPECT_EQ(merge.Sources()[a].state, FindSource::State::TimedOut);
  EXPECT_EQ(merge.Sources()[c].error, "HTTP 500");
}

TEST(StoredBooks, FindsTheLinesThatHoldTheQueryWithTheirAddresses) {
  test::TempDir dir;
  const std::string appDir = dir.gbk();
  const Site& site = *SiteByCode(1);
  ASSERT_TRUE(EnsureFolder(SiteFolder(appDir, site)));
  ASSERT_TRUE(SaveCategoryFiles(appDir, site, {{Gbk("全部"), Gbk("连载")}, {"a", "b"}}));
  ASSERT_TRUE(SaveBookFiles(appDir, site, Gbk("全部"),
                            {{Gbk("《青灯归途》 作者：秦星野"), Gbk("《白鹭》 作者：青灯客"), Gbk("《长街》 作者：某")},
                             {"book/1/", "book/2/", "book/3/"}}));
  // The same book in a second category, and a line whose bytes only look like the query across two characters.
  ASSERT_TRUE(SaveBookFiles(appDir, site, Gbk("连载"),
                            {{Gbk("《青灯归途》 作者：秦星野"), Gbk("《山河》 作者：甲"),
                              Gbk("《") + "\xB0\xC7\xE0\xB5\xC6\xA1" + Gbk("》 作者：乙")},
                             {"book/1/", "book/9/", "book/10/"}}));
  // 青灯 is C7 E0 B5 C6 in GBK. The odd line holds B0 C7, E0 B5, C6 A1, so those four bytes occur in
  // it but begin in the middle of a character, and a plain byte search would report it. 青灯归途
  // stands in both categories under book/1/ and must come back once, while 白鹭 is found through its
  // author 青灯客.
  const std::vector<FoundBook> found = SearchStoredBooks(appDir, site, "青灯");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "青灯归途");
  EXPECT_EQ(found[0].address, "book/1/");
  EXPECT_EQ(found[1].name, "白鹭");
  EXPECT_EQ(found[1].author, "青灯客");
  EXPECT_EQ(found[1].address, "book/2/");
  EXPECT_TRUE(SearchStoredBooks(appDir, site, "不在").empty());
  // Either script finds the other's lines.
  ASSERT_TRUE(SaveBookFiles(appDir, site, Gbk("全部"),
                            {{Gbk("《青燈歸途》 作者：秦星野"), Gbk("《白鹭》 作者：青灯客")}, {"book/1/", "book/2/"}}));
  // This replaces the category's earlier lines, which still held the Simplified 青灯归途. Only the
  // Traditional line is left for that book, so finding it proves the folding.
  ASSERT_TRUE(SaveBookFiles(appDir, site, Gbk("连载"), {{Gbk("《山河》 作者：甲")}, {"book/9/"}}));
  const std::vector<FoundBook> either = SearchStoredBooks(appDir, site, "青灯");
  ASSERT_EQ(either.size(), 2u);
  EXPECT_EQ(either[0].name, "青燈歸途");
  EXPECT_EQ(either[1].name, "白鹭");
  // The other direction: the Traditional query must also reach 白鹭, whose author is stored in
  // Simplified script.
  const std::vector<FoundBook> back = SearchStoredBooks(appDir, site, "青燈");
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].address, "book/2/");
  // An empty query finds nothing, rather than every stored line.
  EXPECT_TRUE(SearchStoredBooks(appDir, site, "").empty());
  EXPECT_TRUE(SearchStoredBooks(appDir, site, "😀").empty());  // GBK cannot write it
  test::TempDir empty;
  // A site with no stored lists gives an empty result.
  EXPECT_TRUE(SearchStoredBooks(empty.gbk(), site, "青灯").empty());
}

}  // namespace
}  // namespace qb
