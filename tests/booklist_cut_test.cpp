// The book-list page cutters of the four sites, on small hand-written pages.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/settings.h"
#include "harvest/duowan.h"
#include "harvest/feiku.h"
#include "harvest/yanqing.h"
#include "harvest/yuedu.h"
#include "support/page_shapes.h"

namespace qb {
namespace {

// Past the 100 bytes that a first search skips.
const std::string kHead = "<html><head>" + std::string(100, ' ') + "</head><body>";

// Turns expected text written as UTF-8 literals into GBK, the encoding the test pages are in when
// they reach the cutters, so that results compare byte for byte. Expected addresses are plain
// ASCII, the same bytes in both encodings, and are written without it.
Lines G(std::initializer_list<const char*> utf8) {
  Lines out;
  for (const char* s : utf8) out.push_back(Gbk(s));
  return out;
}

// One row of the address table. The four page-address functions take different arguments, so a row
// holds a lambda that fixes them and leaves the settings open.
struct UrlCase {
  const char* name;
  // A plain function pointer: the lambdas given here must capture nothing, or they no longer
  // convert to it.
  std::string (*make)(const Settings&);
  const char* url;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of its
// type. Without it a failing case would be shown as the raw bytes of the struct instead of its
// name.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class BookListUrlTest : public ::testing::TestWithParam<UrlCase> {};

// The three bases name different hosts, so a function that took another site's base would give a
// wrong address. The 多玩 function takes no settings and works from the given address alone, so no
// base is set for it here.
TEST_P(BookListUrlTest, PageAddress) {
  Settings s;
  s.site2Base = "http://y.example";
  s.site3Base = "http://q.example";
  s.site4Base = "http://f.example";
  EXPECT_EQ(GetParam().make(s), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, BookListUrlTest,
    ::testing::Values(
        UrlCase{"DuowanFirstOneDot", [](const Settings&) { return DuowanBookListPageUrl("http://d/f/x_1.html", 12); },
                "http://d/f/x_12.html"},
        // The prefix ends at the first "1." wherever it stands.
        UrlCase{"DuowanEarlyOneDot", [](const Settings&) { return DuowanBookListPageUrl("http://d1.e/all_1.html", 2); },
                "http://d2.html"},
        UrlCase{"DuowanNoOneDot", [](const Settings&) { return DuowanBookListPageUrl("http://d/all.html", 3); },
                "3.html"},
        UrlCase{"YueduPageOne", [](const Settings& s) { return YueduBookListPageUrl(s, "http://y/ch/all/7.html", 1); },
                "http://y/ch/all/7.html"},
        UrlCase{"YueduPageTwo", [](const Settings& s) { return YueduBookListPageUrl(s, "http://y/ch/all/7.html", 2); },
                "http://y.example/ch/all/7/2.html"},
        UrlCase{"Yanqing", [](const Settings& s) { return YanqingBookListPageUrl(s, 4); },
                "http://q.example/list.php?page=4"},
        UrlCase{"Feiku", [](const Settings& s) { return FeikuBookListPageUrl(s, "23", 5); },
                "http://f.example/Book/ShowBookList.aspx?nclassid=23&page=5"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- 多玩

struct DuowanCase {
  const char* name;
  std::string body;  // UTF-8, after the head
  // Expected names in GBK and page order. This site's link text is kept as it stands, so 《甲》 keeps
  // its marks and 乙 gets none.
  Lines names;
  // Runs parallel to names: a book whose address cannot be cut holds an empty string here, so
  // later books keep their index.
  Lines addresses;
  // Empty when no page number can be read from the pager, which is not the same as page 0.
  std::optional<int> next;
};
void PrintTo(const DuowanCase& c, std::ostream* os) { *os << c.name; }

// A pager whose next page is 3, the number standing between "_" and "." of the link. The marks
// between @ signs go through test::WithShapes together with the rest of the body.
const std::string kDwNext = "@duowan.kPagerCell@<a href=\"all_3.html\">@duowan.kNextPage@</a>";
// The target is the whole href, not just a book's part of it, so that a case can give a foreign
// host or a target too short to cut.
std::string DwEntry(const std::string& target, const std::string& line) {
  return "<li><a href=\"" + target + "\" target=_blank>" + line + "</a></li>";
}

class DuowanBookListCutTest : public ::testing::TestWithParam<DuowanCase> {};

TEST_P(DuowanBookListCutTest, Cuts) {
  const DuowanCase& c = GetParam();
  const DuowanBookListPage cut = CutDuowanBookListPage(kHead + Gbk(test::WithShapes(c.body)), "http://d.example");
  EXPECT_EQ(cut.books.names, c.names);
  EXPECT_EQ(cut.books.addresses, c.addresses);
  EXPECT_EQ(cut.nextPage, c.next);
}

// The three bad pagers cover a link with no number, a number without "_" before it, and a letter
// between "_" and the digits; in each the next page must be empty, not a guess from the digits
// found. HalfEntry has no pager at all, so its next page is empty too.
INSTANTIATE_TEST_SUITE_P(
    Pages, DuowanBookListCutTest,
    ::testing::Values(
        DuowanCase{"TwoBooks",
                   "<div class=@duowan.kBookList@>" + DwEntry("http://d.example/a/1/index.html", "《甲》") +
                       DwEntry("http://d.example/b/2/index.html", "乙") + "</div>" + kDwNext,
                   G({"《甲》", "乙"}),
                   {"a/1/", "b/2/"},
                   3},
        // The base is dropped by its length, not compared; a target too short gives no address.
        DuowanCase{"AddressByCount",
                   "@duowan.kBookList@" + DwEntry("http://X.example/zz/index.html", "a") + DwEntry("short", "b") + kDwNext,
                   G({"a", "b"}),
                   {"zz/", ""},
                   3},
        // Entries before "booklist" are not the list.
        DuowanCase{"BeforeBooklist",
                   DwEntry("http://d.example/x/index.html", "x") + "@duowan.kBookList@" +
                       DwEntry("http://d.example/y/index.html", "y") + kDwNext,
                   G({"y"}),
                   {"y/"},
                   3},
        // An entry whose text has no end ends the list; the half entry is not added.
        DuowanCase{"HalfEntry",
                   "@duowan.kBookList@" + DwEntry("http://d.example/y/index.html", "y") +
                       "<li><a href=\"http://d.example/z/index.html\" target=_blank>z",
                   G({"y"}),
                   {"y/"},
                   std::nullopt},
        DuowanCase{
            "PagerWithoutNumber", "@duowan.kBookList@@duowan.kPagerCell@<a href=\"next.html\">@duowan.kNextPage@</a>", {}, {}, std::nullopt},
        DuowanCase{"PagerWithoutUnderscore",
                   "@duowan.kBookList@@duowan.kPagerCell@<a href=\"p3.html\">@duowan.kNextPage@</a>",
                   {},
                   {},
                   std::nullopt},
        DuowanCase{
            "PagerNotDecimal", "@duowan.kBookList@@duowan.kPagerCell@<a href=\"all_x3.html\">@duowan.kNextPage@</a>", {}, {}, std::nullopt},
        DuowanCase{"NoPager", "@duowan.kBookList@", {}, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- 小说阅读网

struct YueduCase {
  const char* name;
  std::string body;  // UTF-8, after the head
  // The cutter puts 《》 around this site's names: 甲 on the page is expected as 《甲》.
  Lines names;
  // The bare book number, "11" from "/novel/11.html", not a path.
  Lines addresses;
  // As long as names, with an empty string for a book whose introduction is empty or cannot be
  // cut.
  Lines intros;
  // Three outcomes are kept apart: a count; 0 when the list is there but no pager is recognised;
  // empty when there is no list, or when "..." is there but no number can be read after it.
  std::optional<int> pages;
};
void PrintTo(const YueduCase& c, std::ostream* os) { *os << c.name; }

// The introduction stands directly between "</h2>" and its end mark, so an empty one leaves
// nothing between the two. The name is the text inside "<b>".
std::string YdEntry(const char* number, const char* name, const char* intro) {
  return std::string("<li><h2><a href=\"/novel/") + number + ".html\" target=_blank><b>" + name + "</b></a></h2>" +
         intro + "@yuedu.kBookIntroEnd@</div></li>";
}

class YueduBookListCutTest : public ::testing::TestWithParam<YueduCase> {};

TEST_P(YueduBookListCutTest, Cuts) {
  const YueduCase& c = GetParam();
  const YueduBookListPage cut = CutYueduBookListPage(kHead + Gbk(test::WithShapes(c.body)));
  EXPECT_EQ(cut.books.names, c.names);
  EXPECT_EQ(cut.books.addresses, c.addresses);
  EXPECT_EQ(cut.intros, c.intros);
  EXPECT_EQ(cut.pageCount, c.pages);
}

// In CountedPager the link "2" starts 14 bytes after the start of "</ul>" and is counted, as are
// "3" and the next-page link, which makes 3; the "9" beyond is not. In CountedPagerSkipsFirstBytes
// the first link starts 5 bytes after it and is passed over, which leaves 1. In NumberPastList the
// search from "novel/" finds its ".html" only in the link behind "</ul>", so the cut is refused. A
// name without an end drops its book, whereas an introduction without an end keeps it.
INSTANTIATE_TEST_SUITE_P(
    Pages, YueduBookListCutTest,
    ::testing::Values(
        YueduCase{"DotsPager",
                  "<ul>" + YdEntry("11", "甲", "简介") + YdEntry("12", "乙", "") +
                      "</ul><a href=\"1\">1</a> ... <a href=\"/ch/all/7/42.html\">42</a>",
                  G({"《甲》", "《乙》"}),
                  {"11", "12"},
                  G({"简介", ""}),
                  42},
        YueduCase{"DotsPagerNotANumber",
                  "<ul>" + YdEntry("11", "甲", "") + "</ul> ... <a href=\"x\">末页</a>",
                  G({"《甲》"}),
                  {"11"},
                  {""},
                  std::nullopt},
        // Without "...": the links between "</ul>" and "下1页</a>", that link itself too.
        YueduCase{"CountedPager",
                  "<ul>" + YdEntry("11", "甲", "") +
                      "</ul> <b>1</b><a href=\"2\">2</a><a href=\"3\">3</a><a href=\"2\">@yuedu.kNextPage@</a><a "
                      "href=\"9\">9</a>",
                  G({"《甲》"}),
                  {"11"},
                  {""},
                  3},
        // A link that starts within 8 bytes of "</ul>" is not counted.
        YueduCase{"CountedPagerSkipsFirstBytes",
                  "<ul></ul><a href=\"2\">2</a><a href=\"2\">@yuedu.kNextPage@</a>",
                  {},
                  {},
                  {},
                  1},
        YueduCase{
            "NoPager", "<ul>" + YdEntry("11", "甲", "") + "</ul><a href=\"2\">2</a>", G({"《甲》"}), {"11"}, {""}, 0},
        // A number cut that ends past "</ul>" is not a book of the list.
        YueduCase{"NumberPastList",
                  "<ul>" + YdEntry("11", "甲", "") + "<li>novel/</ul><a href=\"/novel/99.html\" target><b>x</b>",
                  G({"《甲》"}),
                  {"11"},
                  {""},
                  0},
        // A book whose introduction cannot be cut stays; the list ends there.
        YueduCase{
            "IntroWithoutEnd",
            "<ul>" + YdEntry("11", "甲", "") + "<li><h2><a href=\"/novel/12.html\" target><b>乙</b></a></h2>x</ul>",
            G({"《甲》", "《乙》"}),
            {"11", "12"},
            {"", ""},
            0},
        YueduCase{"NameWithoutEnd",
                  "<ul>" + YdEntry("11", "甲", "") + "<li>/novel/12.html\" target><b>乙</ul>",
                  G({"《甲》"}),
                  {"11"},
                  {""},
                  0},
        // Without "<ul>" there is no list, even when "</ul>" stands further on.
        // Without its list there is no pager to read either.
        YueduCase{"NoOpeningUl",
                  YdEntry("11", "甲", "") + "</ul><a href=\"2\">2</a><a href=\"2\">@yuedu.kNextPage@</a>",
                  {},
                  {},
                  {},
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- 言情小说吧

struct YanqingCase {
  // Shared by two tests, the cut into lists and the cut into file lines, so a case added here must
  // hold for both.
  const char* name;
  std::string body;  // UTF-8, after the head
  // One composed line for a row: title, author, status, length and two counts, with fixed runs of
  // tabs between them.
  Lines names;
  Lines addresses;
};
void PrintTo(const YanqingCase& c, std::ostream* os) { *os << c.name; }

// Two cases below cut this row by length: they rely on it opening with "<tr bgcolor=#fff>" (17
// characters) and closing with "</tr>" (5). Change either and those cuts must change too.
std::string YqRow(const char* number, const char* title) {
  return std::string("<tr bgcolor=#fff><td><a href=\"/love/") + number + "/index.html\">" + title +
         "</a></td><td><a href=\"/a\">作者</a></td><td>完结</td><td>9万</td><td>3</td><td>4</td></tr>";
}
// Opens with "<tr bgcolor" like a book row and has its own "</tr>", so the cutter has to tell it
// from a book by the pager mark.
const std::string kYqPager = "<tr bgcolor=#eee><td>@yanqing.kPager@ 下一页</td></tr>";

class YanqingBookListCutTest : public ::testing::TestWithParam<YanqingCase> {};

TEST_P(YanqingBookListCutTest, Cuts) {
  const YanqingCase& c = GetParam();
  const ListPair cut = CutYanqingBookListPage(kHead + Gbk(test::WithShapes(c.body)));
  EXPECT_EQ(cut.names, c.names);
  EXPECT_EQ(cut.addresses, c.addresses);
}

// The cut into the files' lines holds the same books, each made one line and
// ended by CR LF, and the offsets end each book's lines.
TEST_P(YanqingBookListCutTest, CutsTheFilesLinesAlike) {
  const YanqingCase& c = GetParam();
  const YanqingBookLines cut = CutYanqingBookLines(kHead + Gbk(test::WithShapes(c.body)));
  // Copies, because MakeOneLine changes its argument in place and the case itself is const.
  Lines names = c.names, addresses = c.addresses;
  for (std::string& line : names) MakeOneLine(line);
  for (std::string& line : addresses) MakeOneLine(line);
  EXPECT_EQ(cut.names, JoinLines(names));
  EXPECT_EQ(cut.addresses, JoinLines(addresses));
  // ASSERT and not EXPECT: the loop below indexes the offsets by book, so a wrong count must stop
  // the test before it reads past their end.
  ASSERT_EQ(cut.size(), names.size());
  ASSERT_EQ(cut.addressEnds.size(), addresses.size());
  size_t name = 0, address = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    // The 2 is the CR LF after each line. Offsets add up from the start of the text and point just
    // past the LF: addresses "11" and "12" end at 4 and 8. Names are counted in GBK bytes, not
    // characters.
    name += names[i].size() + 2;
    address += addresses[i].size() + 2;
    EXPECT_EQ(cut.nameEnds[i], name) << i;
    EXPECT_EQ(cut.addressEnds[i], address) << i;
  }
}

// Header and pager are both required: with either missing, even a whole row gives no book.
// RowWithoutEndBeforePager takes the last 5 characters, the "</tr>", off a row. PagerRowWithoutEnd
// skips the 17 opening characters and keeps the size less 22, so just the six cells remain, placed
// behind the pager cell with no "</tr>" after them; they still make a book.
INSTANTIATE_TEST_SUITE_P(
    Pages, YanqingBookListCutTest,
    ::testing::Values(
        YanqingCase{"RowsAndPager",
                    "<tr><td>@yanqing.kListHeader@</td></tr>" + YqRow("11", "雨") + YqRow("12", "花") + kYqPager,
                    G({"雨\t\t\t【作者】\t\t\t『完结』\t\t\t9万\t\t\t\t♂3\t\t\t♀4",
                       "花\t\t\t【作者】\t\t\t『完结』\t\t\t9万\t\t\t\t♂3\t\t\t♀4"}),
                    {"11", "12"}},
        // Line breaks inside a cell: the files' lines get spaces for them.
        YanqingCase{"BreaksInsideCells",
                    "<tr><td>@yanqing.kListHeader@</td></tr>" + YqRow("1\r\n1", "雨\n夜\r") +
                        YqRow("12", "花") + kYqPager,
                    G({"雨\n夜\r\t\t\t【作者】\t\t\t『完结』\t\t\t9万\t\t\t\t♂3\t\t\t♀4",
                       "花\t\t\t【作者】\t\t\t『完结』\t\t\t9万\t\t\t\t♂3\t\t\t♀4"}),
                    {"1\r\n1", "12"}},
        // Rows before the header are not the list.
        YanqingCase{"BeforeHeader",
                    YqRow("10", "前") + "@yanqing.kListHeader@" + YqRow("11", "雨") + kYqPager,
                    G({"雨\t\t\t【作者】\t\t\t『完结』\t\t\t9万\t\t\t\t♂3\t\t\t♀4"}),
                    {"11"}},
        YanqingCase{"NoPager", "@yanqing.kListHeader@" + YqRow("11", "雨"), {}, {}},
        YanqingCase{"NoHeader", YqRow("11", "雨") + kYqPager, {}, {}},
        // A row whose cells run out ends the page; the half row is not added.
        YanqingCase{"HalfRow",
                    "@yanqing.kListHeader@" + YqRow("11", "雨") +
                        "<tr bgcolor=#fff><td><a href=\"/love/12/index.html\">花</a></td><td><a href=\"/a\">x</a></td>"
                        "<td>1</td></tr>" +
                        kYqPager,
                    G({"雨\t\t\t【作者】\t\t\t『完结』\t\t\t9万\t\t\t\t♂3\t\t\t♀4"}),
                    {"11"}},
        // A row is the pager row when its first "</tr>" lies past the pager: a
        // last row without its own "</tr>" reaches the pager's and is dropped.
        YanqingCase{"RowWithoutEndBeforePager",
                    "@yanqing.kListHeader@" + YqRow("11", "雨") +
                        YqRow("12", "花").substr(0, YqRow("12", "花").size() - 5) + kYqPager,
                    G({"雨\t\t\t【作者】\t\t\t『完结』\t\t\t9万\t\t\t\t♂3\t\t\t♀4"}),
                    {"11"}},
        // With no "</tr>" at all after the pager, the row holding it is cut like any other.
        YanqingCase{"PagerRowWithoutEnd",
                    "@yanqing.kListHeader@" + YqRow("11", "雨") + "<tr bgcolor=#eee><td>@yanqing.kPager@</td>" +
                        YqRow("12", "花")
                            .substr(std::string("<tr bgcolor=#fff>").size(),
                                    YqRow("12", "花").size() - std::string("<tr bgcolor=#fff></tr>").size()),
                    G({"雨\t\t\t【作者】\t\t\t『完结』\t\t\t9万\t\t\t\t♂3\t\t\t♀4",
                       "花\t\t\t【作者】\t\t\t『完结』\t\t\t9万\t\t\t\t♂3\t\t\t♀4"}),
                    {"11", "12"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- 飞库

struct FeikuCase {
  const char* name;
  std::string body;  // UTF-8, after the head
  // Tells a page without a complete list block from one whose block is there but holds no books;
  // both give empty lists.
  bool listFound;
  Lines names;
  Lines addresses;
  // A "0" on the page is kept as 0. Empty means that no number could be read, or that the list
  // block was not found, even if a pager follows.
  std::optional<int> last;
};
void PrintTo(const FeikuCase& c, std::ostream* os) { *os << c.name; }

// The spaces around the name and the "&nbsp;" and space around 完成 are there to be stripped: none
// of them appears in kFkLine.
std::string FkBook(const char* address, const char* name) {
  return std::string("<ul><li class=\"li2\"><a target=_blank href=\"/") + address +
         "/List.shtm\"><img></a><a href=\"/b\" title=\"t\"> " + name +
         " </a></li><li class=\"li3\"><a href=\"/c\">第九章</a></li><li class=\"li4\">2008-1-2</li>"
         "<li class=\"li5\"><a>作者</a></li><li class=\"li6\">&nbsp;完成 </li></ul>";
}
// The 9 and the "1/3" are decoys: the last page is the number in the "<b>" after the count mark,
// so FkPager("2") must give 2 and not 3.
std::string FkPager(const char* last) {
  return std::string("<font>共 9 @feiku.kPagerCount@ 1/3</font> <b>") + last + "</b>";
}
// The line expected for any FkBook named 书名, with the cells in another order than on the page:
// status and date come first, the latest chapter last. It repeats the fixed texts of FkBook, so
// the two must be changed together.
const char* const kFkLine = "状态:【完成】更新时间：【2008-1-2】书名：『书名』作者：【作者】最新：【第九章】";

class FeikuBookListCutTest : public ::testing::TestWithParam<FeikuCase> {};

TEST_P(FeikuBookListCutTest, Cuts) {
  const FeikuCase& c = GetParam();
  const FeikuBookListPage cut = CutFeikuBookListPage(kHead + Gbk(test::WithShapes(c.body)));
  EXPECT_EQ(cut.listFound, c.listFound);
  EXPECT_EQ(cut.books.names, c.names);
  EXPECT_EQ(cut.books.addresses, c.addresses);
  EXPECT_EQ(cut.lastPage, c.last);
}

// The block runs to the first "</div>" after its mark, so a case must place that tag itself, as
// FkBook has none. In UlAfterBlock the list counts as found though empty, and the pager behind it
// is still read. In HalfBook the second book lacks its later cells and is left out whole, with no
// address left over, while the last page is still 2.
INSTANTIATE_TEST_SUITE_P(
    Pages, FeikuBookListCutTest,
    ::testing::Values(
        // Spaces go from the name before its tags, so "<a href" cannot survive as text.
        FeikuCase{"Books",
                  "@feiku.kListText@" + FkBook("a/1", "书 名") + FkBook("b/2", "书名") + "</div>" + FkPager("3"),
                  true,
                  G({kFkLine, kFkLine}),
                  {"a/1", "b/2"},
                  3},
        FeikuCase{"NoListBlock", FkBook("a/1", "书名") + FkPager("3"), false, {}, {}, std::nullopt},
        FeikuCase{"ListBlockWithoutEnd", "@feiku.kListText@" + FkBook("a/1", "书名"), false, {}, {}, std::nullopt},
        // A "<ul>" after the block's "</div>" is not a book.
        FeikuCase{"UlAfterBlock", "@feiku.kListText@</div>" + FkBook("a/1", "书名") + FkPager("2"), true, {}, {}, 2},
        FeikuCase{"HalfBook",
                  "@feiku.kListText@" + FkBook("a/1", "书名") +
                      "<ul><li class=\"li2\"><a target=_blank href=\"/b/2/List.shtm\"></a>x</a><li class=\"li3\">" +
                      "</div>" + FkPager("2"),
                  true,
                  G({kFkLine}),
                  {"a/1"},
                  2},
        FeikuCase{"LastPageNotANumber", "@feiku.kListText@</div>" + FkPager("末"), true, {}, {}, std::nullopt},
        FeikuCase{"NoPagerCount", "@feiku.kListText@</div><font></font><b>3</b>", true, {}, {}, std::nullopt},
        FeikuCase{"LastPageZero", "@feiku.kListText@</div>" + FkPager("0"), true, {}, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb
