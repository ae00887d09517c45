// Every site's driver: which harvests it has and the ways in which it differs
// from the others, one row per site.
#include "harvest/site_driver.h"

#include <gtest/gtest.h>

#include "base/gbk.h"
#include "base/sites.h"
#include "harvest/booklist.h"
#include "harvest/search.h"

namespace qb {
namespace {

struct DriverCase {
  const char* name;  // the test's name
  int code;
  const char* site;  // display name (UTF-8)
  bool categoryPage;
  bool serialSearch;
  bool sendsUtf8;
  bool wholeListInBlocks;
  bool replacesList;
  bool reloadsAfterCancel;
  bool introKeyFlattensSlashes;
  bool introLinesSpaced;
  const char* line;      // a catalogue line of the site
  const char* bookName;  // the name it opens under
};

void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

class SiteDriverTest : public ::testing::TestWithParam<DriverCase> {};

TEST_P(SiteDriverTest, HasItsHarvestsAndFlags) {
  const DriverCase& c = GetParam();
  const Site* site = SiteByCode(c.code);
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(GbkToUtf8(site->name), c.site);
  ASSERT_NE(site->driver, nullptr);
  const SiteDriver& d = *site->driver;
  EXPECT_NE(d.books.page, nullptr);
  EXPECT_NE(d.contents.cut, nullptr);
  EXPECT_NE(d.intro.cut, nullptr);
  EXPECT_NE(d.bookNameFromLine, nullptr);
  EXPECT_EQ(d.categories.cut != nullptr, c.categoryPage);
  EXPECT_EQ(d.search.cut != nullptr, c.serialSearch);
  EXPECT_EQ(d.sendsUtf8, c.sendsUtf8);
  EXPECT_EQ(d.wholeListInBlocks, c.wholeListInBlocks);
  EXPECT_EQ(d.replacesList, c.replacesList);
  EXPECT_EQ(d.reloadsAfterCancel, c.reloadsAfterCancel);
  EXPECT_EQ(d.introKeyFlattensSlashes, c.introKeyFlattensSlashes);
  EXPECT_EQ(d.introLinesSpaced, c.introLinesSpaced);
  // A site whose list is one whole list keeps no category addresses.
  EXPECT_EQ(site->categoryAddressFile, !c.wholeListInBlocks);
  EXPECT_EQ(GbkToUtf8(BookNameFromLine(*site, Gbk(c.line))), c.bookName);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, SiteDriverTest,
    ::testing::Values(DriverCase{"Duowan", 1, "多玩", true, true, true, false, false, true, true, true,
                                 "《星辰变》我吃西红柿", "星辰变"},
                      DriverCase{"Yuedu", 2, "小说阅读网", true, false, false, false, false, true, false, true,
                                 "《诛仙》", "诛仙"},
                      DriverCase{"Yanqing", 3, "言情小说吧", false, false, false, true, true, true, false, false,
                                 "《佳期如梦》\t\t\t【匪我思存】", "佳期如梦"},
                      DriverCase{"Feiku", 4, "飞库", true, false, false, false, true, false, true, true,
                                 "状态:【完结】更新时间：【2008-1-1】书名：『鬼吹灯』作者：【天下霸唱】", "鬼吹灯"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SiteDriver, TheWatchListSearchesTheOneSiteWithASearch) {
  const Site* site = SerialSearchSite();
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(GbkToUtf8(site->name), "多玩");
}

// Most sites open a book under the text between the title marks, or the whole
// line when it has none.
// Entries and places name their site by its display name: a name of the
// table stands for its site, a name the table lacks only for itself.
TEST(SiteDriver, SameSiteGoesThroughTheTable) {
  const std::string duowan = SiteByCode(1)->name;
  EXPECT_TRUE(SameSite(duowan, duowan));
  EXPECT_FALSE(SameSite(duowan, SiteByCode(2)->name));
  EXPECT_FALSE(SameSite(duowan, Gbk("松风文库")));
  EXPECT_TRUE(SameSite(Gbk("松风文库"), Gbk("松风文库")));
  EXPECT_FALSE(SameSite(Gbk("松风文库"), Gbk("竹林书屋")));
}

TEST(SiteDriver, TitleMarkRule) {
  EXPECT_EQ(GbkToUtf8(BookNameInTitleMarks(Gbk("连载《凡人》第二部"))), "凡人");
  EXPECT_EQ(GbkToUtf8(BookNameInTitleMarks(Gbk("无书名号"))), "无书名号");
  EXPECT_EQ(GbkToUtf8(BookNameInTitleMarks(Gbk("》反《"))), "");
}

// Found by fuzz_catalogue: the marks were searched as bytes, and the trail
// byte A1 of 啊 (B0 A1) with the lead byte of the next character makes the
// bytes of 《 (多: B6), 》 (法: B7), 『 (浩: BA) or 』 (换: BB), so the name
// began or ended inside a character.
struct NameCase {
  const char* name;
  int code;
  const char* line;      // UTF-8
  const char* bookName;  // UTF-8
};

class BookNameAsCharactersTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(BookNameAsCharactersTest, MarksAreNeverHalvesOfTwoCharacters) {
  const NameCase& c = GetParam();
  EXPECT_EQ(GbkToUtf8(BookNameFromLine(*SiteByCode(c.code), Gbk(c.line))), c.bookName);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BookNameAsCharactersTest,
    ::testing::Values(NameCase{"OpeningMarkInsideTwoCharacters", 1, "啊多《星辰变》", "星辰变"},
                      NameCase{"ClosingMarkInsideTwoCharacters", 2, "《星辰啊法变》续", "星辰啊法变"},
                      NameCase{"OnlyAClosingMarkInsideTwoCharactersIsNone", 1, "啊法无书名号", "啊法无书名号"},
                      NameCase{"YanqingClosingMarkInsideTwoCharacters", 3, "《佳期啊法如梦》\t【匪我思存】",
                               "佳期啊法如梦"},
                      NameCase{"FeikuOpeningMarkInTheStatus", 4, "状态:【啊浩】更新时间：【2008-1-1】书名：『鬼吹灯』",
                               "鬼吹灯"},
                      NameCase{"FeikuClosingMarkInsideTheName", 4, "书名：『鬼啊换灯』作者：【甲】", "鬼啊换灯"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb
