// The notice that ends every composed page: its body cleaned of scripts by an
// HTML parser, and fetched from the loopback server.
#include "net/notice.h"

#include <gtest/gtest.h>

#include "base/gbk.h"
#include "base/settings.h"
#include "net/http_client.h"
#include "support/loopback_server.h"

namespace qb {
namespace {

// Both strings are std::string because some cases build them with Gbk() at run time. The other
// cases hold their literal bytes, and either kind must come through the cleaning unchanged.
struct CleanCase {
  const char* name;
  std::string page;
  std::string body;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CleanCase; a failing case is then reported by its name instead of a dump of the struct.
void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }

class CleanNoticeTest : public ::testing::TestWithParam<CleanCase> {};

// The comparison is byte for byte, so spacing counts too: when the handlers go from the img tag,
// the blanks before them must go as well, leaving <img src=a.gif>.
TEST_P(CleanNoticeTest, RemovesScriptAndKeepsTheRest) { EXPECT_EQ(CleanNoticeBody(GetParam().page), GetParam().body); }

INSTANTIATE_TEST_SUITE_P(
    Pages, CleanNoticeTest,
    ::testing::Values(
        CleanCase{"BodyTakenWhole", "<html><head><title>t</title></head><body><b>新</b>版</body></html>",
                  "<b>新</b>版"},
        CleanCase{"GbkBytesUnchanged", Gbk("<body>新版发布：第二版 &amp; 更多</body>"),
                  Gbk("新版发布：第二版 &amp; 更多")},
        CleanCase{"BareTextIsTheBody", Gbk("欢迎 <a href=\"http://f/\">论坛</a>"),
                  Gbk("欢迎 <a href=\"http://f/\">论坛</a>")},
        CleanCase{"ScriptInTheHeadAndTheBody", "<head><script>a()</script></head><body>x<script>b()</script>y</body>",
                  "xy"},
        CleanCase{"UpperAndMixedCaseScript", "<body><SCRIPT>a()</SCRIPT><ScRiPt src=x.js></sCrIpT>ok</body>", "ok"},
        CleanCase{"EventHandlersQuotedOrNot",
                  "<body onload=go()><img src=a.gif onerror='x()' ONMOUSEOVER=\"y\"><p OnClick=z>p</p></body>",
                  "<img src=a.gif><p>p</p>"},
        CleanCase{"ScriptAddresses",
                  "<body><a href=javascript:alert(1)>a</a><a HREF=\" JavaScript:x\">b</a>"
                  "<a href=\"vbscript:x\">c</a><a href=\"http://f/javascript:ok\">d</a></body>",
                  "<a>a</a><a>b</a><a>c</a><a href=\"http://f/javascript:ok\">d</a>"},
        CleanCase{"SvgOnload", "<body><svg onload=alert(1)><circle r=1></circle></svg>x</body>", "x"},
        CleanCase{"FramesRefreshBaseObjectEmbedForm",
                  "<body>a<iframe srcdoc=\"&lt;script&gt;alert(1)&lt;/script&gt;\"></iframe>b"
                  "<meta http-equiv=refresh content=\"0;url=http://evil/\"><base href=http://evil/>c"
                  "<object data=x></object><embed src=x>d<form action=http://evil/><input></form>e</body>",
                  "abcde"},
        CleanCase{"StyleWithAnAddress", "<body><p style=\"background:url(http://evil/)\">a</p><style>p{}</style></body>",
                  "<p>a</p>"},
        CleanCase{"ScriptInAProcessingInstruction", "<body>a<?php <script>alert(1)</script> ?>b</body>",
                  "aalert(1) ?>b"},
        // Taken whole: what is not removed keeps its bytes, and nothing is added.
        CleanCase{"NothingRewritten", Gbk("<body><div class=n>新版 > 旧版 <a href=http://f/>论坛</div>"),
                  Gbk("<div class=n>新版 > 旧版 <a href=http://f/>论坛</div>")},
        CleanCase{"MissingEndTagsStayMissing", "<body><div><a href='http://f/'>x</body>", "<div><a href='http://f/'>x"},
        CleanCase{"CommentsAndConditionalComments",
                  "<body>a<!-- <script>x()</script> -->b<!--[if IE]><script>y()</script><![endif]-->c</body>", "abc"},
        CleanCase{"NoBody", "<html><head><title>t</title></head></html>", ""},
        CleanCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class NoticeFetchTest : public ::testing::Test {
 protected:
  test::LoopbackServer server{{{"/notice", "notice"}}};
  Settings settings = DefaultSettings();
  HttpClient client{HttpOptions::Notice()};
};

TEST_F(NoticeFetchTest, FetchesAndCleansTheNoticePage) {
  // The base carries no file name; FetchNotice adds /msg.htm, as the recorded target below shows.
  settings.noticeBase = server.Url("/notice");
  const auto notice = FetchNotice(client, settings);
  ASSERT_TRUE(notice);
  EXPECT_EQ(*notice, Gbk("<font color=red>新版发布</font><a href=\"http://forum.example/\">论坛</a>"));
  // Comparing the whole list also proves that a single request was made.
  EXPECT_EQ(server.Targets(), std::vector<std::string>{"/notice/msg.htm"});
}

TEST_F(NoticeFetchTest, EmptyPageGivesAnEmptyBannerAndAFailureNone) {
  // The trailing question mark turns the appended /msg.htm into a query, so the server still sees
  // the path /empty.
  settings.noticeBase = server.Url("/empty?");
  // An optional equals a string only when it holds one, so this tells a fetched empty page apart
  // from the nullopt of a failure.
  EXPECT_EQ(FetchNotice(client, settings), std::string());
  settings.noticeBase = server.Url("/status/500");
  EXPECT_EQ(FetchNotice(client, settings), std::nullopt);
}

TEST(CounterTag, NamesTheAccount) {
  Settings s = DefaultSettings();
  // No trailing slash here, since the tag supplies the one before cf.aspx.
  s.counterBase = "http://count.test";
  s.counterAccount = "acct";
  EXPECT_EQ(CounterTag(s), "<img src=\"http://count.test/cf.aspx?username=acct&assort=1\">");
}

}  // namespace
}  // namespace qb
