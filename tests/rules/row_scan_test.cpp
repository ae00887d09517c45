// The contents and chapter cutters' one-pass scan against their tree: for each page and
// rule of the table, CutContents through the tree and through the scan give
// the same entries, next page and error, byte for byte; `scans` says whether
// the scan takes the page itself (false: it gives up and the tree cuts it,
// which must then be what CutContents gives too).
#include <gtest/gtest.h>

#include <string>

#include "rules/cut.h"
#include "rules/row_scan.h"
#include "tests/rules/rules_test_support.h"

namespace qb::rules {
namespace {

// Checks the cutters by running small hand-written pages through them in several ways and
// comparing the results as plain text. A table row supplies a piece of rule JSON and a page; the
// parameterized test wraps the piece into a whole rule, cuts the page by tree, by scan and with no
// way named, and flattens the results with Describe or DescribeChapter. The tree's cut is the
// yardstick for the other two. Contents rows go further, through FinishContents and the cut in two
// steps, while two plain tests cover title replacements and GBK pages. The tests share just
// constant tables and helpers, so they can run alone or in another order.
struct ScanCase {
  // Becomes the last part of the test's name, so it has to be unique within the table and made of
  // ASCII letters and digits; googletest rejects names with spaces or dashes.
  const char* name;
  // A complete JSON object with its own braces, because the test pastes it straight after the
  // "contents" key and then closes the rule.
  const char* contents;  // the rule's "contents" object
  // A C string, so the page ends at its first zero byte; a page with a zero byte inside would need
  // a length as well.
  const char* page;
  // Checked twice for a row: against the forced scan's ok() and against whether the cut in two
  // steps has a second step. False does not mean a page that fails, since the tree has to cut it
  // without error either way.
  bool scans;
};

// Lets googletest print a failing row by its name; without it the struct would be shown as raw
// bytes. It has to stay in the struct's namespace to be found by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const ScanCase& c) { return os << c.name; }

// The child combinator matters: an li counts as a row when it stands directly in the ul, so one
// that ends up inside a div within the list is no row.
constexpr const char* kRows = R"({"list": "ul.chapters > li", "name": "a", "address": "a", "nextPage": "div.pager a[rel=next]"})";
// Headings and chapters come out of one list selector with two alternatives, and the volume
// selector names the dt, which tells the two kinds of row apart.
constexpr const char* kDd = R"({"list": "#list dd, #list dt", "volume": "dt", "name": "a", "address": "a"})";
// The rows are the links themselves, so name and address select the row element and not something
// below it.
constexpr const char* kAnyA = R"({"list": "#list a", "name": "a", "address": "a"})";

// Some rows work as pairs: VolumesAndUnclosedDd and VolumesAndClosedDd differ in their closing
// tags, and that alone turns the scan from giving up to taking the page. Mind the literals when
// adding rows. A \x escape swallows the hex digits that follow it, so a byte before a digit or a
// letter from a to f needs the literal split there. A selector ending in a bracket before its
// quote, as in nth-child(2)", would end a plain raw string, which is why PlacesAmongSiblings uses
// the delimiter j.
const ScanCase kCases[] = {
    {"PlainRowsAndPager", kRows,
     "<!DOCTYPE html><html><head><meta charset=utf-8><title>长河 目录</title><script>var a='</div>';</script>"
     "<style>li{margin:0}</style></head><body><div class=nav><a href=/>首页</a> &gt; <a href=/book/1/>长河</a></div>"
     "<ul class=chapters>\n<li><a href=\"/book/1/1.html\">第1章 山河</a></li>\n<li><a href='2.html'>第2章 旧梦</a></li>\n"
     "</ul><div class=pager><a rel=prev href=/book/1/list/0.html>上一页</a><a rel=next href=\"/book/1/list/2.html\">下一页</a>"
     "</div></body></html>",
     true},
    {"UnclosedItemsClosedByTheNextAndByTheList", kRows,
     "<html><head><title>t</title></head><body><ul class=chapters><li><a href=1.html>一</a><li><a href=2.html>二</a>"
     "<li><a href=3.html>三</ul><p>after</body></html>",
     true},
    {"VolumesAndUnclosedDd", kDd,
     "<html><head></head><body><dl id=list><dt>第一卷 起<dd><a href=1.html>一</a><dd><a href=2.html>二</a>"
     "<dt>第二卷<dd><a href=3.html>三</a></dl></body></html>",
     false},  // a dd does not close the dd before it: rows in rows
    {"VolumesAndClosedDd", kDd,
     "<html><head></head><body><dl id=list><dt>第一卷 起</dt><dd><a href=1.html>一</a></dd><dd><a href=2.html>二</a></dd>"
     "<dt>第二卷<dd><a href=3.html>三</a></dl></body></html>",
     true},
    {"ReferencesInNamesAndAddresses", kAnyA,
     "<html><head></head><body><div id=list><a href=\"a.php?x=1&b=2&amp;c=3\">A&amp;B &lt;C&gt; &#x4E00;&#20108;</a>"
     "<a href=b.html?q=&copy&unknown;>&nbsp;名&unknown; &copy &amp</a><a href=c.html>&quot;引&quot;&apos;</a></div></body></html>",
     true},
    {"BaseHrefInTheHead", kAnyA,
     "<html><head><base target=_blank><base href=\"http://other.test/dir/\"><base href=/ignored/></head><body>"
     "<div id=list><a href=x.html>X</a><a href=//cdn.test/y>Y</a><a href=javascript:void(0)>Z</a></div></body></html>",
     true},
    {"CaseRepeatedAttributesAndUnquotedValues", R"({"list": "UL.Chapters > LI", "name": "A", "address": "a"})",
     "<HTML><HEAD></HEAD><BODY><UL CLASS=\"chapters other\" class=ignored><LI><A HREF=/x/>X</A></LI>"
     "<li><a href=first href=second>Y</a></li><li><a\nhref\n=\n'q.html'\ntitle=t>Z</a></li></UL></BODY></HTML>",
     true},
    {"CommentsScriptsAndStyles", kRows,
     "<html><!-- c --><head><!-- in head --><script>if (a<b) document.write('<li><a href=x>x</a></li>');</script>"
     "</head><body><ul class=chapters><!-- <li><a href=no.html>no</a></li> --><li><a href=1.html>一<!--x-->二</a></li>"
     "<script type=text/x>\"</li></SCRIPT ><li><a href=2.html>三</a></li></ul></body></html>",
     true},
    {"ScriptEndTagWithJunk", kRows,
     "<html><head></head><body><ul class=chapters><li><a href=1.html>一</a></li><script>\"</SCRIPT\" </li></script>"
     "<li><a href=2.html>三</a></li></ul></body></html>",
     false},
    // Values with references (decoded, short) before many more attributes of the same tag, matched on later.
    {"ManyAttributesWithReferences", R"({"list": "#list > li[data-k='a&b']", "name": "a[title='x&y']", "address": "a"})",
     "<html><head></head><body><ul id=list><li data-k=\"a&amp;b\" d1=1 d2=2 d3=3 d4=4 d5=5 d6=6 d7=7 d8=8 d9=9>"
     "<a title=\"x&amp;y\" id=\"r&amp;1\" e1=1 e2=2 e3=3 e4=4 e5=5 e6=6 e7=7 e8=8 e9=9 e10=10 e11=11 href=\"1.html?a=1&amp;b=2\">一</a></li>"
     "<li data-k=\"a&amp;b\"><a title=\"x&amp;z\" href=2.html>二</a><a title=\"x&#38;y\" href=3.html>三</a></li>"
     "<li data-k=a&amp;c><a title=\"x&amp;y\" href=4.html>四</a></li></ul></body></html>",
     true},
    {"FirstElementOfAnIdOnly", kAnyA,
     "<html><head></head><body><div id=list><a href=1.html>一</a></div><div id=list><a href=2.html>二</a></div>"
     "</body></html>",
     true},
    {"AnAnchorNameTakesTheIdFirst", kAnyA,
     "<html><head></head><body><a name=list href=0.html>零</a><div id=list><a href=1.html>一</a></div></body></html>",
     true},
    {"NameTextWithInlineBlocksBreaksAndHidden", kRows,
     "<html><head></head><body><ul class=chapters><li><a href=1.html><span>第</span> <b>1</b>章<br>标题<div>块</div>尾"
     "<script>no</script><button>no</button><select><option>no</select>字</a></li>"
     "<li><a href=2.html>\n  多 \t 空白\u00a0与\u200b零宽  </a></li></ul></body></html>",
     true},
    {"SelfClosingAndVoidElements", kRows,
     "<html><head><link rel=x><meta name=a content=b/></head><body><ul class=chapters><li><a href=1.html>一<br/>二<img src=i.png>"
     "三</a><div/>四</li><li/><li><a href=2.html/>二</li></ul></body></html>",
     true},
    {"StrayEndTags", kRows,
     "<html><head></head><body></span><ul class=chapters></p><li><a href=1.html>一</em></a></li></font>"
     "<li><a href=2.html>二</a></b></li></ul></div></body></html>",
     true},
    {"ParagraphClosedByABlock", R"({"list": "p > a, div.x a", "name": "a", "address": "a"})",
     "<html><head></head><body><p><a href=1.html>一</a><div class=x><a href=2.html>二</a></div><p>t<a href=3.html>三</a>"
     "<ul><li><a href=4.html>四</a></ul></body></html>",
     true},
    {"TableWithoutBody", R"({"list": "table tr", "name": "td:first-child", "address": "a"})",
     "<html><head></head><body><table><tr><td><a href=1.html>一</a><td>x<tr><td><a href=2.html>二</a></table></body></html>",
     false},
    {"TableRowsBySimpleSelectors", R"({"list": "table > tr", "name": "td.n", "address": "a"})",
     "<html><head></head><body><table><tr><td class=n><a href=1.html>一</a><td>x<tr><td class=n><a href=2.html>二</a>"
     "</table></body></html>",
     true},
    {"NoEndOfBodyNorHtml", kRows,
     "<html><head></head><body><ul class=chapters><li><a href=1.html>一</a><li><a href=2.html>二", true},
    {"MisnestedInline", kRows,
     "<html><head></head><body><ul class=chapters><li><a href=1.html><b>一<i>二</b>三</i></a></li></ul></body></html>",
     true},
    {"TextBeforeTheBody", kRows,
     "<html>loose<head></head><body><ul class=chapters><li><a href=1.html>一</a></li></ul></body></html>", false},
    {"NoHtmlElement", kRows, "<ul class=chapters><li><a href=1.html>一</a></li></ul>", false},
    {"ListItemsInADivInTheList", R"({"list": "ul > li", "name": "a", "address": "a"})",
     "<html><head></head><body><ul><div><li><a href=1.html>一</a></li></div><li><a href=2.html>二</a></li></ul></body></html>",
     true},
    {"AttributeTests",
     R"({"list": "a[href*=book][href^='/'][href$=\".html\"], a[class~=x], a[data-n=\"1\"]", "name": "a", "address": "a"})",
     "<html><head></head><body><a href=/book/1.html>一</a><a href=/book/2.htm>二</a><a href=book/3.html>三</a>"
     "<a class=\"y\tx\" href=4.html>四</a><a class=xx href=5.html>五</a><a data-n=1 href=6.html>六</a></body></html>",
     true},
    {"NewestFirstWithVolumes", R"({"list": "#list > *", "volume": "h3", "name": "a", "address": "a", "newestFirst": true})",
     "<html><head></head><body><div id=list><h3>卷二</h3><p><a href=4.html>四</a></p><p><a href=3.html>三</a></p><h3>卷一</h3>"
     "<p><a href=2.html>二</a></p><p><a href=1.html>一</a></p></div></body></html>",
     true},
    {"NextPageSkipsLinksWithoutAddressesAndTheOwnPage", kRows,
     "<html><head></head><body><ul class=chapters><li><a href=1.html>一</a></li></ul><div class=pager><a rel=next>无</a>"
     "<a rel=next href=\"http://s.test/b/\">自己</a><a rel=next href=list_2.html>二</a></div></body></html>",
     true},
    {"EndTagPassingAHighRankedElement", kRows,
     "<html><head></head><body><ul class=chapters><li><div><a href=1.html>一</a></li><li><a href=2.html>二</a></li></ul>"
     "</body></html>",
     true},  // the </li> passes the div by: the next li stands in the div, no row
    {"EndTagsOfTablesAndDivs", R"({"list": "div.r", "name": "a", "address": "a"})",
     "<html><head></head><body><div class=r><table><tr><td><a href=1.html>一</a></div>x</td></tr></table></div>"
     "<div class=r><span><a href=2.html>二</div><div class=r><a href=3.html>三</a></div></body></html>",
     true},
    {"CrLfLines", kRows,
     "<html>\r\n<head>\r\n</head>\r\n<body>\r\n<ul class=chapters>\r\n<li><a href=1.html>一\r\n二</a></li>\r\n</ul>\r\n</body>\r\n</html>\r\n",
     true},
    {"RowsInRows", R"({"list": "li", "name": "a", "address": "a"})",
     "<html><head></head><body><ul><li><a href=1.html>一</a><ul><li><a href=2.html>二</a></li></ul></li></ul></body></html>",
     false},
    {"TagsInTheTitle", kRows,
     "<html><head><title>a<b>x</b></title></head><body><ul class=chapters><li><a href=1.html>一</a></li></ul></body></html>",
     true},
    {"HeadNotClosed", kRows,
     "<html><head><title>t</title><body><ul class=chapters><li><a href=1.html>一</a></li></ul></body></html>", false},
    {"ContentAfterTheHtml", kRows,
     "<html><head></head><body><ul class=chapters><li><a href=1.html>一</a></li></ul></body></html><ul class=chapters>"
     "<li><a href=2.html>二</a></li></ul>",
     false},
    {"DoctypeWithPublicId", kRows,
     "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">\n"
     "<html><head></head><body><ul class=chapters> <li> <a href=1.html> 一 </a> </li> </ul></body></html>",
     true},
    {"AttributePicks", R"({"list": "ul.chapters > li", "name": "a @title", "address": "a @data-href"})",
     "<html><head></head><body><ul class=chapters><li><a href=x.html>无</a><a title=\"一&amp;\" data-href=1.html>x</a></li>"
     "<li><a title=二>y</a></li></ul></body></html>",
     true},
    {"ControlCharacters", kRows,
     "<html><head></head><body><ul class=chapters><li><a href=1.html>一\x01二</a></li></ul></body></html>", false},
    // Names whose element holds one text are gathered after the scan; anything
    // else in the element (a comment, a child, a reference) gathers at once.
    {"NamesKeptAsTheyStandAndNamesGatheredAtOnce", R"({"list": "#list li", "name": "a", "address": "a @data-u",
                                                      "volume": "b.v"})",
     "<html><head></head><body><ul id=list>"
     "<li><a href=1.html data-u=\"/u/1?a=1&amp;b=2\">  第1章\t\n山河  \xC2\xA0旧梦\xE2\x80\x8B </a></li>"
     "<li><a href=2.html data-u=/u/2>第2<!-- x -->章</a></li>"
     "<li><a href=3.html data-u=/u/3>第3<b>章</b> 尾</a></li>"
     "<li><a href=4.html data-u=/u/4>第4<br>章<div>块</div>后</a></li>"
     "<li><a href=5.html data-u=/u/5>第5章 &amp; 附</a></li>"
     "<li><a href=6.html data-u=/u/6></a></li>"
     "<li><a href=7.html data-u=/u/7>第7章<script>x</script>完</a></li>"
     "<li><b class=v>  卷 二 </b></li>"
     "<li><a href=8.html data-u=/u/8>第8章</li>"
     "</ul></body></html>",
     true},
    // A noncharacter the parser drops (U+FFFE, U+FFFF) anywhere in the page
    // leaves it to the tree; line breaks, tabs and full-width punctuation
    // (whose UTF-8 starts with the same byte) do not.
    {"NoncharacterInAName", kRows,
     "<html><head></head><body>\n<ul class=chapters>\n<li><a href=1.html>第一章，起\xEF\xBF\xBF</a></li>\n</ul></body></html>",
     false},
    {"NoncharacterLastInThePage", kRows,
     "<html><head></head><body><ul class=chapters><li><a href=1.html>一</a></li></ul></body></html>\xEF\xBF\xBE", false},
    {"BreaksTabsAndFullWidthPunctuation", kRows,
     "<html><head></head><body>\n\t<ul class=chapters>\r\n<li><a href=1.html>第一章，起（上）</a></li>\n"
     "<li><a href=2.html>第二章：落\xEF\xBF\xBD</a></li>\n</ul></body></html>",
     true},
    {"BrokenCharacterReference", kRows,
     "<html><head></head><body><ul class=chapters><li><a href=1.html>一&#65二</a></li></ul></body></html>", false},
    {"EndTagOfAnUnknownElementPassingADiv", R"({"list": "foo > div > span", "name": "a", "address": "a"})",
     "<html><head></head><body><ul><li><foo><div><a href=0.html>零</a></foo><span><a href=1.html>一</a></span></div>"
     "</li></ul></body></html>",
     true},
    {"ManyAttributes", kRows,
     "<html><head></head><body><ul class=chapters><li><a href=1.html a1 a2 a3 a4 a5 a6 a7 a8 a9 b0 b1 b2 b3 b4 b5 b6 b7 b8 b9"
     " c0 c1 c2 c3 c4 c5 c6 c7 c8 c9 d0 d1 d2 d3 d4 d5 d6 d7 d8 d9 e0 e1 e2 e3 e4 e5 e6 e7 e8 e9 f0 f1 f2 f3 f4 f5 f6 f7 f8 f9"
     " g0 g1 g2 g3 g4>一</a></li></ul></body></html>",
     false},
    {"TruncatedCharacterAtTheEnd", kRows,
     "<html><head></head><body><ul class=chapters><li><a href=1.html>一</a><li><a href=2.html>\xE4\xB8", false},
    {"UnfinishedTag", kRows, "<html><head></head><body><ul class=chapters><li><a href=1.html>一</a></li></ul><a href", false},
    {"PlacesAmongSiblings", R"j({"list": "ul > li:nth-child(odd), dl > dd:first-child, ol > li:nth-child(2)", "name": "a",
                              "address": "a", "nextPage": "div.pager a:last-child, p a:nth-child(even)"})j",
     "<html><head></head><body><ul><li><a href=1.html>一</a></li><!-- c --><li><a href=2.html>二</a></li>t<li>"
     "<a href=3.html>三</a></ul><dl><dd><a href=4.html>四</a></dd><dd><a href=5.html>五</a></dl><ol><li><a href=6.html>六</a>"
     "<li><a href=7.html>七</a><li><a href=8.html>八</a></ol><div class=pager><a href=p1.html>1</a><a href=p2.html>2</a>"
     "<b>x</b></div><div class=pager><a href=p3.html>3</a><a href=p4.html>4</a></div><p><a href=p5.html>5</a>"
     "<a href=p6.html>6</a></p></body></html>",
     true},
    {"LastChildOfTheRows", R"({"list": "ul > li:last-child", "name": "a", "address": "a"})",
     "<html><head></head><body><ul><li><a href=1.html>一</a><li><a href=2.html>二</a></ul></body></html>", false},
    {"ItemSelectorsBeyondTheScan", R"({"list": "ul.chapters > li", "name": "a:first-child", "address": "xpath:.//a/@href"})",
     "<html><head></head><body><ul class=chapters><li><a href=1.html>一</a></li></ul></body></html>", false},
};

// Turns a cut into text so that one string comparison covers it and a failure prints both sides
// readably. What is not printed here is not compared, so a new member of the page or its entries
// has to be added or a difference in it goes unseen.
std::string Describe(const CutResult<ContentsPage>& cut) {
  // The error stands in the text too, so two failed cuts are equal just when their messages and
  // whatever they hold agree.
  std::string s = "error=" + cut.error + " next=" + cut.value.nextPage + "\n";
  // Entries are printed in the order of the cut, so a swapped, lost or doubled entry changes the
  // text. V marks a volume heading and C a chapter, and the name goes through test::U while the
  // address is appended as it is.
  for (const ContentsEntry& e : cut.value.entries)
    s += (e.volume ? "V " : "C ") + test::U(e.name) + " | " + e.address + "\n";
  return s;
}

// Carries no members: what a test needs comes from its table row, so nothing is left over from one
// row to the next.
class RowScan : public testing::TestWithParam<ScanCase> {};

// Takes the cuts first and then compares them in pairs, with expectations that do not stop the
// test, so one run shows whether the scan, the default way, the finishing or the cut in two steps
// went wrong.
TEST_P(RowScan, GivesWhatTheTreeGives) {
  const ScanCase& c = GetParam();
  // The row's object goes in last, so a single brace closes the rule. The "chapter" member just
  // completes the rule; no test on this table cuts a chapter.
  const Rule rule = test::RuleFrom(std::string(R"({"site": {"name": "s", "base": "http://s.test", "charset": "utf-8"},
      "chapter": {"content": "#c"}, "contents": )") + c.contents + "}");
  const PageInput in{c.page, "http://s.test/b/", "text/html"};
  const auto tree = CutContents(rule, in, CutWay::Tree);
  // Naming the scan keeps the tree from stepping in: a page it does not take comes back as a
  // failed cut, which is what the flag is checked against.
  const auto scan = CutContents(rule, in, CutWay::Scan);
  // With no way named the cutter chooses for itself, which is how a page the scan gives up on
  // still gets its entries.
  const auto any = CutContents(rule, in);
  // Catches changes in both directions: a scan that begins to refuse a page it used to take, and
  // one that begins to accept a page marked for the tree. The printed cut carries the error it
  // gave.
  EXPECT_EQ(scan.ok(), c.scans) << Describe(scan);
  // A scan that gave up holds an error where the tree has entries, so comparing them would fail
  // for rows marked false.
  if (scan.ok()) {
    EXPECT_EQ(Describe(scan), Describe(tree));
  }
  // Holds for rows of both kinds. For NoHtmlElement, where the scan gives up, it is the check that
  // the fallback yields the tree's entries.
  EXPECT_EQ(Describe(any), Describe(tree));
  // Without this, a tree and a default cut failing with the same message would count as agreement
  // and the row would test nothing.
  EXPECT_TRUE(tree.ok()) << tree.error;
  // Prints the entries after FinishContents has worked on them with the rule. The volume mark,
  // next page and error are left out here, as the Describe comparisons cover them.
  const auto finished = [&](const CutResult<ContentsPage>& cut) {
    std::string s;
    for (const ContentsEntry& e : FinishContents(rule, cut.value.entries)) s += test::U(e.name) + "|" + e.address + "\n";
    return s;
  };
  EXPECT_EQ(finished(any), finished(tree));
  // Cut in two steps (the rows' entries made later): the same cut, split
  // wherever the scan takes the page.
  const ContentsCutInTwo two = CutContentsInTwo(rule, in);
  // An empty rest means the page was cut whole. The cast is there to compare a callable with a
  // bool, asking whether it holds something to call.
  EXPECT_EQ(static_cast<bool>(two.rest), c.scans);
  // A copy, so the second step can add to it while the head stays as it was returned. For a page
  // cut whole it already holds the full result.
  CutResult<ContentsPage> joined = two.head;
  if (two.rest) {
    // The entries have to come from the second step alone; were some already in the head, the
    // comparison below could not tell which step made them.
    EXPECT_TRUE(joined.value.entries.empty());
    // Fills the vector it is handed, which completes the joined page; the error and next page stay
    // as the head gave them.
    two.rest(joined.value.entries);
  }
  // Compared with the one-call cut, which was matched to the tree above, so agreement here ties
  // the two-step cut to the tree as well.
  EXPECT_EQ(Describe(joined), Describe(any));
}

// A rule whose title replacements may fail is cut whole: a regex over its
// budget fails the page at once, before its next page is asked for.
TEST(RowScanInTwo, TitleReplacementsKeepTheCutWhole) {
  // The "contents" member is the same as kRows, so the title replacement is what sets this rule
  // apart. The backslashes are doubled for JSON: the regex read is \s*\(\d+\)$, which takes a
  // number in brackets and the blanks before it off the end of a title.
  const Rule rule = test::RuleFrom(R"({"site": {"name": "s", "base": "http://s.test", "charset": "utf-8"},
      "chapter": {"content": "#c"},
      "contents": {"list": "ul.chapters > li", "name": "a", "address": "a", "nextPage": "div.pager a[rel=next]"},
      "clean": {"title": {"replace": [{"regex": "\\s*\\(\\d+\\)$", "with": ""}]}}})");
  // Plain markup of the kind the scan takes in the table above, so a missing second step is down
  // to the rule and not to the page.
  const std::string page =
      "<html><head></head><body><ul class=chapters><li><a href=1.html>一 (2)</a></li></ul>"
      "<div class=pager><a rel=next href=p2.html>下一页</a></div></body></html>";
  const PageInput in{page, "http://s.test/b/", "text/html"};
  const ContentsCutInTwo two = CutContentsInTwo(rule, in);
  // No second step, so the head has to hold the entries as well as the next page, which the two
  // comparisons below confirm.
  EXPECT_FALSE(two.rest);
  EXPECT_EQ(Describe(two.head), Describe(CutContents(rule, in)));
  EXPECT_EQ(Describe(two.head), "error= next=http://s.test/b/p2.html\nC 一 | http://s.test/b/1.html\n");
}

// The name function makes a test read Pages/RowScan.GivesWhatTheTreeGives/PlainRowsAndPager;
// without it rows would be numbered, and inserting one would rename those after it.
INSTANTIATE_TEST_SUITE_P(Pages, RowScan, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

// The chapter cutter's scan against its tree, as for the contents.
struct ChapterScanCase {
  const char* name;
  // Members without braces around them, unlike ScanCase's contents, because the test puts them
  // between its own members and the closing brace. A comma at the end would break the JSON.
  const char* rule;  // the rule's "chapter" and "clean" members
  const char* page;
  // Checked against the forced scan alone, as chapters have no cut in two steps here.
  bool scans;
};

std::ostream& operator<<(std::ostream& os, const ChapterScanCase& c) { return os << c.name; }

// The drops are single compounds of different kinds: [class*=tip] matches part of a class, so "x
// tipbox" is dropped, while div.ad leaves a p of class ad standing. In the content regex (?m) sets
// ^ and $ at line ends, so a match covers one line and not the whole text. The title regex turns
// "第一章 风起 (2)" into "第一章 风起".
constexpr const char* kChapter =
    R"("chapter": {"title": "h1", "content": "#content", "nextPage": "div.bottom a"},
       "clean": {"content": {"drop": ["script", "div.ad", "[class*=tip]"], "remove": ["本站"],
                             "replace": [{"regex": "(?m)^.*广告.*$", "with": ""}]},
                 "title": {"replace": [{"regex": "\\s*\\(\\d+\\)$", "with": ""}]}})";

// Near-twins mark where the scan stops: content elements side by side are scanned but one inside
// another is not, and on the same page the pick @html is scanned while @text is left to the tree.
// A drop with a combinator, div > p.ad, also goes to the tree, though div.ad alone does not.
// NoTitleFound has no h1 and still has to cut without error.
const ChapterScanCase kChapterCases[] = {
    {"ParagraphsBreaksAndIndents", kChapter,
     "<!DOCTYPE html><html><head><title>t</title><script>var x='<div id=content>';</script></head><body>"
     "<div class=nav><a href=/>首页</a></div><h1>第一章 风起 (2)</h1><div id=content>&nbsp;&nbsp;&nbsp;&nbsp;少年背起行囊，"
     "<br />&nbsp;&nbsp;&nbsp;&nbsp;走下石阶。<br/><br>\n<p>　　山下是河。</p><p>本站最快</p>广告行\n尾声&amp;&lt;x&gt;</div>"
     "<div class=bottom><a href=1.html>目录</a><a href=12_2.html>下一页</a></div></body></html>",
     true},
    {"DroppedAndHiddenElements", kChapter,
     "<html><head></head><body><h1>题</h1><div id=content>前<div class=ad>广而告之</div>后<span class=\"x tipbox\">提示</span>"
     "又<script>document.write('x')</script>再<button>按</button><noscript>无</noscript><select><option>选</select>完"
     "<p class=ad>段</p><b>粗<i>斜</i></b></div></body></html>",
     true},
    {"PicturesAgainstTheBase", kChapter,
     "<html><head><base href=\"http://img.test/c/\"></head><body><h1>图</h1><div id=content>一<img src=1.png>二"
     "<img data-src=2.png src=x.png><img data-original=\"http://p.test/3.jpg\" data-src=no.png>"
     "<img src=\"javascript:alert(1)\" data-src=4.png><img src=\"javascript:x\"><p><img src=5.gif alt=五></p>三</div></body></html>",
     true},
    {"SeveralContentElements", R"("chapter": {"title": "h1", "content": "#content, div.text"})",
     "<html><head></head><body><h1>多</h1><div class=text>甲<br>乙</div><div id=content>丙</div><div class=text>丁</div>"
     "</body></html>",
     true},
    {"ContentInContent", R"("chapter": {"content": "#content, div.text"})",
     "<html><head></head><body><div id=content>甲<div class=text>乙</div></div></body></html>", false},
    {"UnclosedParagraphsAndStrayEndTags", kChapter,
     "<html><head></head><body><h1>乱<br>码</h1><div id=content><p>一<p>二</span><p>三<div>四</p>五</font></div>六</div>七"
     "</body></html>",
     true},
    {"NextPageTextDecides",
     R"("chapter": {"content": "#content", "nextPage": "div.bottom a", "nextPageText": "下一页"})",
     "<html><head></head><body><div id=content>文</div><div class=bottom><a href=\"http://s.test/b/12.html\">本章</a>"
     "<a href=13.html><b>下一</b>页</a></div></body></html>",
     true},
    {"NextPageLeavesTheChapter", kChapter,
     "<html><head></head><body><div id=content>文</div><div class=bottom><a href=13.html>下一章</a></div></body></html>", true},
    {"TitleByAttribute", R"("chapter": {"title": "meta[property='og:title'] @content", "content": "#content"})",
     "<html><head><meta property=og:title content=\"第二章&amp;雨\"><title>x</title></head><body><div id=content>文</div>"
     "</body></html>",
     true},
    {"CommentsAndCrLf", kChapter,
     "<html>\r\n<head></head>\r\n<body>\r\n<h1>章\r\n名</h1>\r\n<div id=content>\r\n一<!-- 注 -->二\r\n<br>\r\n三\r\n</div>\r\n"
     "</body>\r\n</html>",
     true},
    {"ContentAsHtmlPick", R"("chapter": {"content": "#content @html"})",
     "<html><head></head><body><div id=content>一<br>二</div></body></html>", true},
    {"ContentAsTextPick", R"("chapter": {"content": "#content @text"})",
     "<html><head></head><body><div id=content>一<br>二</div></body></html>", false},
    {"DropsBeyondOneCompound", R"("chapter": {"content": "#content"}, "clean": {"content": {"drop": ["div > p.ad"]}})",
     "<html><head></head><body><div id=content>一<p class=ad>告</p></div></body></html>", false},
    {"TextOutsideTheBody", kChapter, "<html>文<body><div id=content>一</div></body></html>", false},
    {"NoTitleFound", kChapter, "<html><head></head><body><div id=content>一</div></body></html>", true},
    {"NextPageAsLastChild", R"("chapter": {"title": "div.t > h1:first-child", "content": "#content",
                                "nextPage": "div.bottom a:last-child"})",
     "<html><head></head><body><div class=t><h1>甲</h1><h1>乙</h1></div><div id=content>一</div><div class=bottom>"
     "<a href=12_2.html>下</a><a href=12_3.html>末</a></div><div class=bottom><a href=12_4.html>x</a><span></span></div>"
     "</body></html>",
     true},
};

// A fixture of its own, because a parameterized suite has one parameter type and chapter rows are
// of another type than contents rows.
class ChapterScan : public testing::TestWithParam<ChapterScanCase> {};

// The counterpart of Describe for chapters: one line for the error, title and next page, then one
// for each paragraph in order, so a paragraph split or joined differently changes the text.
std::string DescribeChapter(const CutResult<ChapterPage>& cut) {
  std::string s = "error=" + cut.error + " title=" + test::U(cut.value.title) + " next=" + cut.value.nextPage + "\n";
  // A paragraph with a picture prints as P and its address, and its text is left out; should both
  // be set, a difference in the text would not be seen.
  for (const Paragraph& p : cut.value.paragraphs) s += (p.picture.empty() ? "T " + test::U(p.text) : "P " + p.picture) + "\n";
  return s;
}

// Follows the contents test without the finishing and two-step checks: forced scan against the
// flag, then the scan where it succeeded and the default way against the tree.
TEST_P(ChapterScan, GivesWhatTheTreeGives) {
  const ChapterScanCase& c = GetParam();
  // Here the "contents" member is the one that just completes the rule. It ends in a comma because
  // the row's members follow it directly.
  const Rule rule = test::RuleFrom(std::string(R"({"site": {"name": "s", "base": "http://s.test", "charset": "utf-8"},
      "contents": {"list": "a", "name": "a", "address": "a"}, )") + c.rule + "}");
  const PageInput in{c.page, "http://s.test/b/12.html", "text/html"};
  // The same address is passed on its own and as the page's, so no row covers a page whose address
  // differs from that argument.
  const auto tree = CutChapter(rule, in, "http://s.test/b/12.html", CutWay::Tree);
  const auto scan = CutChapter(rule, in, "http://s.test/b/12.html", CutWay::Scan);
  const auto any = CutChapter(rule, in, "http://s.test/b/12.html");
  EXPECT_EQ(scan.ok(), c.scans) << DescribeChapter(scan);
  // As for the contents, a scan that gave up has nothing to compare; such rows rest on the default
  // cut below.
  if (scan.ok()) {
    EXPECT_EQ(DescribeChapter(scan), DescribeChapter(tree));
  }
  EXPECT_EQ(DescribeChapter(any), DescribeChapter(tree));
  // Applies to rows without a title or a next page too, so a missing h1 or link must not turn into
  // an error of the cut.
  EXPECT_TRUE(tree.ok()) << tree.error;
}

// The prefix Pages can be used again because the suite's name follows it, giving Pages/ChapterScan
// beside Pages/RowScan.
INSTANTIATE_TEST_SUITE_P(Pages, ChapterScan, testing::ValuesIn(kChapterCases),
                         [](const testing::TestParamInfo<ChapterScanCase>& info) { return std::string(info.param.name); });

// A page in GBK is scanned as its UTF-8 twin is, and cut as the tree cuts it.
TEST(RowScanCharset, GbkPageIsScannedAsItsUtf8Twin) {
  // Mixes Chinese characters, a named reference and a euro sign in one name, so decoding the
  // charset and decoding references both have to work for the twins to agree.
  const std::string utf8 =
      "<html><head></head><body><ul class=chapters><li><a href=1.html>第一章 山河&nbsp;€</a></li></ul></body></html>";
  // Builds rules that differ in their charset and nothing else, so a difference between the twins'
  // cuts cannot come from the selectors.
  const auto rule = [](const char* charset) {
    return test::RuleFrom(std::string(R"({"site": {"name": "s", "base": "http://s.test", "charset": ")") + charset +
                          R"("}, "chapter": {"content": "#c"}, "contents": )" + kRows + "}");
  };
  const Rule gbkRule = rule("gbk"), utf8Rule = rule("utf-8");
  // ASCII keeps its bytes in GB18030 and the later bytes of a longer character are never '<', so
  // the tags stay as they are and the searches for </a> below find the real end tag.
  const std::string gbk = Utf8ToGb18030(utf8);
  const auto scanned = CutContents(gbkRule, {gbk, "http://s.test/b/", ""}, CutWay::Scan);
  EXPECT_TRUE(scanned.ok()) << scanned.error;
  // Together with the next check this ties the GBK scan both to its own tree and to the UTF-8
  // scan, so an error in the charset handling shared by scan and tree would still show.
  EXPECT_EQ(Describe(scanned), Describe(CutContents(gbkRule, {gbk, "http://s.test/b/", ""}, CutWay::Tree)));
  EXPECT_EQ(Describe(scanned), Describe(CutContents(utf8Rule, {utf8, "http://s.test/b/", ""}, CutWay::Scan)));
  // Bytes that are no GBK character, in a name and as a lead byte at the very end: the tree cuts the page.
  for (const std::string& bad : {gbk.substr(0, gbk.find("</a>")) + "\x81" + gbk.substr(gbk.find("</a>")),
                                 gbk.substr(0, gbk.find("</a>")) + "</a></li><li><a href=2.html>\xE7"}) {
    // In the first page 0x81 starts a two-byte character but is followed by '<', which cannot be
    // its second byte. The second page closes its first row, opens another and ends on the lead
    // byte 0xE7 with nothing after it, so the scan also has to notice a character cut off by the
    // end of the page.
    EXPECT_FALSE(CutContents(gbkRule, {bad, "http://s.test/b/", ""}, CutWay::Scan).ok());
    // Whatever the tree makes of the bad bytes is what the default way has to give, error
    // included. Unlike in the tables, the tree is not required to succeed here.
    EXPECT_EQ(Describe(CutContents(gbkRule, {bad, "http://s.test/b/", ""})),
              Describe(CutContents(gbkRule, {bad, "http://s.test/b/", ""}, CutWay::Tree)));
  }
}

}  // namespace
}  // namespace qb::rules
