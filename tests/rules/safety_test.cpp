// A rule comes from strangers: hostile patterns end in a limit error instead
// of a hang, deep nesting and huge counts stay within the caps, and nothing
// but http and https addresses ever comes out.
#include <gtest/gtest.h>

#include <map>

#include "rules/cut.h"
#include "rules/limits.h"
#include "rules/page.h"
#include "rules_test_support.h"

namespace qb::rules {
namespace {

using test::RuleFrom;

// Both arguments are pasted in as raw JSON, so the caller brings the quotes: R"("#c")" becomes
// "content": "#c", while `clean` is passed as a whole object. An empty `clean` leaves the key out.
// The contents part is fixed, so the same rule also serves the tests that call CutContents.
std::string RuleWithContent(const std::string& content, const std::string& clean = "") {
  return R"({"site": {"name": "s", "base": "http://s.test", "charset": "utf-8"},
             "contents": {"list": "li", "name": "a", "address": "a"},
             "chapter": {"content": )" + content + "}" + (clean.empty() ? "" : ", \"clean\": " + clean) + "}";
}

// Patterns that backtrack without end on the page they meet: each gives an
// error naming the field, and the cut gives nothing.
struct HostileRegex {
  const char* name;
  std::string rule;
  std::string page;
  // Compared as a prefix, so whatever the message says after it, as after "took longer than", is
  // free to change.
  std::string errorStart;
};
class HostileRegexes : public ::testing::TestWithParam<HostileRegex> {};
TEST_P(HostileRegexes, EndInALimitError) {
  // The rule has to load first: each pattern is legal, and its cost shows only once it meets the
  // page.
  const Rule rule = RuleFrom(GetParam().rule);
  const auto cut = CutChapter(rule, {GetParam().page, "http://s.test/1.html", ""}, "http://s.test/1.html");
  EXPECT_FALSE(cut.ok());
  EXPECT_EQ(cut.error.substr(0, GetParam().errorStart.size()), GetParam().errorStart) << cut.error;
  EXPECT_TRUE(cut.value.paragraphs.empty());
}
// In NestedQuantifier the 40 a's can be split among the groups in 2^39 ways, and none reaches the
// end of the page because a b follows. In AlternationBlowUp the c is on the page but behind a
// dash, so no run of a's ever touches it. InTheCleanStep finds its div without trouble and fails
// only in the replacement, so the error names the clean field.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileRegexes,
    ::testing::Values(
        HostileRegex{"NestedQuantifier", RuleWithContent(R"("regex:(a+)+$")"), std::string(40, 'a') + "b",
                     "chapter.content: regex: the regular expression reached its limit"},
        HostileRegex{"AlternationBlowUp", RuleWithContent(R"("regex:(a|aa)+c")"), std::string(5000, 'a') + "-c",
                     "chapter.content: regex: the regular expression reached its limit"},
        // Every start position costs just under the match limit: the time
        // budget of the page ends it.
        HostileRegex{"CostlyAtEveryPosition", RuleWithContent(R"("regex:(?:a|aa){1,14}b")"),
                     [] {
                       // Each run is 15 a's and a dash, 16 bytes, so 8 MiB hold 524288 runs, and
                       // nearly every byte is a start position to be tried.
                       std::string p;
                       // Some seconds of matching on any machine; the budget is 1.5 s.
                       while (p.size() < (8u << 20)) p += std::string(15, 'a') + "-";
                       // The only b comes after a dash, while the pattern needs an a right before
                       // it: no start position can match.
                       return p + "b";
                     }(),
                     "chapter.content: regex: the regular expressions took longer than"},
        HostileRegex{"InTheCleanStep", RuleWithContent(R"("#c")", R"({"content": {"replace": [{"regex": "(x+x+)+y", "with": ""}]}})"),
                     "<div id=c>" + std::string(30, 'x') + "-y</div>", "clean.content: clean.content.replace[0]: regex: the regular expression reached its limit"}),
    [](const auto& info) { return std::string(info.param.name); });

// The parser stops going deeper where libxml2's depth limit stands; what
// came before is cut as usual.
TEST(Safety, ElementsNestedAHundredThousandDeepCostOnlyWhatLiesTooDeep) {
  // The break closes the paragraph "before", which keeps it apart from the text below the spans.
  // Neither the spans nor the div are closed.
  std::string page = "<div id=c>before<br>";
  for (int i = 0; i < 100000; ++i) page += "<span>";
  page += "deep";
  const Rule rule = RuleFrom(RuleWithContent(R"("#c")"));
  const auto cut = CutChapter(rule, {page, "http://s.test/1.html", ""}, "http://s.test/1.html");
  ASSERT_TRUE(cut.ok()) << cut.error;
  ASSERT_FALSE(cut.value.paragraphs.empty());
  // The cut gives GB18030 text with an indent of two ideographic spaces; U turns it back to UTF-8
  // for the comparison.
  EXPECT_EQ(test::U(cut.value.paragraphs.front().text), "\u3000\u3000before");
}

TEST(Safety, JsonNestedTooDeeplyIsAnErrorNotACrash) {
  const Rule rule = RuleFrom(RuleWithContent(R"("json:$.a")"));
  // The brackets balance, so this is well-formed JSON and only its depth can be refused.
  const std::string page = std::string(100000, '[') + std::string(100000, ']');
  const auto cut = CutChapter(rule, {page, "http://s.test/1.html", "application/json"}, "http://s.test/1.html");
  EXPECT_EQ(cut.error, "chapter.content: the JSON is nested deeper than 128");
}

TEST(Safety, AHugeListIsCutAtTheItemCap) {
  std::string page = "<ul>";
  // Each entry has an address of its own, so the count below cannot come from repeated links being
  // merged.
  for (size_t i = 0; i < kMaxItems + 500; ++i) page += "<li><a href=" + std::to_string(i) + ".html>c</a></li>";
  const Rule rule = RuleFrom(RuleWithContent(R"("#c")"));
  const auto cut = CutContents(rule, {page, "http://s.test/b/", ""});
  ASSERT_TRUE(cut.ok()) << cut.error;
  // Reaching the cap is no error: the cut stays ok and the 500 entries beyond it are left out.
  EXPECT_EQ(cut.value.entries.size(), kMaxItems);
}

TEST(Safety, AnXPathThatExplodesEndsAtTheStepLimit) {
  std::string page = "<div id=c>";
  for (int i = 0; i < 3000; ++i) page += "<p>x</p>";
  page += "</div>";
  // For each of the 3000 paragraphs the inner //p visits 3000 more, and each of those counts 3000
  // again: some 27 billion visits if nothing stopped it.
  const Rule rule = RuleFrom(RuleWithContent(R"("xpath://p[count(//p[count(//p) > 0]) > 0]")"));
  const auto cut = CutChapter(rule, {page, "http://s.test/1.html", ""}, "http://s.test/1.html");
  EXPECT_EQ(cut.error, "chapter.content: XPath: the expression took too many steps on this page");
}

TEST(Safety, ALongNameIsCutOnACharacterBoundary) {
  std::string name;
  while (name.size() < kMaxFieldBytes + 10) name += "长";
  // The tail is a control byte and a zero-width space, both beyond the cap.
  const std::string cleaned = CleanName(name + "\x01\xE2\x80\x8B");
  EXPECT_LE(cleaned.size(), kMaxFieldBytes);
  // Each 长 is three bytes in UTF-8, so any remainder would mean a character cut in two or a stray
  // byte left over.
  EXPECT_EQ(cleaned.size() % 3, 0u);
}

// Whatever a page links to, only http and https addresses come out of a cut.
TEST(Safety, OnlyWebAddressesComeOut) {
  // One page serves both cuts: the list for the contents, the div for the chapter. Of the nine
  // links only h and i lead to the web; d hides its scheme behind blanks, capitals and a tab.
  const std::string page =
      "<ul><li><a href='javascript:alert(1)'>a</a></li><li><a href='file:///etc/passwd'>b</a></li>"
      "<li><a href='data:text/html,<script>x</script>'>c</a></li><li><a href='  JAVA\tSCRIPT:x'>d</a></li>"
      "<li><a href='vbscript:x'>e</a></li><li><a href='about:blank'>f</a></li><li><a href='ftp://h.test/x'>g</a></li>"
      "<li><a href='//other.test/ok.html'>h</a></li><li><a href='ok.html'>i</a></li></ul>"
      "<div id=c><img src='file:///etc/shadow'><img src='javascript:x'><img src=pic.png></div>";
  const Rule rule = RuleFrom(RuleWithContent(R"("#c")"));
  const auto contents = CutContents(rule, {page, "http://s.test/b/", ""});
  ASSERT_TRUE(contents.ok());
  // An entry whose address is refused is dropped whole, not kept with an empty address.
  ASSERT_EQ(contents.value.entries.size(), 2u);
  // A link without a scheme takes the one of its page, here http.
  EXPECT_EQ(contents.value.entries[0].address, "http://other.test/ok.html");
  EXPECT_EQ(contents.value.entries[1].address, "http://s.test/b/ok.html");
  const auto chapter = CutChapter(rule, {page, "http://s.test/b/1.html", ""}, "http://s.test/b/1.html");
  // The two refused pictures leave no empty paragraph behind.
  ASSERT_EQ(chapter.value.paragraphs.size(), 1u);
  EXPECT_EQ(chapter.value.paragraphs[0].picture, "http://s.test/b/pic.png");
}

TEST(Safety, ASiteBaseOfAnotherSchemeIsRefusedAtLoad) {
  for (const char* base : {"file:///", "javascript:alert(1)", "ftp://h.test", "data:text/plain,x"}) {
    // ParseRuleFile is called directly because RuleFrom would fail the test on the very error
    // expected here.
    const auto r = ParseRuleFile(std::string(R"({"site": {"name": "s", "base": ")") + base +
                                     R"("}, "contents": {"list": "li", "name": "a", "address": "a"}, "chapter": {"content": "#c"}})",
                                 "s.json");
    EXPECT_TRUE(r.rules.empty()) << base;
  }
}

// A chapter whose pages link to each other in a circle: the page trail ends
// the walk.
TEST(Safety, AChapterWhosePagesLinkInACircleEnds) {
  const Rule rule = RuleFrom(R"({"site": {"name": "s", "base": "http://s.test"},
    "contents": {"list": "li", "name": "a", "address": "a"},
    "chapter": {"content": "#c", "nextPage": "a.n"}})");
  // The third page links back to the second, not to the first, so comparing with the start address
  // alone would not end the walk.
  const std::map<std::string, std::string> pages = {
      {"http://s.test/1.html", "<div id=c>one</div><a class=n href=1_2.html>n</a>"},
      {"http://s.test/1_2.html", "<div id=c>two</div><a class=n href=1_3.html>n</a>"},
      {"http://s.test/1_3.html", "<div id=c>three</div><a class=n href=1_2.html>n</a>"}};
  PageTrail trail(kMaxChapterPages);
  ChapterPage whole;
  std::string next = "http://s.test/1.html";
  // Admit takes 1.html, 1_2.html and 1_3.html, then refuses 1_2.html on its second coming, which
  // ends the loop.
  while (!next.empty() && trail.Admit(next)) {
    auto cut = CutChapter(rule, {pages.at(next), next, ""}, "http://s.test/1.html");
    ASSERT_TRUE(cut.ok());
    // Read before the next line moves the cut away.
    next = cut.value.nextPage;
    AppendChapterPage(whole, std::move(cut.value));
  }
  EXPECT_EQ(whole.paragraphs.size(), 3u);
}

}  // namespace
}  // namespace qb::rules
