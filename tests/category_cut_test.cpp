// The category cutters of 多玩, 小说阅读网 and 飞库 and the addresses
// of the category pages, on small hand-written pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "harvest/duowan.h"
#include "harvest/feiku.h"
#include "harvest/yuedu.h"
#include "support/page_shapes.h"

namespace qb {
namespace {

// The cutters search from offset 100 on; "@PAD@" in a page stands for a page
// head longer than that, so a marker written after it counts.
constexpr std::string_view kPad = "@PAD@";
const std::string kHead =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
    "<title>categories</title></head><body class=\"page\">\r\n";

// The GBK page for a UTF-8 row text, the sites' markers put in (WithShapes).
std::string Page(std::string_view utf8) {
  std::string text = test::WithShapes(std::string(utf8));
  for (size_t at; (at = text.find(kPad)) != std::string::npos;) text.replace(at, kPad.size(), kHead);
  return Gbk(text);
}

Lines GbkLines(const std::vector<std::string>& utf8) {
  Lines lines;
  for (const auto& line : utf8) lines.push_back(Gbk(line));
  return lines;
}

TEST(CategoryCutTest, PageHeadReachesPastTheFirstHundredBytes) { ASSERT_GT(kHead.size(), 100u); }

struct CategoryCase {
  const char* name;
  const char* page;                    // UTF-8, see Page()
  std::vector<std::string> names;      // UTF-8
  std::vector<std::string> addresses;  // UTF-8
};

void PrintTo(const CategoryCase& c, std::ostream* os) { *os << c.name; }

std::string RowName(const ::testing::TestParamInfo<CategoryCase>& info) { return info.param.name; }

constexpr std::string_view kDuowan = "http://d.example";
constexpr std::string_view kYuedu = "http://y.example";

// ---- 多玩 ----

class DuowanCategoriesTest : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(DuowanCategoriesTest, Cuts) {
  ListPair categories;
  CutDuowanCategories(Page(GetParam().page), kDuowan, categories);
  EXPECT_EQ(categories.names, GbkLines(GetParam().names));
  EXPECT_EQ(categories.addresses, GbkLines(GetParam().addresses));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DuowanCategoriesTest,
    ::testing::Values(
        CategoryCase{
            "ListItemsUpToTheListEnd",
            "<ul><li><a href=\"home.html\">首页<span></span></a></li></ul>@PAD@<h2>@duowan.kCategoriesHeading@</h2><ul>"
            "<li><a href=\"xuanhuan_1.html\">玄幻<span>(12)</span></a></li>"
            "<li><a href=\"wuxia_1.html\">武侠 仙侠<span>(7)</span></a></li></ul>"
            "<ul><li><a href=\"other_1.html\">其他<span>(1)</span></a></li></ul>",
            {"玄幻", "武侠 仙侠"},
            {"http://d.example/include/finish/xuanhuan_1.html", "http://d.example/include/finish/wuxia_1.html"}},
        // The name runs to "<span>", as the page gives it: nothing is removed.
        CategoryCase{"NameNotCleaned",
                     "@PAD@@duowan.kCategoriesHeading@<ul><li><a href=\"a_1.html\"> <b>甲</b> <span></a></li></ul>",
                     {" <b>甲</b> "},
                     {"http://d.example/include/finish/a_1.html"}},
        CategoryCase{"NoListEnd",
                     "@PAD@@duowan.kCategoriesHeading@<ul><li><a href=\"a_1.html\">甲<span>(1)</span></a></li>",
                     {},
                     {}},
        // An entry that cannot be cut whole ends the list and is not added.
        CategoryCase{"EntryWithoutSpanEndsTheList",
                     "@PAD@@duowan.kCategoriesHeading@<ul><li><a href=\"a_1.html\">甲<span>(1)</span></a></li>"
                     "<li><a href=\"b_1.html\">乙</a></li></ul>",
                     {"甲"},
                     {"http://d.example/include/finish/a_1.html"}},
        CategoryCase{"EntryWithoutClosingQuote",
                     "@PAD@@duowan.kCategoriesHeading@<ul><li><a href=\"a_1.html>甲</a></li></ul>",
                     {},
                     {}},
        CategoryCase{"NoEntries", "@PAD@@duowan.kCategoriesHeading@<ul></ul>", {}, {}},
        CategoryCase{"EmptyPage", "", {}, {}}),
    RowName);

TEST(DuowanCategoriesAppendTest, AppendsAfterWhatIsThere) {
  ListPair categories{{Gbk("所有分类")}, {"http://d.example/include/finish/all_1.html"}};
  CutDuowanCategories(
      Page("@PAD@@duowan.kCategoriesHeading@<ul><li><a href=\"a_1.html\">甲<span></span></a></li></ul>"), kDuowan,
      categories);
  EXPECT_EQ(categories.names, GbkLines({"所有分类", "甲"}));
  EXPECT_EQ(categories.addresses,
            (Lines{"http://d.example/include/finish/all_1.html", "http://d.example/include/finish/a_1.html"}));
}

// ---- 小说阅读网 ----

// Ten plain links and the one in "<strong>".
std::string YueduCategoryPage() {
  std::string page = "@PAD@<h3>@yuedu.kCategoriesHeading@</h3>";
  const char* names[] = {"玄幻", "奇幻", "武侠", "仙侠", "都市", "言情", "历史", "军事", "游戏", "科幻"};
  for (int i = 0; i < 10; ++i) page += "<a href=\"/ch/all/" + std::to_string(i + 1) + ".html\">" + names[i] + "</a> ";
  page += "<a href=\"/ch/all/all.html\"><strong>全部作品</strong></a><a href=\"/ch/all/99.html\">不算</a>";
  return page;
}

TEST(YueduCategoriesTest, ElevenCategoriesTheLastInStrong) {
  ListPair categories;
  CutYueduCategories(Page(YueduCategoryPage()), kYuedu, categories);
  EXPECT_EQ(categories.names,
            GbkLines({"玄幻", "奇幻", "武侠", "仙侠", "都市", "言情", "历史", "军事", "游戏", "科幻", "全部作品"}));
  ASSERT_EQ(categories.addresses.size(), 11u);
  EXPECT_EQ(categories.addresses[0], "http://y.example/ch/all/1.html");
  EXPECT_EQ(categories.addresses[9], "http://y.example/ch/all/10.html");
  EXPECT_EQ(categories.addresses[10], "http://y.example/ch/all/all.html");
}

// The site always has its eleven: the cuts are made however the page reads.
TEST(YueduCategoriesTest, AlwaysEleven) {
  for (const char* page : {"", "@PAD@@yuedu.kCategoriesHeading@<a href=\"/ch/all/1.html\">玄幻</a>", "@PAD@没有分类"}) {
    SCOPED_TRACE(page);
    ListPair categories;
    CutYueduCategories(Page(page), kYuedu, categories);
    EXPECT_EQ(categories.names.size(), 11u);
    EXPECT_EQ(categories.addresses.size(), 11u);
  }
  ListPair categories;
  CutYueduCategories("", kYuedu, categories);
  EXPECT_EQ(categories.names, Lines(11));
  EXPECT_EQ(categories.addresses, Lines(11, std::string(kYuedu)));
}

TEST(YueduCategoriesTest, HeadingInTheFirstHundredBytesIsSkipped) {
  // The first links stand before the real heading and are not taken.
  const std::string page = "@yuedu.kCategoriesHeading@<a href=\"/early.html\">早</a>" + YueduCategoryPage();
  ListPair categories;
  CutYueduCategories(Page(page), kYuedu, categories);
  ASSERT_EQ(categories.names.size(), 11u);
  EXPECT_EQ(categories.names[0], Gbk("玄幻"));
  EXPECT_EQ(categories.names[10], Gbk("全部作品"));
}

// ---- 飞库 ----

class FeikuCategoriesTest : public ::testing::TestWithParam<CategoryCase> {};

TEST_P(FeikuCategoriesTest, Cuts) {
  ListPair categories;
  CutFeikuCategories(Page(GetParam().page), categories);
  EXPECT_EQ(categories.names, GbkLines(GetParam().names));
  EXPECT_EQ(categories.addresses, GbkLines(GetParam().addresses));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, FeikuCategoriesTest,
    ::testing::Values(
        CategoryCase{"ThreeGroupsTwoLinksAnEntry",
                     "<ul><li><a href=\"/Book/LN/99.html\">不算</a></li></ul>@PAD@<div @feiku.kCategories@>"
                     "<ul><li><a href=\"/Book/LN/12.html\">玄幻</a> <a href=\"/Book/LN/13.html\">武侠</a></li>"
                     "<li><a href=\"/Book/LN/14.html\">都市</a><a href=\"/Book/LN/15.html\">言情</a></li></ul>"
                     "<ul><li><a href=\"/Book/LN/21.html\">名著</a><a href=\"/Book/LN/22.html\">散文</a></li></ul>"
                     "<ul><li><a href=\"/Book/LN/31.html\">科普</a><a href=\"/Book/LN/32.html\">养生</a></li></ul>"
                     "<ul><li><a href=\"/Book/LN/41.html\">第四组</a><a href=\"/Book/LN/42.html\">不算</a></li></ul>",
                     {"网络原创-玄幻", "网络原创-武侠", "网络原创-都市", "网络原创-言情", "经典文学-名著",
                      "经典文学-散文", "生活科教-科普", "生活科教-养生"},
                     {"12", "13", "14", "15", "21", "22", "31", "32"}},
        // "/Book/LN/12.html" gives "12"; a leading "/" of the cut is dropped.
        CategoryCase{
            "LeadingSlashDropped",
            "@PAD@@feiku.kCategories@<ul><li><a href=\"/Book/LN//12.html\">甲</a><a href=\"/Book/LN/x/13.html\">乙</a>"
            "</li></ul><ul></ul><ul></ul>",
            {"网络原创-甲", "网络原创-乙"},
            {"12", "x/13"}},
        // A group's last entry with one link: its second cut reaches into the
        // next group, which it does not join; the next group takes its own links.
        CategoryCase{"LinkPastTheGroupEndNotAdded",
                     "@PAD@@feiku.kCategories@<ul><li><a href=\"/Book/LN/12.html\">甲</a></li></ul>"
                     "<ul><li><a href=\"/Book/LN/21.html\">乙</a><a href=\"/Book/LN/22.html\">丙</a></li></ul>"
                     "<ul><li><a href=\"/Book/LN/31.html\">丁</a></li></ul>",
                     {"网络原创-甲", "经典文学-乙", "经典文学-丙", "生活科教-丁"},
                     {"12", "21", "22", "31"}},
        // The last group's single link ends it: no further link to cut.
        CategoryCase{"LastGroupEndsAtASingleLink",
                     "@PAD@@feiku.kCategories@<ul></ul><ul></ul><ul><li><a href=\"/Book/LN/31.html\">丁</a>"
                     "<a href=\"/Book/LN/32.html\">戊</a></li><li><a href=\"/Book/LN/33.html\">己</a></li></ul>",
                     {"生活科教-丁", "生活科教-戊", "生活科教-己"},
                     {"31", "32", "33"}},
        // A link whose name cannot be cut is not added.
        CategoryCase{"NameWithoutEndNotAdded",
                     "@PAD@@feiku.kCategories@<ul></ul><ul></ul><ul><li><a href=\"/Book/LN/31.html\">丁</a>"
                     "<a href=\"/Book/LN/32.html\">戊</li></ul>",
                     {"生活科教-丁"},
                     {"31"}},
        CategoryCase{"NoListEnds", "@PAD@@feiku.kCategories@<ul><li><a href=\"/Book/LN/12.html\">甲</a></li>", {}, {}},
        // Without its region the page gives no categories: the lists after the
        // first "</ul>" are not taken for the later groups.
        CategoryCase{"NoSub2RegionGivesNone",
                     "<ul><li><a href=\"/Book/LN/99.html\">不算</a></li></ul>@PAD@"
                     "<ul><li><a href=\"/Book/LN/12.html\">玄幻</a><a href=\"/Book/LN/13.html\">武侠</a></li></ul>"
                     "<ul><li><a href=\"/Book/LN/21.html\">名著</a><a href=\"/Book/LN/22.html\">散文</a></li></ul>",
                     {},
                     {}},
        // A group without its "</ul>" ends the list: the next group does not
        // start over at the page start.
        CategoryCase{
            "GroupWithoutItsEndEndsTheList",
            "<ul><li><a href=\"/Book/LN/99.html\">不算</a><a href=\"/Book/LN/98.html\">不算</a></li></ul>"
            "@PAD@@feiku.kCategories@<ul><li><a href=\"/Book/LN/12.html\">甲</a><a href=\"/Book/LN/13.html\">乙</a>"
            "</li></ul><ul><li><a href=\"/Book/LN/21.html\">丙</a><a href=\"/Book/LN/22.html\">丁</a></li>",
            {"网络原创-甲", "网络原创-乙"},
            {"12", "13"}},
        CategoryCase{"EmptyPage", "", {}, {}}),
    RowName);

// ---- Addresses ----

TEST(CategoryUrlTest, Builds) {
  Settings settings;
  settings.site1Base = "http://s1.example";
  settings.site2Base = "http://s2.example";
  settings.site4Base = "http://s4.example";
  EXPECT_EQ(DuowanCategoriesUrl(settings), "http://s1.example/include/finish/all_1.html");
  EXPECT_EQ(YueduCategoriesUrl(settings), "http://s2.example/ch/all/all.html");
  EXPECT_EQ(FeikuCategoriesUrl(settings), "http://s4.example/Book/ShowBookOver.aspx");
}

}  // namespace
}  // namespace qb
