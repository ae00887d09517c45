// Loading rule files: the table of bad rule files, each with its message
// (file, field path, what is wrong), the import of several sites, and every
// example rule of docs/site-rules.md and of the fixtures loading cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "rules/limits.h"
#include "rules/rule.h"
#include "rules_test_support.h"

namespace qb::rules {
namespace {

// The parts of a good rule, to be spoilt one at a time.
const std::string kSite = R"("site": {"name": "试验站", "base": "https://t.test"})";
// Like the other parts, this is one JSON member without outer braces, so that With can join the
// parts with commas.
const std::string kContents = R"("contents": {"list": "#list a", "name": "a", "address": "a"})";
const std::string kChapter = R"("chapter": {"content": "#content"})";

// Builds the text of a rule from its parts. The extra member comes first among the arguments but
// last in the text, after site, contents and chapter. To replace a later part, the ones before it
// must be passed too, as in With("", kSite, kContents, ...).
std::string With(const std::string& extra, const std::string& site = kSite, const std::string& contents = kContents,
                 const std::string& chapter = kChapter) {
  std::string out = "{";
  // An empty part is skipped together with its comma. The text starts as "{", so a size above 1
  // means that a part has already been written; leaving out the site therefore does not leave a
  // comma at the front.
  for (const std::string* part : {&site, &contents, &chapter, &extra})
    if (!part->empty()) out += (out.size() > 1 ? ", " : "") + *part;
  return out + "}";
}

struct BadRule {
  // Used as the end of the test's name, so letters and digits only, and no two rows alike.
  const char* name;
  // A std::string, not a char pointer, because many rows build their text at run time, one of them
  // longer than the size limit.
  std::string text;
  std::string message;  // the whole error text
};

class BadRules : public ::testing::TestWithParam<BadRule> {};
// A bad file must give no rule at all, not a half-filled one, and exactly one error. A row may
// therefore hold only a single mistake, or the count of errors no longer tells which check spoke.
TEST_P(BadRules, GiveTheirMessageAndNoRule) {
  // The second argument only names the source in messages and nothing is read from disk, so every
  // message in the table begins with "bad.json".
  const LoadResult r = ParseRuleFile(GetParam().text, "bad.json");
  EXPECT_TRUE(r.rules.empty());
  ASSERT_EQ(r.errors.size(), 1u);
  // Compares the whole message, so a change of wording, of a limit or of the list of known fields
  // needs the same change in the table.
  EXPECT_EQ(r.errors[0].Text(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadRules,
    ::testing::Values(
        BadRule{"NotJson", "{\"site\": {\"name\": \"x\",\n  \"base\" \"https://t.test\"}}",
                "bad.json: not valid JSON at line 2, column 25: syntax error while parsing object separator - unexpected "
                "string literal; expected ':'"},
        BadRule{"NumberTooLarge", "{\"format\": 1e999}", "bad.json: not valid JSON: number overflow parsing '1e999'"},
        BadRule{"NotAnObject", "42", "bad.json: must hold a JSON object, not a whole number"},
        BadRule{"AnArrayInOneFile", "[" + With("") + "]",
                "bad.json: holds an array of sites: a rule file holds one site (import the array instead)"},
        BadRule{"TooLarge", "{\"comment\": \"" + std::string(kMaxRuleFileBytes, 'x') + "\"}",
                "bad.json: the file is larger than 256 KB"},
        BadRule{"NestedTooDeeply", std::string(200, '[') + std::string(200, ']'), "bad.json: the JSON is nested deeper than 128"},
        BadRule{"UnknownFormat", With(R"("format": 2)"), "bad.json: format: format 2 is not read by this program (it reads format 1)"},
        BadRule{"UnknownTopField", With(R"("chapters": {})"),
                "bad.json: chapters: unknown field (this object takes format, comment, site, categories, books, search, "
                "book, contents, chapter, clean)"},
        BadRule{"MisspeltNestedField", With("", kSite, kContents, R"("chapter": {"contnet": "#c"})"),
                "bad.json: chapter.contnet: unknown field (this object takes content, title, nextPage, nextPageText)"},
        BadRule{"SiteMissing", With("", ""), "bad.json: site: missing (the site's name and address)"},
        BadRule{"NameMissing", With("", R"("site": {"base": "https://t.test"})"),
                "bad.json: site.name: missing (the name shown in the site menu)"},
        BadRule{"NameWithSlash", With("", R"("site": {"name": "a/b", "base": "https://t.test"})"),
                "bad.json: site.name: holds a control character, \"/\" or \"\\\""},
        BadRule{"NameOfABuiltInSite", With("", R"("site": {"name": "飞库", "base": "https://t.test"})"),
                "bad.json: site.name: \"飞库\" is the name of a built-in site"},
        BadRule{"BaseNotWeb", With("", R"("site": {"name": "x", "base": "file:///home/"})"),
                "bad.json: site.base: \"file:///home/\" is not an http or https address"},
        BadRule{"BaseWithoutHost", With("", R"("site": {"name": "x", "base": "http:///path"})"),
                "bad.json: site.base: \"http:///path\" names no host"},
        BadRule{"UnknownCharset", With("", R"("site": {"name": "x", "base": "https://t.test", "charset": "latin1"})"),
                "bad.json: site.charset: \"latin1\" is not a charset (auto, utf-8, gbk, gb18030 or big5)"},
        BadRule{"WrongType", With("", R"("site": {"name": "x", "base": "https://t.test", "pace": {"gapMs": "500"}})"),
                "bad.json: site.pace.gapMs: must be a whole number, not a string"},
        BadRule{"OutOfRange", With("", R"("site": {"name": "x", "base": "https://t.test", "pace": {"perHost": 50}})"),
                "bad.json: site.pace.perHost: 50 is out of range (1 to 8)"},
        BadRule{"HeaderWithLineBreak",
                With("", R"("site": {"name": "x", "base": "https://t.test", "headers": {"Referer": "a\r\nX-Evil: 1"}})"),
                "bad.json: site.headers.Referer: holds a line break"},
        BadRule{"HeaderTheProgramSets", With("", R"("site": {"name": "x", "base": "https://t.test", "headers": {"Host": "a"}})"),
                "bad.json: site.headers.Host: is set by the program, not by a rule"},
        BadRule{"BlockStatusNoStatus", With("", R"("site": {"name": "x", "base": "https://t.test", "block": {"status": [200, 99]}})"),
                "bad.json: site.block.status[1]: 99 is no HTTP status (100 to 599)"},
        BadRule{"ContentMissing", With("", kSite, kContents, R"("chapter": {"title": "h1"})"),
                "bad.json: chapter.content: missing (the selector of the chapter's text)"},
        BadRule{"EmptySelector", With("", kSite, R"("contents": {"list": "", "name": "a", "address": "a"})"),
                "bad.json: contents.list: the selector is empty"},
        BadRule{"UnsupportedPseudoClass", With("", kSite, R"("contents": {"list": "a:hover", "name": "a", "address": "a"})"),
                "bad.json: contents.list: CSS: unsupported pseudo-class :hover at offset 1"},
        BadRule{"BrokenCss", With("", kSite, R"("contents": {"list": "div >", "name": "a", "address": "a"})"),
                "bad.json: contents.list: CSS: a combinator at the end"},
        BadRule{"BrokenXPath", With("", kSite, kContents, R"("chapter": {"content": "xpath://div[@id='c'"})"),
                "bad.json: chapter.content: XPath: brackets or quotes do not pair"},
        BadRule{"XPathThatDoesNotCompile", With("", kSite, kContents, R"("chapter": {"content": "xpath://div[@@id]"})"),
                "bad.json: chapter.content: XPath: \"//div[@@id]\" does not compile"},
        BadRule{"BrokenRegex", With("", kSite, kContents, R"("chapter": {"content": "regex:<div>(.*"})"),
                "bad.json: chapter.content: regex: missing closing parenthesis at offset 8"},
        BadRule{"RegexGroupThatIsNot", With("", kSite, kContents, R"("chapter": {"content": {"regex": "<p>(.*?)</p>", "group": 2}})"),
                "bad.json: chapter.content: regex: group 2 does not exist (the pattern has 1)"},
        BadRule{"BrokenJsonPath", With("", kSite, R"("contents": {"list": "json:data.list", "name": "a", "address": "a"})"),
                "bad.json: contents.list: JSON path: it must start with \"$\""},
        BadRule{"SelectorTooDeep", With("", kSite, R"("contents": {"list": "a b c d e f g h i j k l m", "name": "a", "address": "a"})"),
                "bad.json: contents.list: CSS: more than 12 steps (the depth limit)"},
        BadRule{"SelectorObjectOfTwoKinds", With("", kSite, kContents, R"("chapter": {"content": {"css": "#c", "xpath": "//p"}})"),
                "bad.json: chapter.content: a selector object takes exactly one of css, xpath, regex, json"},
        BadRule{"BadPick", With("", kSite, R"("contents": {"list": "li", "name": {"css": "a", "pick": "value"}, "address": "a"})"),
                "bad.json: contents.name: pick must be \"text\", \"html\" or \"@attribute\", not \"value\""},
        BadRule{"SearchWithoutKey", With(R"("search": {"page": "/s?q=x", "list": "li", "name": "a", "address": "a"})"),
                "bad.json: search.page: does not hold {key}, where the search word goes"},
        BadRule{"SearchUnknownPlaceholder", With(R"("search": {"page": "/s?q={word}", "list": "li", "name": "a", "address": "a"})"),
                "bad.json: search.page: unknown placeholder {word} (this template takes {key}, {page})"},
        BadRule{"SearchToAnotherScheme", With(R"("search": {"page": "ftp://t.test/{key}", "list": "li", "name": "a", "address": "a"})"),
                "bad.json: search.page: \"ftp://t.test/{key}\" does not give an http or https address"},
        BadRule{"PostWithoutBody", With(R"("search": {"page": "/s", "method": "POST", "list": "li", "name": "a", "address": "a"})"),
                "bad.json: search.body: missing (a POST search sends a body)"},
        BadRule{"MethodUnknown", With(R"("search": {"page": "/s?q={key}", "method": "PUT", "list": "li", "name": "a", "address": "a"})"),
                "bad.json: search.method: \"PUT\" is neither GET nor POST"},
        BadRule{"PageTemplateWithoutPage", With(R"("books": {"list": "li", "name": "a", "address": "a", "pageTemplate": "/list_2.html"})"),
                "bad.json: books.pageTemplate: must hold {page}"},
        BadRule{"NextPageAndTemplate",
                With(R"("books": {"list": "li", "name": "a", "address": "a", "nextPage": "a.next", "pageTemplate": "{page}.html"})"),
                "bad.json: books.pageTemplate: give nextPage or pageTemplate, not both"},
        BadRule{"TemplateGroupWithoutPageFrom",
                With(R"("books": {"list": "li", "name": "a", "address": "a", "pageTemplate": "{1}_{page}.html"})"),
                "bad.json: books.pageTemplate: uses {1} without pageFrom"},
        BadRule{"BrokenCleanRegex", With(R"("clean": {"content": {"replace": [{"regex": "[a-", "with": ""}]}})"),
                "bad.json: clean.content.replace[0].regex: regex: missing terminating ] for character class at offset 3"},
        BadRule{"EmptyPhrase", With(R"("clean": {"title": {"remove": ["广告", ""]}})"), "bad.json: clean.title.remove[1]: is empty"},
        BadRule{"DropByRegex", With(R"("clean": {"content": {"drop": ["regex:<p>"]}})"),
                "bad.json: clean.content.drop[0]: elements are dropped by CSS or XPath only"},
        BadRule{"NewestFirstNotBoolean", With("", kSite, R"("contents": {"list": "li", "name": "a", "address": "a", "newestFirst": "yes"})"),
                "bad.json: contents.newestFirst: must be true or false, not a string"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RuleImport, AnArrayLoadsItsGoodSitesAndNamesTheBadOnes) {
  const std::string good = With("");
  // The raw string needs the delimiter x because the text holds )" after alert(1, which would end
  // a plain R"( string too early.
  const std::string bad = With("", R"x("site": {"name": "坏站", "base": "javascript:alert(1)"})x");
  // An import takes the array that ParseRuleFile refuses, and one bad site does not cost the
  // others: the result carries rules and errors side by side. A caller must look at both lists.
  const LoadResult r = ParseRuleImport("[" + good + ", " + bad + "]", "paste");
  ASSERT_EQ(r.rules.size(), 1u);
  EXPECT_EQ(r.rules[0].site.name, "试验站");
  ASSERT_EQ(r.errors.size(), 1u);
  // The field path starts with the site's place in the array, counted from zero, so [1] is the
  // second site.
  EXPECT_EQ(r.errors[0].Text(), "paste: [1].site.base: \"javascript:alert(1)\" is not an http or https address");
  // A single object without an array around it is accepted as an import of one site.
  EXPECT_EQ(ParseRuleImport(good, "one").rules.size(), 1u);
  // An empty array is an error and not a silent success. at(0) throws if the error is absent,
  // which gtest reports as a failure of this test.
  EXPECT_EQ(ParseRuleImport("[]", "empty").errors.at(0).Text(), "empty: the array holds no site");
}

TEST(RuleFile, AMissingFileSaysSo) {
  // A file that cannot be opened is reported in the result like any other error, so callers need
  // only one way to handle failures.
  const LoadResult r = LoadRuleFile(std::filesystem::path(QB_RULES_FIXTURES) / "no-such-rule.json");
  ASSERT_EQ(r.errors.size(), 1u);
  // Looks for a part of the message only, so the test does not depend on the directory the
  // fixtures lie in.
  EXPECT_NE(r.errors[0].Text().find("no-such-rule.json: cannot be read"), std::string::npos);
}

TEST(RuleFile, DefaultsOfAShortRule) {
  // The rule has only its site, contents and chapter parts, so every value below except the base
  // is what the loader fills in by itself.
  const Rule r = test::RuleFrom(With(""));
  EXPECT_EQ(r.site.base, "https://t.test");
  EXPECT_EQ(r.site.charset, Charset::Auto);
  EXPECT_EQ(r.site.fallbackCharset, Charset::Utf8);
  // The default lies inside the range of 1 to 8 that the table above expects for perHost. A gap of
  // 0 means that a short rule asks for no pause of its own.
  EXPECT_EQ(r.site.perHost, 2);
  EXPECT_EQ(r.site.gapMs, 0);
  // A part that may be left out is still a member of the rule; its present flag says whether the
  // file gave it, so code must ask the flag before using the selectors inside.
  EXPECT_FALSE(r.categories.present);
  EXPECT_FALSE(r.search.present);
  EXPECT_FALSE(r.contents.newestFirst);
}

// Every rule the documentation shows, and every fixture rule, loads.
std::vector<std::string> DocumentedRules() {
  // If the document cannot be opened, the text stays empty and so does the returned list. The size
  // check in the first test that uses it turns that into a failure.
  std::ifstream in(std::string(QB_SOURCE_DIR) + "/docs/site-rules.md");
  std::stringstream s;
  s << in.rdbuf();
  const std::string doc = s.str();
  std::vector<std::string> out;
  // The complete examples stand in ```json blocks that open with "{" and hold a "site".
  for (size_t at = doc.find("```json\n"); at != std::string::npos; at = doc.find("```json\n", at + 1)) {
    // Eight is the length of the opening mark: three backticks, "json" and the line break. The
    // block thus begins with the first character of the example.
    const size_t start = at + 8;
    const size_t end = doc.find("```", start);
    // The block runs up to the closing backticks and keeps the line break before them. This
    // matters for the comparison with the fixture files, which has to match that last line break
    // as well.
    const std::string block = doc.substr(start, end - start);
    // rfind with position 0 can only match at the start, so it asks whether the block opens with
    // "{". Blocks that show a fragment without a site are passed over, as they would not load as a
    // rule.
    if (block.rfind("{", 0) == 0 && block.find("\"site\"") != std::string::npos) out.push_back(block);
  }
  return out;
}

TEST(DocumentedRules, EveryCompleteExampleLoads) {
  const auto rules = DocumentedRules();
  // Without this check an empty list would let the loop below run zero times and the test pass.
  ASSERT_GE(rules.size(), 3u) << "the three worked examples";
  for (const std::string& text : rules) {
    const LoadResult r = ParseRuleFile(text, "docs/site-rules.md");
    // gtest evaluates the streamed message only when the expectation fails, which is just when
    // errors has a first element for front() to return. The start of the example is added to show
    // which one it was.
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().Text() << "\n" << text.substr(0, 200);
  }
}

TEST(DocumentedRules, TheWorkedExamplesAreTheFixtureRules) {
  // The docs show the rules the stage tests run, so that the examples are known to work.
  const auto rules = DocumentedRules();
  for (const char* name : {"bamboo.json", "pinewind.json", "cloudnote.json"}) {
    const std::string fixture = test::ReadFixture(name);
    // The match is byte for byte, blanks and line breaks included. Whoever edits a fixture rule
    // has to make the same edit in the document, and the other way round.
    EXPECT_NE(std::find(rules.begin(), rules.end(), fixture), rules.end()) << name << " is not shown whole in the docs";
  }
}

TEST(FixtureRules, EveryFixtureRuleLoads) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QB_RULES_FIXTURES)) {
    // The folder also holds site answers such as cloudnote_search.json, which are JSON but no
    // rules. The underscore in the name tells them apart, so a new rule file needs a name without
    // one, or this test passes it by.
    if (entry.path().extension() != ".json" || entry.path().filename().string().find("_") != std::string::npos) continue;
    ++count;
    const LoadResult r = LoadRuleFile(entry.path());
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().Text();
  }
  // Guards against a wrong folder or a filter that skips too much, since a loop over nothing would
  // pass. It is a lower bound, so further rules can be added without touching it.
  EXPECT_GE(count, 3);
}

}  // namespace
}  // namespace qb::rules
