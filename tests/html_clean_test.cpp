// The cleaner of hostile HTML: what could run goes, every other byte stays.
#include "base/html_clean.h"

#include <gtest/gtest.h>

#include "base/gbk.h"

namespace qb {
namespace {

// Runs hand-written HTML through CleanHtml and whole pages through HtmlBody, and compares the
// complete result with the expected text. The cases are rows of parameter tables, and gtest makes
// a separate test of each row. Four tables feed the one CleanHtml test: texts that must come back
// unchanged, elements that go, attributes that go, and comments, declarations and cut-off markup.
// HtmlBody has its own row type, fixture and table. The rows share no state, so they can run alone
// or in any order.
struct CleanCase {
  // Becomes the last part of the gtest name, so it must be unique within its table and hold only
  // letters, digits and underscores.
  const char* name;
  // Raw bytes: a row wrapped in Gbk() is in GBK, the others keep the bytes of the source literal.
  std::string html;
  std::string clean;
};
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of CleanCase.
// Without it a failing test would show the struct as a dump of its bytes.
void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }

// Shared by the four tables below; a new table needs a prefix of its own, or its test names would
// clash.
class CleanHtmlTest : public ::testing::TestWithParam<CleanCase> {};

// Comparing the whole text catches both faults at once: markup left in and text lost.
TEST_P(CleanHtmlTest, RemovesWhatRunsAndKeepsTheRest) { EXPECT_EQ(CleanHtml(GetParam().html), GetParam().clean); }

// A text with nothing to remove comes back byte for byte, however loosely it is written.
INSTANTIATE_TEST_SUITE_P(
    NothingToRemove, CleanHtmlTest,
    ::testing::Values(
        CleanCase{"PlainGbk", Gbk("第一章　天下&nbsp;大势 a < b > c"), Gbk("第一章　天下&nbsp;大势 a < b > c")},
        CleanCase{"SiteMarkupAsWritten",
                  Gbk("<div id=\"content\"><P>　　他说：<br />“走”<BR></p><font color=red size=3>红</FONT>"
                      "<center><b>完</b></center>"),
                  Gbk("<div id=\"content\"><P>　　他说：<br />“走”<BR></p><font color=red size=3>红</FONT>"
                      "<center><b>完</b></center>")},
        CleanCase{"MissingEndTagsAndStrayOnes", "<div><a href=\"http://f/\">x</div></span></a>",
                  "<div><a href=\"http://f/\">x</div></span></a>"},
        CleanCase{"PicturesAndLinks",
                  "<img src='http://p.test/pics/1.png' alt=\"1\" width=10 height=20><img src=2.gif>"
                  "<a href=\"HTTPS://s.test/?a=1&amp;b=2#x\" target=_blank>s</a><a href=../3.htm>3</a>",
                  "<img src='http://p.test/pics/1.png' alt=\"1\" width=10 height=20><img src=2.gif>"
                  "<a href=\"HTTPS://s.test/?a=1&amp;b=2#x\" target=_blank>s</a><a href=../3.htm>3</a>"},
        CleanCase{"TableCellsAndPlainStyle",
                  "<table border=1><tr><td colspan=2 style=\"color:#f00; font-size:12px\">x</td></tr></table>",
                  "<table border=1><tr><td colspan=2 style=\"color:#f00; font-size:12px\">x</td></tr></table>"},
        CleanCase{"ALessThanThatOpensNothing", "1 <2 and <中> and < p>", "1 <2 and <中> and < p>"},
        CleanCase{"ParagraphsEndedByBreaks", Gbk("　　第一段&amp;&lt;x&gt;<br>　　第二段<br><br>"),
                  Gbk("　　第一段&amp;&lt;x&gt;<br>　　第二段<br><br>")},
        CleanCase{"BreaksAndSomethingElse", "a<br>b<br><script>x</script>c<br/>", "a<br>b<br>c<br/>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Script, style, iframe, object, svg and the like go with their content, while meta, base, link
// and embed have none and lose just the tag. An element left open differs by kind: an unclosed
// script takes the rest of the text, an unclosed form only its tag. Tags such as h7 or nav go but
// their text stays, and html and body stay without their attributes. In the noscript row the "\">"
// left over from the attribute stays as text.
INSTANTIATE_TEST_SUITE_P(
    ScriptLike, CleanHtmlTest,
    ::testing::Values(
        CleanCase{"Script", "a<script>alert(1)</script>b<SCRIPT src=x.js></SCRIPT >c", "abc"},
        CleanCase{"ScriptWithTagsInIt", "a<script>document.write('</p><b>')</script>b", "ab"},
        CleanCase{"ScriptNeverClosed", "a<script>alert(1)<p>b</p>", "a"},
        CleanCase{"StyleAndLink", "<style>body{background:url(javascript:x)}</style><link rel=stylesheet href=x.css>t",
                  "t"},
        CleanCase{"IframeWithSrcdoc",
                  "a<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>b<iframe src=http://x/>c</iframe>d", "abd"},
        CleanCase{"MetaRefreshAndBase",
                  "<meta http-equiv=refresh content=\"0;url=javascript:alert(1)\"><base href=\"http://evil/\">t", "t"},
        CleanCase{"ObjectEmbedApplet",
                  "a<object data=x.swf><param name=m value=1>alt</object>b<embed src=x.swf>c<applet code=X>y</applet>d",
                  "abcd"},
        CleanCase{"FormAndItsControls", "a<form action=\"javascript:x\"><input value=1><button>b</button></form>c",
                  "ac"},
        CleanCase{"FormNeverClosedLosesOnlyItsTag", "<form action=x>text<br>more", "text<br>more"},
        CleanCase{"SvgAndMath", "a<svg onload=alert(1)><circle r=1></circle></svg>b<math><mi>x</mi></math>c", "abc"},
        // A browser ends the noscript at its first end tag, inside the attribute: the picture is a tag then.
        CleanCase{"NoscriptEndsWhereABrowserEndsIt",
                  "a<noscript><p title=\"</noscript><img src=x onerror=y>\"></noscript>b<title>t</title>c",
                  "a<img src=x>\">bc"},
        CleanCase{"RawTextWhoseTagsGoIsReadAgain", "a<xmp><script>alert(1)</script></xmp>b", "ab"},
        CleanCase{"OtherElementsKeepTheirText", "<h7 x=1>a</h7><marquee>b</marquee><nav>c</nav>", "abc"},
        CleanCase{"HtmlAndBodyWithoutAttributes", "<html lang=zh><body onload=x() bgcolor=red>a</body></html>",
                  "<html><body>a</body></html>"},
        // The first pass leaves "<script>alert(1)x", which the second reads as a script to the end.
        CleanCase{"RemovalThatJoinsATag", "<<!-- -->script>alert(1)</script>x", ""}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Attributes, CleanHtmlTest,
    ::testing::Values(
        CleanCase{"EventHandlersHoweverWritten",
                  "<img src=a.gif onerror='x()' ONMOUSEOVER=\"y\"><p OnClick=z>p</p><b/onclick=alert(1)>b</b>"
                  "<i\tonfocus\n=\nx>i</i>",
                  "<img src=a.gif><p>p</p><b>b</b><i>i</i>"},
        CleanCase{"NextAttributeWithoutABlankStays", "<p title=a onclick=\"x\"class=b>", "<p title=a class=b>"},
        CleanCase{
            "ScriptAddresses",
            "<a href=javascript:alert(1)>a</a><a HREF=\" JavaScript:x\">b</a><a href=\"java\tscript:x\">c</a>"
            "<a href=\"&#106;avascript:x\">d</a><a href=\"javascript&colon;x\">e</a><a href=vbscript:x>f</a>"
            "<img src=\"data:image/svg+xml,x\"><a href=\"//evil.test/\">g</a><a href=\"http://f/javascript:ok\">h</a>",
            "<a>a</a><a>b</a><a>c</a><a>d</a><a>e</a><a>f</a><img><a>g</a><a href=\"http://f/javascript:ok\">h</a>"},
        CleanCase{"AddressesOnlyWhereTheyBelong", "<p src=http://x/ background=x.gif><img href=http://x/ lowsrc=x>",
                  "<p><img>"},
        CleanCase{"StylesThatLoadOrRun",
                  "<p style=\"background:url(javascript:x)\">a</p><p style='width:expression(alert(1))'>b</p>"
                  "<p style=\"color:r\\65 d\">c</p><p style=\"color:red\">d</p>",
                  "<p>a</p><p>b</p><p>c</p><p style=\"color:red\">d</p>"},
        CleanCase{"EndTagsWithAttributesGo", "<b>x</b onclick=y><i>z</i >", "<b>x<i>z</i >"}),
    [](const auto& info) { return std::string(info.param.name); });

// "<!-->" is already a complete comment and "--!>" ends one as well, so the pictures after them
// are real tags and lose only their handlers. In the CDATA row the declaration ends at the ">" of
// "<script>": "x" stays, the end tag goes, and "]]>" is plain text. A tag or comment still open at
// the end of the text is dropped from its "<" onwards.
INSTANTIATE_TEST_SUITE_P(
    Markup, CleanHtmlTest,
    ::testing::Values(
        CleanCase{"Comments", "a<!-- <script>x()</script> -->b<!--[if IE]><script>y()</script><![endif]-->c", "abc"},
        CleanCase{"CommentsThatEndEarly", "a<!--><img src=x onerror=alert(1)>b<!-- x --!><img src=y onerror=z>c",
                  "a<img src=x>b<img src=y>c"},
        // A browser ends both at the first ">": the rest is text, and the end tag goes.
        CleanCase{"ProcessingInstructionWithAScript", "a<?x <script>alert(1)</script> ?>b", "aalert(1) ?>b"},
        CleanCase{"DeclarationsAndCdata", "<!DOCTYPE html>a<![CDATA[<script>x</script>]]>b", "ax]]>b"},
        CleanCase{"TagCutOffByTheEnd", "text<img src=x onerror=\"alert(1)", "text"},
        CleanCase{"CommentCutOffByTheEnd", "text<!-- <script>", "text"}),
    [](const auto& info) { return std::string(info.param.name); });

// One page and the part of it that HtmlBody must return, byte for byte.
struct BodyCase {
  const char* name;
  std::string page;
  std::string body;
};
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

// A fixture is tied to one parameter type, so BodyCase rows cannot go through CleanHtmlTest.
class HtmlBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(HtmlBodyTest, FindsTheBody) { EXPECT_EQ(HtmlBody(GetParam().page), GetParam().body); }

// The rows step through the fallbacks. A body tag in any case, with or without attributes, starts
// the result after its own ">", so "b>x" comes back whole; the result runs to the body's end tag
// or, without one, to the end of the page. With no body tag the text between "</head>" and
// "</html>" is taken, and a fragment with neither comes back as it is. The last row shows that a
// "<body>" inside a script does not count, and that HtmlBody itself removes no script.
INSTANTIATE_TEST_SUITE_P(
    Pages, HtmlBodyTest,
    ::testing::Values(BodyCase{"BodyTags", "<html><head><title>t</title></head><BODY bgcolor=1>b>x</body></html>",
                               "b>x"},
                      BodyCase{"NoBodyEnd", "<body>b</div>", "b</div>"},
                      BodyCase{"AfterTheHead", "<html><head></head>b</html>", "b"},
                      BodyCase{"Fragment", "<b>x</b>", "<b>x</b>"},
                      BodyCase{"BodyInAScriptIsNone", "<script>'<body>'</script>x", "<script>'<body>'</script>x"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb
