// The four introduction cutters and the addresses of the introduction pages,
// on small hand-written pages.
#include <gtest/gtest.h>

#include <string>

#include "base/gbk.h"
#include "base/settings.h"
#include "harvest/duowan.h"
#include "harvest/feiku.h"
#include "harvest/yanqing.h"
#include "harvest/yuedu.h"
#include "support/page_shapes.h"

namespace qb {
namespace {

// The cutters search from offset 100 on; "@PAD@" in a page stands for a page
// head longer than that, so a marker written after it counts.
constexpr std::string_view kPad = "@PAD@";
// All 127 bytes are ASCII, so the head keeps its length when Page() converts it to GBK, and text
// written right after the placeholder starts at offset 127.
const std::string kHead =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
    "<title>book</title></head><body class=\"page\">\r\n";

// The GBK page for a UTF-8 row text, the sites' markers put in (WithShapes).
std::string Page(std::string_view utf8) {
  std::string text = test::WithShapes(std::string(utf8));
  for (size_t at; (at = text.find(kPad)) != std::string::npos;) text.replace(at, kPad.size(), kHead);
  return Gbk(text);
}

// Guards the rows below: with a head of 100 bytes or less, their markers could start in the part
// the cutters skip, and the rows would no longer test what their names say.
TEST(IntroCutTest, PageHeadReachesPastTheFirstHundredBytes) { ASSERT_GT(kHead.size(), 100u); }

// Rows hold plain UTF-8 literals; the conversion to GBK happens in the test body, for the page and
// the expected text alike, so the comparison is made on GBK bytes.
struct CutCase {
  const char* name;
  const char* page;      // UTF-8, see Page()
  const char* expected;  // UTF-8
};

// gtest finds this overload by the argument's type and uses it in messages; without it a row would
// be printed as raw bytes.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

// gtest takes the result as part of the test's name, so row names must be unique within a suite
// and made of letters and digits. Different suites may reuse a name, as the skipped-heading rows
// do.
std::string RowName(const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; }

// Parameters are bound to a fixture class, so each cutter has its own empty one; sharing a class
// would run every row through every cutter.
class DuowanIntroTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(DuowanIntroTest, Cuts) { EXPECT_EQ(CutDuowanIntro(Page(GetParam().page)), Gbk(GetParam().expected)); }

INSTANTIATE_TEST_SUITE_P(
    Pages, DuowanIntroTest,
    ::testing::Values(CutCase{"BetweenTheFirstTwoBreaks",
                              "@PAD@<h3>@duowan.kIntroHeading@</h3><br>一个少年。\r\n他走了。<br>作者<br>@duowan.kIntroEnd@",
                              "一个少年。\r\n他走了。"},
                      CutCase{"BreakOnlyAfterTheEndMarker", "@PAD@<h3>@duowan.kIntroHeading@</h3>暂无@duowan.kIntroEnd@<br>第一章<br>",
                              "没有简介"},
                      // A "<br>" before the heading is the only one: cutting anyway would take
                      // the page's first bytes.
                      CutCase{"NoBreakAfterTheHeading", "<br>@PAD@<h3>@duowan.kIntroHeading@</h3>暂无@duowan.kIntroEnd@", "没有简介"},
                      CutCase{"NoBreakAtAll", "@PAD@<h3>@duowan.kIntroHeading@</h3>暂无@duowan.kIntroEnd@", "没有简介"},
                      CutCase{"NoEndMarker", "@PAD@<h3>@duowan.kIntroHeading@</h3><br>一个少年。<br>", "没有简介"},
                      CutCase{"SecondBreakMissing", "@PAD@<h3>@duowan.kIntroHeading@</h3><br>一个少年。@duowan.kIntroEnd@", ""},
                      CutCase{"HeadingInTheFirstHundredBytesIsSkipped",
                              "@duowan.kIntroHeading@<br>早<br>@duowan.kIntroEnd@@PAD@@duowan.kIntroHeading@<br>晚<br>@duowan.kIntroEnd@", "晚"},
                      CutCase{"EmptyPage", "", "没有简介"}),
    RowName);

class YueduIntroTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(YueduIntroTest, Cuts) { EXPECT_EQ(CutYueduIntro(Page(GetParam().page)), Gbk(GetParam().expected)); }

INSTANTIATE_TEST_SUITE_P(
    Pages, YueduIntroTest,
    ::testing::Values(
        CutCase{"StrongToBreak",
                "@PAD@<strong>@yuedu.kIntroHeading@</strong>　　林家小女，\r\n一朝入宫。<br /><br />@yuedu.kParamsEnd@",
                "　　林家小女，\r\n一朝入宫。"},
        CutCase{"CutRunsPastTheParameters",
                "@PAD@<strong>@yuedu.kIntroHeading@</strong>暂无@yuedu.kParamsEnd@<p>最新章节<br />第一章</p>", ""},
        CutCase{"NoParametersMarker", "@PAD@<strong>@yuedu.kIntroHeading@</strong>暂无<br />", "暂无"},
        CutCase{"NoBreak", "@PAD@<strong>@yuedu.kIntroHeading@</strong>暂无@yuedu.kParamsEnd@", ""},
        // Only the part from the heading on counts, also for the parameters marker.
        CutCase{"ParametersMarkerBeforeTheHeading",
                "@PAD@@yuedu.kParamsEnd@<strong>@yuedu.kIntroHeading@</strong>暂无<br />@yuedu.kParamsEnd@", "暂无"},
        CutCase{"HeadingInTheFirstHundredBytesIsSkipped",
                "<strong>@yuedu.kIntroHeading@</strong>早<br "
                "/>@yuedu.kParamsEnd@@PAD@<strong>@yuedu.kIntroHeading@</strong>晚<br />"
                "@yuedu.kParamsEnd@",
                "晚"}),
    RowName);

class YanqingIntroTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(YanqingIntroTest, Cuts) { EXPECT_EQ(CutYanqingIntro(Page(GetParam().page)), Gbk(GetParam().expected)); }

INSTANTIATE_TEST_SUITE_P(
    Pages, YanqingIntroTest,
    ::testing::Values(CutCase{"TagsRemoved",
                              "@PAD@<tr><td>@yanqing.kIntroHeading@</td></tr>\r\n<tr><td>她是<b>嫡女</"
                              "b>，\r\n他是书生。</td></tr></table>",
                              "\r\n她是嫡女，\r\n他是书生。"},
                      CutCase{"UpToTheFirstTableEnd",
                              "@PAD@@yanqing.kIntroHeading@<table><tr><td>甲</td></tr></table>乙</table>", "甲"},
                      CutCase{"HeadingInTheFirstHundredBytesIsSkipped",
                              "@yanqing.kIntroHeading@早</table>@PAD@@yanqing.kIntroHeading@晚</table>", "晚"}),
    RowName);

class FeikuIntroTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(FeikuIntroTest, Cuts) { EXPECT_EQ(CutFeikuIntro(Page(GetParam().page)), Gbk(GetParam().expected)); }

INSTANTIATE_TEST_SUITE_P(
    Pages, FeikuIntroTest,
    ::testing::Values(
        CutCase{"TagsAndSpacesRemoved",
                "@PAD@@feiku.kIntro@&nbsp;&nbsp;<p>末世降临，</p>&nbsp;丧尸横行。<br>\r\n他只想活下去。&nbsp;</div>",
                "末世降临，丧尸横行。\r\n他只想活下去。"},
        CutCase{"NotTrimmed", "@PAD@@feiku.kIntro@\r\n  甲 \r\n</div>", "\r\n  甲 \r\n"},
        // Tags go first, so a tag inside "&nbsp;" does not save it.
        CutCase{"TagInsideSpace", "@PAD@@feiku.kIntro@&nb<i></i>sp;甲</div>", "甲"},
        // One replace-all pass: what two removed halves leave behind stays.
        CutCase{"SpaceFormedByRemovalStays", "@PAD@@feiku.kIntro@&nb&nbsp;sp;甲</div>", "&nbsp;甲"},
        CutCase{"UpToTheFirstDivEnd", "@PAD@@feiku.kIntro@甲<div>乙</div>丙</div>", "甲乙"},
        CutCase{"HeadingInTheFirstHundredBytesIsSkipped", "@feiku.kIntro@早</div>@PAD@@feiku.kIntro@晚</div>", "晚"}),
    RowName);

struct UrlCase {
  const char* name;
  // The four builders share this signature, so one test body can call any of them through the row.
  std::string (*url)(const Settings&, std::string_view);
  const char* address;
  const char* expected;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }

class IntroUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(IntroUrlTest, Builds) {
  Settings settings;
  // Each site gets a different base, so a builder that read another site's setting would fail its
  // row.
  settings.site1Base = "http://s1.example";
  settings.site2Base = "http://s2.example";
  settings.site3Base = "http://s3.example";
  settings.site4Base = "http://s4.example";
  EXPECT_EQ(GetParam().url(settings, GetParam().address), GetParam().expected);
}

// Duowan's address brings its own trailing slash, and "index.html" is appended directly. Feiku
// uses only what follows the last "/": "books/new/9876" gives 9876, an address without a slash is
// used whole, and one ending in a slash leaves that part empty.
INSTANTIATE_TEST_SUITE_P(
    Sites, IntroUrlTest,
    ::testing::Values(
        UrlCase{"Duowan", DuowanIntroUrl, "abc/123/", "http://s1.example/abc/123/index.html"},
        UrlCase{"Yuedu", YueduIntroUrl, "12345", "http://s2.example/partlist/12345/"},
        UrlCase{"Yanqing", YanqingIntroUrl, "5678", "http://s3.example/love/5678/index.html"},
        UrlCase{"FeikuLastPart", FeikuIntroUrl, "books/new/9876", "http://s4.example/book/9876/Index.html"},
        UrlCase{"FeikuNoSlash", FeikuIntroUrl, "9876", "http://s4.example/book/9876/Index.html"},
        UrlCase{"FeikuTrailingSlash", FeikuIntroUrl, "books/9876/", "http://s4.example/book//Index.html"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb
