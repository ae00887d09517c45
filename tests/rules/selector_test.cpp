// Selectors of each kind on small pages: what they find, what they pick, and
// how they behave on broken markup, missing elements, relative addresses and
// pages in each charset.
#include <gtest/gtest.h>

#include "rules/page.h"
#include "rules/selector.h"
#include "rules_test_support.h"

namespace qb::rules {
namespace {

// The row shared by the CSS, XPath, regex, JSON and address suites. The pointers refer to literals
// and static arrays, which outlive the test run.
struct SelectCase {
  const char* name;
  const char* page;      // UTF-8 HTML (or JSON)
  const char* selector;  // as a rule file writes it
  // An empty string stands for no value as well as for one empty value; "|" stands for two empty
  // values.
  const char* expected;  // the values found, joined by "|"
};

// The bar goes before every value but the first, so n values give n-1 bars, even when the values
// are empty.
std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "|" : "") + v[i];
  return out;
}

// Compiles the selector and runs it over the whole page. Failures come back as text in place of
// the values, so a case that goes wrong shows the reason in its comparison. `fallback` is what to
// take from an element when the selector names no pick of its own, such as @html or @href.
std::string Selected(const std::string& page, const std::string& selector, const Pick& fallback = {Pick::Kind::Text, ""}) {
  std::string error;
  const auto sel = CompileSelectorString(selector, error);
  if (!sel) return "compile error: " + error;
  Page p(page, "http://site.test/dir/page.html", "text/html; charset=utf-8", Charset::Auto, Charset::Utf8);
  // A selector that does not compile is reported through `error`, but one that fails on a page
  // throws, so both ways have to be caught here.
  try {
    return Join(p.Values(*sel, nullptr, fallback));
  } catch (const SelectError& e) {
    return std::string("error: ") + e.what();
  }
}

// Used by two groups of cases, the grammar on a sound page and the recovery from broken markup. In
// the latter, a stray 0xFF gives one U+FFFD and the cut-off sequence E6 96 gives two, one for each
// byte, and the paragraph after them is still found.
class CssSelects : public ::testing::TestWithParam<SelectCase> {};
TEST_P(CssSelects, FindsWhatABrowserWould) { EXPECT_EQ(Selected(GetParam().page, GetParam().selector), GetParam().expected); }

// Markup shared by the CSS and XPath cases. Both outer divs carry the class wide, one title holds
// a single quote, data-x has no value, and the span sits inside a p, not directly under a div.
// Text of neighbouring blocks is joined with a blank, while inline text is not: hence "one two
// three p1s p2".
const char kList[] =
    "<div id=main class='box wide'><ul><li class=a>one</li><li class='a b'>two</li><li>three</li></ul>"
    "<p lang=zh-CN title=\"x'y\">p1<span>s</span></p><p data-x>p2</p></div><div class=wide>out</div>";

// ChildOnly finds nothing because the span's parent is a p, though Descendant finds it.
// Alternatives names span first but gets "two" first, since the values follow the page and not the
// selector. AttributeValueWithQuote matters because the CSS is turned into XPath, whose strings
// have no escape: a value with a single quote cannot simply be put between single quotes. A
// missing attribute gives no value at all, not an empty one for each element.
INSTANTIATE_TEST_SUITE_P(
    Grammar, CssSelects,
    ::testing::Values(SelectCase{"Type", kList, "li", "one|two|three"},
                      SelectCase{"TypeIsCaseBlind", kList, "LI", "one|two|three"},
                      SelectCase{"Id", kList, "#main > p", "p1s|p2"},
                      SelectCase{"ClassAmongSeveral", kList, ".wide", "one two three p1s p2|out"},
                      SelectCase{"TwoClasses", kList, "li.a.b", "two"},
                      SelectCase{"ClassIsAWholeWord", "<i class=ab>x</i><i class=a>y</i>", ".a", "y"},
                      SelectCase{"AttributePresent", kList, "p[data-x]", "p2"},
                      SelectCase{"AttributeEquals", kList, "[lang=zh-CN]", "p1s"},
                      SelectCase{"AttributeContains", kList, "p[lang*=CN]", "p1s"},
                      SelectCase{"AttributeStartsAndEnds", kList, "p[lang^=zh][lang$=CN]", "p1s"},
                      SelectCase{"AttributeWord", kList, "div[class~=box]", "one two three p1s p2"},
                      SelectCase{"AttributeValueWithQuote", kList, "p[title=\"x'y\"]", "p1s"},
                      SelectCase{"Descendant", kList, "div span", "s"},
                      SelectCase{"ChildOnly", kList, "div > span", ""},
                      SelectCase{"FirstChild", kList, "li:first-child", "one"},
                      SelectCase{"LastChild", kList, "li:last-child", "three"},
                      SelectCase{"NthChild", kList, "li:nth-child(2)", "two"},
                      SelectCase{"NthChildOdd", kList, "li:nth-child(odd)", "one|three"},
                      SelectCase{"Alternatives", kList, "span, li.b", "two|s"},  // in document order
                      SelectCase{"PickHtml", kList, "p[lang] @html", "p1<span>s</span>"},
                      SelectCase{"PickAttribute", kList, "p[lang] @title", "x'y"},
                      SelectCase{"MissingElement", kList, "table td", ""},
                      SelectCase{"MissingAttributeGivesNothing", kList, "li @href", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// libxml2's recovering parser: what a browser makes of broken markup.
INSTANTIATE_TEST_SUITE_P(
    BrokenHtml, CssSelects,
    ::testing::Values(SelectCase{"UnclosedParagraphs", "<div id=c><p>a<p>b<p>c</div>", "#c p", "a|b|c"},
                      SelectCase{"UnclosedListItems", "<ul><li>a<li>b</ul>", "li", "a|b"},
                      SelectCase{"StrayEndTags", "<div id=c>a</span></b>b</div>", "#c", "ab"},
                      SelectCase{"UnquotedAttributes", "<a href=/x/1.html class=n>t</a>", "a.n @href", "/x/1.html"},
                      SelectCase{"UpperCaseMarkup", "<DIV ID=C><A HREF='/u'>T</A></DIV>", "#C a @href", "/u"},
                      SelectCase{"NoHtmlOrBody", "<span class=x>bare</span>", "span.x", "bare"},
                      SelectCase{"ScriptAndStyleAreNoText", "<div id=c>a<script>var x='<b>';</script><style>p{}</style>b</div>",
                                 "#c", "ab"},
                      SelectCase{"EntitiesDecoded", "<p>&lt;&amp;&gt;&#x4E00;&quot;</p>", "p", "<&>一\""},
                      SelectCase{"TruncatedPage", "<ul><li>a</li><li>b", "li", "a|b"},
                      SelectCase{"BytesThatAreNoUtf8", "<p>\xE4\xB8\xAD\xFF\xE6\x96</p><p>x</p>", "p", "中\uFFFD\uFFFD\uFFFD|x"}),
    [](const auto& info) { return std::string(info.param.name); });

class XPathSelects : public ::testing::TestWithParam<SelectCase> {};
TEST_P(XPathSelects, FindsWhatXPathSays) { EXPECT_EQ(Selected(GetParam().page, GetParam().selector), GetParam().expected); }
// An expression may give nodes, a string or a number; the last two count as one value, and the
// number comes without decimals. TextNodes gives "a" and "c" as separate values and leaves out the
// text inside b. In BrokenMarkup td[2] counts within its row, so the parser must have closed the
// first cell before the second one opens.
INSTANTIATE_TEST_SUITE_P(
    Cases, XPathSelects,
    ::testing::Values(SelectCase{"Elements", kList, "xpath://li[@class]", "one|two"},
                      SelectCase{"AttributeNodes", "<a href=1>x</a><a href=2>y</a>", "xpath://a/@href", "1|2"},
                      SelectCase{"StringResult", kList, "xpath:string(//p[1]/@lang)", "zh-CN"},
                      SelectCase{"CountResult", kList, "xpath:count(//li)", "3"},
                      SelectCase{"TextNodes", "<p>a<b>b</b>c</p>", "xpath://p/text()", "a|c"},
                      SelectCase{"Position", kList, "xpath:(//li)[last()]", "three"},
                      SelectCase{"BrokenMarkup", "<table><tr><td>a<td>b</table>", "xpath://td[2]", "b"},
                      SelectCase{"Missing", kList, "xpath://table", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class RegexSelects : public ::testing::TestWithParam<SelectCase> {};
TEST_P(RegexSelects, TakesTheCapturingGroup) { EXPECT_EQ(Selected(GetParam().page, GetParam().selector), GetParam().expected); }
// The pattern runs over the markup itself; tags are stripped and entities decoded in what it
// captured, so "<b>粗&amp;体</b>" becomes "粗&体". A byte that is no UTF-8 counts as one character,
// U+FFFD, and the dot takes it. In EmptyMatchesEndTheLoop the pattern matches emptily before a, b
// and c and at the end: four empty values, three bars. The search has to step forward after each
// empty match or it would stay at the same place.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegexSelects,
    ::testing::Values(SelectCase{"GroupOne", "<i>id=12</i><i>id=34</i>", "regex:id=(\\d+)", "12|34"},
                      SelectCase{"WholeMatchWithoutGroup", "a1b22c", "regex:\\d+", "1|22"},
                      SelectCase{"TagsStrippedAndEntitiesDecoded", "<p>x: <b>粗&amp;体</b>|</p>", "regex:x: (.*?)\\|", "粗&体"},
                      SelectCase{"ChineseText", "作者：墨白<br>", "regex:作者：([^<]+)", "墨白"},
                      SelectCase{"UnicodeClasses", "第12章", "regex:第(\\d+)章", "12"},
                      SelectCase{"NoMatch", "abc", "regex:(x+)", ""},
                      SelectCase{"BytesThatAreNoUtf8", "a\xFF" "b", "regex:a(.)b", "\uFFFD"},
                      SelectCase{"EmptyMatchesEndTheLoop", "abc", "regex:(x*)", "|||"}),
    [](const auto& info) { return std::string(info.param.name); });

class JsonSelects : public ::testing::TestWithParam<SelectCase> {};
TEST_P(JsonSelects, WalksThePath) {
  std::string error;
  const auto sel = CompileSelectorString(GetParam().selector, error);
  ASSERT_TRUE(sel) << error;
  // The rule's charset says GBK although the bytes are UTF-8; the Chinese values are expected to
  // come out right all the same.
  Page p(GetParam().page, "http://site.test/api", "application/json", Charset::Gbk, Charset::Utf8);
  try {
    EXPECT_EQ(Join(p.Values(*sel, nullptr, {Pick::Kind::Text, ""})), GetParam().expected);
  } catch (const SelectError& e) {
    // An error is compared with `expected` like a value, so a case can ask for a failure by its
    // full message.
    EXPECT_EQ(std::string("error: ") + e.what(), GetParam().expected);
  }
}
// The second entry holds another n one level deeper, under x. That tells the wildcard, which finds
// two names, from the descendant search, which finds three.
const char kJson[] = R"({"data": {"list": [{"n": "甲", "id": 1}, {"n": "乙", "id": 2, "x": {"n": "丙"}}], "ok": true, "none": null}})";
// A negative index counts from the end, so -1 is the second of two entries. Null and a path that
// leads nowhere both give no value rather than an error; only an answer that is no JSON throws. An
// object taken as text is written out again without blanks: {"b": 1} becomes {"b":1}.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonSelects,
    ::testing::Values(SelectCase{"Keys", kJson, "json:$.data.ok", "true"},
                      SelectCase{"Wildcard", kJson, "json:$.data.list[*].n", "甲|乙"},
                      SelectCase{"Index", kJson, "json:$.data.list[1].id", "2"},
                      SelectCase{"IndexFromTheEnd", kJson, "json:$.data.list[-1].n", "乙"},
                      SelectCase{"QuotedKey", kJson, "json:$['data']['list'][0]['n']", "甲"},
                      SelectCase{"Descendants", kJson, "json:$..n", "甲|乙|丙"},
                      SelectCase{"NullGivesNothing", kJson, "json:$.data.none", ""},
                      SelectCase{"Missing", kJson, "json:$.data.nothing[3]", ""},
                      SelectCase{"ObjectAsText", R"({"a": {"b": 1}})", "json:$.a", "{\"b\":1}"},
                      SelectCase{"NotJson", "<html>oops</html>", "json:$.a",
                                 "error: the answer is not JSON (parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<')"}),
    [](const auto& info) { return std::string(info.param.name); });

// Addresses are made absolute against the page they came from.
class AddressPicks : public ::testing::TestWithParam<SelectCase> {};
TEST_P(AddressPicks, BecomeAbsolute) {
  std::string error;
  const auto sel = CompileSelectorString(GetParam().selector, error);
  ASSERT_TRUE(sel) << error;
  // The address has a directory, a file name and a query, so each kind of link shows what it
  // keeps: 2.html replaces the file name, ?p=2 keeps index.html and replaces x=1, and //cdn.test
  // keeps only https.
  Page p(GetParam().page, "https://site.test/book/7/index.html?x=1", "", Charset::Utf8, Charset::Utf8);
  std::vector<std::string> out;
  // Two steps: Values gives the link as the page has it, and Absolute resolves it. A refused
  // address becomes an empty string that keeps its place in the list.
  for (const auto& v : p.Values(*sel, nullptr, {Pick::Kind::Attr, "href"})) out.push_back(p.Absolute(v));
  EXPECT_EQ(Join(out), GetParam().expected);
}
// Two refused links therefore give "|" and a single one gives "". In BlanksAndNewlines the outer
// blanks are trimmed and the newline inside is removed, so both parts of the path join up.
// ChineseInPath is percent-encoded from its UTF-8 bytes. In RegexGroupIsTheAddress the captured
// text is the address itself, as there is no element to take an href from.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressPicks,
    ::testing::Values(SelectCase{"Relative", "<a href=2.html>x</a>", "a", "https://site.test/book/7/2.html"},
                      SelectCase{"Parent", "<a href=../../top.html>x</a>", "a", "https://site.test/top.html"},
                      SelectCase{"RootRelative", "<a href=/b/1/>x</a>", "a", "https://site.test/b/1/"},
                      SelectCase{"SchemeRelative", "<a href=//cdn.test/i.png>x</a>", "a", "https://cdn.test/i.png"},
                      SelectCase{"QueryOnly", "<a href='?p=2'>x</a>", "a", "https://site.test/book/7/index.html?p=2"},
                      SelectCase{"FragmentDropped", "<a href='3.html#top'>x</a>", "a", "https://site.test/book/7/3.html"},
                      SelectCase{"EntityInHref", "<a href='list?a=1&amp;b=2'>x</a>", "a", "https://site.test/book/7/list?a=1&b=2"},
                      SelectCase{"BlanksAndNewlines", "<a href=' /x\n/y.html '>x</a>", "a", "https://site.test/x/y.html"},
                      SelectCase{"ChineseInPath", "<a href='/搜索/'>x</a>", "a", "https://site.test/%E6%90%9C%E7%B4%A2/"},
                      SelectCase{"BaseElementCounts", "<head><base href='http://other.test/d/'></head><a href=p.html>x</a>",
                                 "a", "http://other.test/d/p.html"},
                      SelectCase{"ScriptDropped", "<a href='javascript:go(1)'>x</a><a href=' JavaScript:x'>y</a>", "a", "|"},
                      SelectCase{"FileAndDataDropped", "<a href='file:///etc/passwd'>x</a><a href='data:text/html,x'>y</a>", "a", "|"},
                      SelectCase{"MailDropped", "<a href='mailto:a@b.test'>x</a>", "a", ""},
                      SelectCase{"RegexGroupIsTheAddress", "<a href=\"5.html\">", "regex:href=\"([^\"]+)\"", "https://site.test/book/7/5.html"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same page in each charset, declared in the header, in a meta element,
// or not at all, selects the same text.
struct CharsetCase {
  const char* name;
  const char* encoding;  // iconv name of the bytes
  const char* contentType;
  // Whether the page names `encoding` in a meta element.
  bool meta;
  // The charset the rule states; Auto leaves the choice to the header, the meta element or the
  // bytes.
  Charset rule;
  // Used when nothing else tells. Except in GbkByFallback it differs from the real encoding, so a
  // page that wrongly falls through to it comes out garbled and fails.
  Charset fallback;
};
class CharsetPages : public ::testing::TestWithParam<CharsetCase> {};
TEST_P(CharsetPages, DecodeToTheSameText) {
  // The text is in traditional characters, which GBK and Big5 can both encode; many simplified
  // ones have no place in Big5.
  const std::string utf8 =
      "<html><head>" + std::string(GetParam().meta ? "<meta charset=\"" + std::string(GetParam().encoding) + "\">" : "") +
      "</head><body><h1 id=t>第一章 風起雲湧</h1><div id=c>天地玄黃，宇宙洪荒。日月盈昃，辰宿列張。寒來暑往，秋收冬藏。閏餘成歲，律呂調陽。"
      "雲騰致雨，露結為霜。金生麗水，玉出崑岡。劍號巨闕，珠稱夜光。</div></body></html>";
  // Empty here means the bytes still have to be encoded; UTF-8 needs no conversion.
  std::string bytes = std::string(GetParam().encoding) == "UTF-8" ? utf8 : "";
  if (bytes.empty()) {
    // Any name other than BIG5 ends up as GBK, so a case in a further encoding needs a branch of
    // its own here.
    const Charset cs = std::string(GetParam().encoding) == "BIG5" ? Charset::Big5 : Charset::Gbk;
    bytes = EncodeFromUtf8(utf8, cs);
  }
  std::string error;
  const auto sel = CompileSelectorString("#t", error);
  Page p(bytes, "http://site.test/", GetParam().contentType, GetParam().rule, GetParam().fallback);
  EXPECT_EQ(p.First(*sel, nullptr, {Pick::Kind::Text, ""}), "第一章 風起雲湧");
}
// A GBK page with bytes that are no GBK: the parser's own decoding stops
// there, so the page is decoded by the engine instead and nothing after the
// bad bytes is lost.
TEST(GbkPageWithBadBytes, LosesNothingAfterThem) {
  // 0xFF cannot begin a GBK character, so each of the two bytes becomes one U+FFFD. The 文 right
  // after them must not be swallowed as the second half of a pair.
  const std::string page = ::qb::Gbk("<div><p>前文</p><p>中") + "\xFF\xFF" + ::qb::Gbk("文</p><p>后文</p></div>");
  std::string error;
  const auto sel = CompileSelectorString("p", error);
  for (const Charset cs : {Charset::Gbk, Charset::Gb18030}) {
    Page p(page, "http://site.test/", "", cs, Charset::Utf8);
    EXPECT_EQ(Join(p.Values(*sel, nullptr, {Pick::Kind::Text, ""})), "前文|中\uFFFD\uFFFD文|后文");
  }
}

// GbkByHeader declares GB2312, yet the heading has traditional characters outside that set: the
// label has to be read as its superset GBK.
INSTANTIATE_TEST_SUITE_P(
    Cases, CharsetPages,
    ::testing::Values(CharsetCase{"GbkByRule", "GBK", "", false, Charset::Gbk, Charset::Utf8},
                      CharsetCase{"GbkByHeader", "GBK", "text/html; charset=GB2312", false, Charset::Auto, Charset::Utf8},
                      CharsetCase{"GbkByMeta", "GBK", "text/html", true, Charset::Auto, Charset::Utf8},
                      CharsetCase{"GbkByFallback", "GBK", "", false, Charset::Auto, Charset::Gbk},
                      CharsetCase{"Big5ByHeader", "BIG5", "text/html;charset=big5", false, Charset::Auto, Charset::Utf8},
                      CharsetCase{"Big5ByRule", "BIG5", "", false, Charset::Big5, Charset::Utf8},
                      CharsetCase{"Utf8ByMeta", "UTF-8", "", true, Charset::Auto, Charset::Gbk},
                      CharsetCase{"Utf8ByDetection", "UTF-8", "", false, Charset::Auto, Charset::Gbk},
                      CharsetCase{"RuleOverridesAWrongMeta", "UTF-8", "", false, Charset::Utf8, Charset::Gbk}),
    [](const auto& info) { return std::string(info.param.name); });

// A list's fields are looked for within each entry, also when the list
// comes from a regex (the entry is then a piece of markup of its own).
TEST(ListItems, FieldsAreLookedForWithinEachEntry) {
  // The second entry has no i element, so a search that strayed outside the entry would show up by
  // returning "x" for it.
  const std::string page = "<ul><li><a href=1>A</a><i>x</i></li><li><a href=2>B</a></li></ul>";
  std::string error;
  const auto list = CompileSelectorString("li", error);
  // The lazy .*? stops at the first closing tag; a greedy one would take both entries as one.
  const auto fromRegex = CompileSelectorString("regex:(<li>.*?</li>)", error);
  const auto name = CompileSelectorString("a", error);
  const auto tag = CompileSelectorString("i", error);
  Page p(page, "http://site.test/", "", Charset::Utf8, Charset::Utf8);
  // Both kinds of list must pass the same checks, though one yields elements of the page and the
  // other pieces of markup.
  for (const Selector* l : {&*list, &*fromRegex}) {
    const auto items = p.Select(*l, nullptr);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(p.First(*name, &items[1], {Pick::Kind::Text, ""}), "B");
    // First gives the attribute as written; making it absolute is a separate call.
    EXPECT_EQ(p.First(*name, &items[1], {Pick::Kind::Attr, "href"}), "2");
    EXPECT_EQ(p.First(*tag, &items[0], {Pick::Kind::Text, ""}), "x");
    EXPECT_EQ(p.First(*tag, &items[1], {Pick::Kind::Text, ""}), "");  // not the first entry's
  }
}

// CSS turned into XPath: a few shapes pinned, so a change of the
// translation shows.
TEST(CssToXPath, Translation) {
  std::string error;
  // With false the search begins below the context, and a leading id is looked up by id() and then
  // checked for its type. The class test pads both sides with blanks: ' a b ' contains ' b ', but
  // ' ab ' does not.
  EXPECT_EQ(CssToXPath("div#a > p.b", false, error),
            "id('a')[self::div[@id='a']]/p[contains(concat(' ',normalize-space(@class),' '),' b ')]");
  // With true the context element itself may match too, and the id becomes an ordinary condition.
  EXPECT_EQ(CssToXPath("div#a > p.b", true, error),
            "descendant-or-self::div[@id='a']/p[contains(concat(' ',normalize-space(@class),' '),' b ')]");
  EXPECT_EQ(CssToXPath("a", true, error), "descendant-or-self::a");
  // The third child is the one with 3-1=2 elements before it, of whatever type.
  EXPECT_EQ(CssToXPath("li:nth-child(3)", false, error), "descendant::li[count(preceding-sibling::*)=2]");
  EXPECT_EQ(CssToXPath("a, b", false, error), "descendant::a | descendant::b");
  EXPECT_EQ(error, "");
}


// Single-compound CSS under an entry is matched without the XPath engine:
// it must find the same elements, in the same order, as its XPath does.
class SimpleUnderItem : public ::testing::TestWithParam<const char*> {};

TEST_P(SimpleUnderItem, FindsWhatItsXPathFinds) {
  // One row lies inside the other. XPath's normalize-space counts only space, tab, carriage return
  // and line feed as blanks, so a matcher that also split class names at the form feed or the
  // vertical tab would find t or w where the XPath does not.
  const std::string page =
      "<div class=\"row w\" data-x=1><a href=\"/book/1.html\">A</a><span class=t>t1</span>"
      "<p class=\"c\"><a rel=next href=\"/b/2.html\">B</a><span class=\"t\fu\">t2</span>"
      "<b class=\"x\vw\">v</b><a href=\"https://o.test/book\">C</a></p>"
      "<div class=row><a href=x.htm>D</a></div></div>";
  std::string error;
  const auto row = CompileSelectorString("div.row", error);
  const auto css = CompileSelectorString(GetParam(), error);
  ASSERT_TRUE(row && css) << error;
  // Without a filled `simple` the selector would not take the direct way, and the test would
  // compare XPath with itself.
  ASSERT_FALSE(css->simple.empty()) << "not a single compound: " << GetParam();
  // The selector's own translation, compiled as a plain XPath selector, serves as the yardstick.
  const auto xpath = CompileSelectorString("xpath:" + css->xpathFromItem, error);
  ASSERT_TRUE(xpath) << error;
  Page p(page, "http://site.test/", "", Charset::Utf8, Charset::Utf8);
  const auto rows = p.Select(*row, nullptr);
  // The outer row and the nested one: the second is an entry and also a possible find under the
  // first.
  ASSERT_EQ(rows.size(), 2u);
  for (const Item& r : rows) {
    std::vector<const void*> fast, slow;
    // Elements are compared by address, which works because both selections run on the same Page;
    // two elements with equal text would still differ.
    for (const Item& i : p.Select(*css, &r)) fast.push_back(i.ptr);
    for (const Item& i : p.Select(*xpath, &r)) slow.push_back(i.ptr);
    EXPECT_EQ(fast, slow) << GetParam();
  }
}

// The lists "p.c, a" and "b, span, a" name their parts in another order than the page has them,
// which puts the document order to the test. The last one, i, matches nothing, so both ways must
// give an empty list.
INSTANTIATE_TEST_SUITE_P(Selectors, SimpleUnderItem,
                         ::testing::Values("a", "*", "span.t", ".t", ".w", "div.row", "[data-x]", "a[rel=next]",
                                           "a[href^='/b']", "a[href$='.html']", "a[href*=book]", "p.c, a",
                                           "[class~=w]", "b, span, a", "i"));

}  // namespace
}  // namespace qb::rules
