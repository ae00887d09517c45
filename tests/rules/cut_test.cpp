// The cutters of each stage on the three example sites of
// tests/fixtures/rules/ (the same rules docs/site-rules.md shows): a GBK site
// with paged book lists, a UTF-8 site with a paged contents and chapters split
// over two pages, and a site whose search answers JSON.
#include <gtest/gtest.h>

#include "rules/cut.h"
#include "rules/selector.h"
#include "rules_test_support.h"

namespace qb::rules {
namespace {

using test::FixtureRule;
using test::ReadFixture;
using test::RuleFrom;
using test::U;

// Marks each volume heading with "# ", so one comparison checks the names, their order and which
// entries are headings. U turns the cutters' GBK output into text that can be compared with the
// literals of these tests.
std::vector<std::string> Names(const std::vector<ContentsEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back((e.volume ? "# " : "") + U(e.name));
  return out;
}

// A paragraph that holds a picture is shown as its address in square brackets and its text is not
// looked at, so one list can check text and pictures in page order.
std::vector<std::string> Texts(const std::vector<Paragraph>& paragraphs) {
  std::vector<std::string> out;
  for (const auto& p : paragraphs) out.push_back(p.picture.empty() ? U(p.text) : "[" + p.picture + "]");
  return out;
}

TEST(BambooSite, CategoriesAreCutFromTheGbkPageAndScriptLinksDropped) {
  const Rule rule = FixtureRule("bamboo.json");
  const auto request = CategoriesRequest(rule);
  // ASSERT rather than EXPECT, because the next lines dereference the request and an ASSERT leaves
  // the test at once. The checks of ok() and of the sizes below guard the reading and indexing of
  // values in the same way.
  ASSERT_TRUE(request);
  EXPECT_EQ(request->address, "http://bamboo.test/sort/");
  EXPECT_EQ(request->headers.size(), 2u);
  const std::string page = ReadFixture("bamboo_sort.html");
  // The page is handed over with the address it was asked for, as relative links are resolved
  // against it: a link "../sort/3_1.html" seen from /sort/ leads back into /sort/.
  const auto cut = CutCategories(rule, {page, request->address, ""});
  ASSERT_TRUE(cut.ok()) << cut.error;
  ASSERT_EQ(cut.value.size(), 3u);
  EXPECT_EQ(U(cut.value[0].name), "玄幻魔法");
  EXPECT_EQ(cut.value[0].address, "http://bamboo.test/sort/1_1.html");
  // "../sort/3_1.html" against /sort/ and "都市&nbsp;言情" with its no-break space made a space.
  EXPECT_EQ(cut.value[2].address, "http://bamboo.test/sort/3_1.html");
  EXPECT_EQ(U(cut.value[2].name), "都市 言情");
  // The output is GBK's bytes for GBK characters.
  EXPECT_EQ(cut.value[0].name, ::qb::Gbk("玄幻魔法"));
}

TEST(BambooSite, BookListKeepsEntriesWithNameAndWebAddressOnly) {
  const Rule rule = FixtureRule("bamboo.json");
  const std::string page = ReadFixture("bamboo_list_1.html");
  const auto cut = CutBookList(rule, {page, "http://bamboo.test/sort/1_1.html", "text/html"});
  ASSERT_TRUE(cut.ok()) << cut.error;
  // An entry that lacks a name or a web address is left out whole, not returned with an empty
  // field, so the indexes below count only the entries kept.
  ASSERT_EQ(cut.value.books.size(), 2u);
  EXPECT_EQ(U(cut.value.books[0].name), "斗破长空");
  EXPECT_EQ(U(cut.value.books[0].author), "天蚕豆");
  EXPECT_EQ(U(cut.value.books[0].latest), "第九章 出关");
  EXPECT_EQ(cut.value.books[0].address, "http://bamboo.test/book/101/");
  EXPECT_EQ(U(cut.value.books[1].name), "星河 旅人");  // line break and blanks collapsed
  // A list can go on in two ways: by a link found on the page (nextPage) or by numbers put into a
  // template, for which lastPage says where to stop.
  EXPECT_EQ(cut.value.lastPage, 3);
  EXPECT_EQ(cut.value.nextPage, "");  // the rule pages by template, not by link
}

TEST(BambooSite, BookListPagesComeFromTheTemplate) {
  const Rule rule = FixtureRule("bamboo.json");
  const std::string first = "http://bamboo.test/sort/1_1.html";
  // Page 1 is the list's own address and comes back unchanged. For later pages only the number
  // after the underscore changes: "1_1.html" gives "1_2.html" for page 2, with the part before the
  // underscore kept. The result is an optional, and comparing it with a string also fails when it
  // is empty.
  EXPECT_EQ(BookListPageAddress(rule, first, 1), first);
  EXPECT_EQ(BookListPageAddress(rule, first, 2), "http://bamboo.test/sort/1_2.html");
  EXPECT_EQ(BookListPageAddress(rule, first, 3), "http://bamboo.test/sort/1_3.html");
  // pageFrom does not match an address of another shape: no template page.
  EXPECT_EQ(BookListPageAddress(rule, "http://bamboo.test/sort/x.html", 2), std::nullopt);
}

TEST(BambooSite, SearchKeyIsPercentEncodedInGbk) {
  const Rule rule = FixtureRule("bamboo.json");
  // The key is passed in as GBK, the program's inner encoding, and this site wants GBK too, so
  // each of its bytes is written as one %XX group. The blank between the words becomes %20, not a
  // plus sign. The last argument ends up in "page=2".
  const auto request = SearchRequest(rule, ::qb::Gbk("斗破 长空"), 2);
  ASSERT_TRUE(request);
  // 斗 = B6B7, 破 = C6C6, 长 = B3A4, 空 = BFD5 in GBK.
  EXPECT_EQ(request->address, "http://bamboo.test/modules/search.php?searchkey=%B6%B7%C6%C6%20%B3%A4%BF%D5&page=2");
  EXPECT_FALSE(request->post);
  const std::string page = ReadFixture("bamboo_search.html");
  // Search results come back in the same shape as a book list, so the same fields are read from
  // them.
  const auto cut = CutSearch(rule, {page, request->address, ""});
  ASSERT_TRUE(cut.ok()) << cut.error;
  ASSERT_EQ(cut.value.books.size(), 1u);
  EXPECT_EQ(U(cut.value.books[0].name), "斗破长空");
}

TEST(BambooSite, BookPageGivesIntroAuthorCoverAndItselfAsContents) {
  const Rule rule = FixtureRule("bamboo.json");
  const std::string page = ReadFixture("bamboo_book.html");
  const auto cut = CutBook(rule, {page, "http://bamboo.test/book/101/", ""});
  ASSERT_TRUE(cut.ok()) << cut.error;
  EXPECT_EQ(U(cut.value.name), "斗破长空");
  // The label printed before the author stays in the value here, while the book list gave the bare
  // "天蚕豆". The two stages therefore cannot be compared as they stand.
  EXPECT_EQ(U(cut.value.author), "作 者：天蚕豆");
  // The intro is plain text with one "\n" between its lines and without the indent that chapter
  // paragraphs get.
  EXPECT_EQ(U(cut.value.intro), "少年萧尘，天赋尽失。\n三年之后，一朝觉醒。\n踏上长空。");
  EXPECT_EQ(cut.value.cover, "http://bamboo.test/cover/101.jpg");
  // The chapters of this site stand on the book page itself, so the contents address is the
  // address of the page that was cut. The next test cuts the same fixture with CutContents for
  // that reason.
  EXPECT_EQ(cut.value.contents, "http://bamboo.test/book/101/");
}

TEST(BambooSite, ContentsOnTheBookPage) {
  const Rule rule = FixtureRule("bamboo.json");
  const std::string page = ReadFixture("bamboo_book.html");
  const auto cut = CutContents(rule, {page, "http://bamboo.test/book/101/", ""});
  ASSERT_TRUE(cut.ok()) << cut.error;
  EXPECT_EQ(Names(cut.value.entries), (std::vector<std::string>{"第一章 陨落", "第二章 斗气", "第三章 觉醒"}));
  EXPECT_EQ(cut.value.entries[0].address, "http://bamboo.test/book/101/1.html");
  EXPECT_EQ(cut.value.entries[2].address, "http://bamboo.test/book/101/3.html");
}

TEST(BambooSite, ChapterTextBecomesIndentedParagraphsWithoutScriptsAdsOrPhrases) {
  const Rule rule = FixtureRule("bamboo.json");
  const std::string page = ReadFixture("bamboo_chapter.html");
  // The chapter's address is given twice: once as the address of this page, once as the chapter it
  // belongs to. They are the same on the first page and differ on later ones, as the two-page
  // chapter of the Pinewind site shows.
  const auto cut = CutChapter(rule, {page, "http://bamboo.test/book/101/1.html", ""}, "http://bamboo.test/book/101/1.html");
  ASSERT_TRUE(cut.ok()) << cut.error;
  EXPECT_EQ(U(cut.value.title), "第一章 陨落");
  // Each paragraph begins with two ideographic spaces (U+3000), which the cutter puts there. A
  // change of the indent shows up in every chapter test of this file.
  EXPECT_EQ(Texts(cut.value.paragraphs), (std::vector<std::string>{
                                             "\u3000\u3000“斗之力，三段！”",
                                             "\u3000\u3000望着测验魔石碑上面闪亮得甚至有些刺眼的五个大字，少年面无表情。",
                                             "\u3000\u3000，唇角有着一抹自嘲。",
                                             "\u3000\u3000紧握的手掌，因为大力而引起的刺痛。",
                                         }));
  EXPECT_EQ(cut.value.nextPage, "");
}

TEST(PinewindSite, BookPointsToItsContentsAndKeepsACharacterGbkLacks) {
  const Rule rule = FixtureRule("pinewind.json");
  const std::string page = ReadFixture("pinewind_book.html");
  const auto cut = CutBook(rule, {page, "https://pinewind.test/book/7/", "text/html; charset=UTF-8"});
  ASSERT_TRUE(cut.ok()) << cut.error;
  EXPECT_EQ(U(cut.value.name), "山海行记");
  // U+2003E has no GBK form: GB18030 gives it four bytes, and it comes back.
  EXPECT_EQ(U(cut.value.author), "青𠀾子");
  // Counts bytes, not characters: two for each of the outer characters and four for the middle
  // one, eight in all. Code that walks over such text in steps of two would lose its place here.
  EXPECT_EQ(cut.value.author.size(), 2u + 4u + 2u);
  EXPECT_EQ(U(cut.value.intro), "一卷山海，万里行路。\n不问归期。");
  // A cover may stand on another host than the book page. The address is taken as it is and not
  // tied to the site's base.
  EXPECT_EQ(cut.value.cover, "https://cdn.pinewind.test/covers/7.webp");
  EXPECT_EQ(cut.value.contents, "https://pinewind.test/book/7/chapters/");
}

TEST(PinewindSite, PagedContentsWithVolumesIsJoinedAndARepeatedChapterLeftOut) {
  const Rule rule = FixtureRule("pinewind.json");
  const std::string first = "https://pinewind.test/book/7/chapters/";
  const std::string p1 = ReadFixture("pinewind_contents_1.html");
  const auto cut1 = CutContents(rule, {p1, first, ""});
  ASSERT_TRUE(cut1.ok()) << cut1.error;
  EXPECT_EQ(cut1.value.nextPage, "https://pinewind.test/book/7/chapters/?p=2");
  const std::string p2 = ReadFixture("pinewind_contents_2.html");
  // The second page is cut under the address the first page gave, which is how a caller walks
  // through paged contents: cut, read nextPage, fetch, and stop once nextPage is empty.
  const auto cut2 = CutContents(rule, {p2, cut1.value.nextPage, ""});
  ASSERT_TRUE(cut2.ok()) << cut2.error;
  EXPECT_EQ(cut2.value.nextPage, "");  // only a link back
  std::vector<ContentsEntry> all = cut1.value.entries;
  // The pages are joined in the order they were read before FinishContents runs once over the
  // whole list. A chapter listed on two pages can only be recognised as a repeat when both entries
  // are in the same list.
  all.insert(all.end(), cut2.value.entries.begin(), cut2.value.entries.end());
  const auto contents = FinishContents(rule, all);
  // The title cleaning took "(1/2)" out of the first name.
  EXPECT_EQ(Names(contents), (std::vector<std::string>{"# 第一卷 出山", "第一章 下山", "第二章 渡河", "# 第二卷 入海", "第三章 观潮"}));
  EXPECT_EQ(contents[2].address, "https://pinewind.test/book/7/2.html");
  // A volume heading is an entry without an address, so whoever opens chapters from this list must
  // check the volume flag first.
  EXPECT_EQ(contents[0].address, "");
}

TEST(PinewindSite, ChapterSplitOverTwoPagesIsFollowedWhileItsLinkSaysNextPage) {
  const Rule rule = FixtureRule("pinewind.json");
  const std::string chapter = "https://pinewind.test/book/7/1.html";
  const std::string p1 = ReadFixture("pinewind_chapter_1.html");
  // Not const, unlike the cuts in other tests, because the page is moved out of it further down.
  auto cut = CutChapter(rule, {p1, chapter, ""}, chapter);
  ASSERT_TRUE(cut.ok()) << cut.error;
  EXPECT_EQ(U(cut.value.title), "第一章 下山");
  EXPECT_EQ(cut.value.nextPage, "https://pinewind.test/book/7/1_2.html");
  const std::string p2 = ReadFixture("pinewind_chapter_1_2.html");
  // The page's address is now that of the second page, while the last argument is still the
  // address of the chapter's first page. The next-page check needs that fixed point to tell a
  // further page from another chapter.
  auto cut2 = CutChapter(rule, {p2, cut.value.nextPage, ""}, chapter);
  ASSERT_TRUE(cut2.ok()) << cut2.error;
  EXPECT_EQ(cut2.value.nextPage, "");  // "下一章" leads out of the chapter
  // The first page becomes the whole chapter and the second is added at its end, so the title
  // stays that of the first page. The move must come after the last use of cut.value.nextPage
  // above.
  ChapterPage whole = std::move(cut.value);
  AppendChapterPage(whole, std::move(cut2.value));
  // The ad paragraph and the element marked data-ad dropped, the zero-width
  // space and the "本章未完" line removed, the site's host taken out.
  EXPECT_EQ(Texts(whole.paragraphs), (std::vector<std::string>{
                                         "\u3000\u3000清晨，山雾未散。",
                                         "\u3000\u3000少年背起行囊，走下石阶。",
                                         "\u3000\u3000山下是一条大河， 河水东流。",
                                         "\u3000\u3000他回头望了一眼。",
                                     }));
  EXPECT_EQ(U(whole.title), "第一章 下山");
}

TEST(CloudnoteSite, PostSearchAnswersJson) {
  const Rule rule = FixtureRule("cloudnote.json");
  // The word is passed in as GBK and has to be converted before it is percent-encoded: 雪 is
  // U+96EA, which UTF-8 writes as E9 9B AA. No page is given, and the body then asks for page 1.
  const auto request = SearchRequest(rule, ::qb::Gbk("雪落"));
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->post);
  EXPECT_EQ(request->address, "http://cloudnote.test/api/search");
  EXPECT_EQ(request->body, "q=%E9%9B%AA%E8%90%BD&page=1");  // the key in UTF-8, as keyCharset says
  EXPECT_EQ(request->contentType, "application/x-www-form-urlencoded");
  const std::string page = ReadFixture("cloudnote_search.json");
  const auto cut = CutSearch(rule, {page, request->address, "application/json"});
  ASSERT_TRUE(cut.ok()) << cut.error;
  ASSERT_EQ(cut.value.books.size(), 2u);
  // Compares whole entries at once; the order of the fields is name, author, address, latest
  // chapter.
  EXPECT_EQ(cut.value.books[0], (BookEntry{::qb::Gbk("雪落长安"), ::qb::Gbk("墨白"), "http://cloudnote.test/b/55/", ::qb::Gbk("第二百章 归来")}));
  EXPECT_EQ(cut.value.books[1].latest, "");  // null in the answer
}

TEST(CloudnoteSite, NewestFirstContentsIsTurnedRound) {
  const Rule rule = FixtureRule("cloudnote.json");
  const std::string page = ReadFixture("cloudnote_book.html");
  const auto book = CutBook(rule, {page, "http://cloudnote.test/b/55/", ""});
  ASSERT_TRUE(book.ok()) << book.error;
  EXPECT_EQ(U(book.value.author), "墨白");
  EXPECT_EQ(U(book.value.intro), "长安城里，一场雪落了三天。");
  const auto cut = CutContents(rule, {page, "http://cloudnote.test/b/55/", ""});
  ASSERT_TRUE(cut.ok()) << cut.error;
  // CutContents leaves the entries in page order and FinishContents turns them round. Turning them
  // in both places would bring the newest chapter back to the front.
  EXPECT_EQ(Names(FinishContents(rule, cut.value.entries)), (std::vector<std::string>{"第一章 初雪", "第二章 城门", "第三章 雪夜"}));
}

TEST(CloudnoteSite, ChapterPicturesStandBetweenParagraphs) {
  const Rule rule = FixtureRule("cloudnote.json");
  const std::string page = ReadFixture("cloudnote_chapter.html");
  const auto cut = CutChapter(rule, {page, "http://cloudnote.test/b/55/1.html", ""}, "http://cloudnote.test/b/55/1.html");
  ASSERT_TRUE(cut.ok()) << cut.error;
  // A picture is a paragraph of its own between the text before and after it, and its address is
  // already absolute. The "&" is still a plain character at this stage.
  EXPECT_EQ(Texts(cut.value.paragraphs), (std::vector<std::string>{"\u3000\u3000雪下了一夜。", "[http://cloudnote.test/pic/55/1.png]",
                                                                   "\u3000\u3000城门&街巷　皆白。"}));
  // Escaping happens only when the paragraphs are written as HTML: the "&" becomes "&amp;" here.
  // Every paragraph, picture or text, is closed by a <br>, the last one included.
  EXPECT_EQ(U(ChapterHtml(cut.value.paragraphs)),
            "\u3000\u3000雪下了一夜。<br><img src='http://cloudnote.test/pic/55/1.png'><br>\u3000\u3000城门&amp;街巷　皆白。<br>");
}

// Volumes in a newest-first list: each volume's chapters turned round and
// the volumes put in reading order, each heading before its chapters.
TEST(FinishContents, NewestFirstWithVolumesKeepsEachHeadingBeforeItsChapters) {
  Rule rule;
  rule.contents.newestFirst = true;
  // Simply reversing this list would give c1, c2, V1, c3, c4, V2, with each heading after its
  // chapters. The groups that begin at V2 and V1 must change places, and the chapters inside each
  // group must be reversed on their own.
  const std::vector<ContentsEntry> page = {{"V2", "", true}, {"c4", "u4", false}, {"c3", "u3", false},
                                           {"V1", "", true}, {"c2", "u2", false}, {"c1", "u1", false}};
  std::vector<std::string> names;
  for (const auto& e : FinishContents(rule, page)) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"V1", "c1", "c2", "V2", "c3", "c4"}));
}

TEST(BlockReason, StatusAndPhrasesOfTheSiteMarkABlockPage) {
  const Rule rule = FixtureRule("bamboo.json");
  const std::string blocked = ::qb::Gbk("<html><body>对不起，访问过于频繁，请稍后再试</body></html>");
  // The status alone is enough, as the body "x" holds no phrase. The two cases after it have
  // status 200, so there the text of the page decides: the GBK phrase marks a block, an ordinary
  // page of the site does not.
  EXPECT_EQ(BlockReason(rule, 503, {"x", "http://bamboo.test/", ""}), "status 503");
  EXPECT_TRUE(BlockReason(rule, 200, {blocked, "http://bamboo.test/", ""}));
  EXPECT_FALSE(BlockReason(rule, 200, {ReadFixture("bamboo_sort.html"), "http://bamboo.test/", ""}));
}

TEST(PageTrail, AdmitsEachAddressOnceAndNoMoreThanItsCap) {
  // The cap counts admitted addresses, not calls. The refused repeat of /1 uses up nothing, or /3
  // would already be the fourth call and be turned away.
  PageTrail trail(3);
  EXPECT_TRUE(trail.Admit("http://a.test/1"));
  EXPECT_FALSE(trail.Admit("http://a.test/1"));  // a loop of links ends
  EXPECT_TRUE(trail.Admit("http://a.test/2"));
  EXPECT_TRUE(trail.Admit("http://a.test/3"));
  EXPECT_FALSE(trail.Admit("http://a.test/4"));  // an endless list ends
}

// Which next-page links stay in the chapter when the rule gives no link text:
// the address must differ from the chapter's only by a page number.
struct StayCase {
  // Becomes the end of the test's name, so it may hold only letters, digits and underscores and
  // must be unique.
  const char* name;
  const char* chapter;
  // The href as a page would write it, which may be relative; it is resolved against the chapter's
  // address.
  const char* next;
  bool followed;
};
class ChapterNextPage : public ::testing::TestWithParam<StayCase> {};
TEST_P(ChapterNextPage, FollowsOnlyPagesOfTheSameChapter) {
  // The rule names nextPage but no nextPageText, so the decision falls to the addresses alone.
  const Rule rule = RuleFrom(R"({"site": {"name": "t", "base": "http://t.test"},
    "contents": {"list": "li", "name": "a", "address": "a"},
    "chapter": {"content": "#c", "nextPage": "a.next"}})");
  const std::string page = std::string("<div id=c>text</div><a class=next href=\"") + GetParam().next + "\">next</a>";
  const auto cut = CutChapter(rule, {page, GetParam().chapter, ""}, GetParam().chapter);
  ASSERT_TRUE(cut.ok()) << cut.error;
  // A link that is not followed leaves nextPage empty, so its emptiness is the answer. The address
  // is printed on failure to show which link was taken.
  EXPECT_EQ(!cut.value.nextPage.empty(), GetParam().followed) << cut.value.nextPage;
}
// "12_2.html", "12-3.html" and "12.html?page=2" all keep the chapter's "12" and add a page number.
// "13.html" changes the chapter's own number, "/c/12_2.html" has the right ending in another
// directory, and "12.html" would only fetch the same page again.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChapterNextPage,
    ::testing::Values(StayCase{"UnderscorePage", "http://t.test/b/12.html", "12_2.html", true},
                      StayCase{"DashPage", "http://t.test/b/12.html", "/b/12-3.html", true},
                      StayCase{"QueryPage", "http://t.test/b/12.html", "12.html?page=2", true},
                      StayCase{"NextChapter", "http://t.test/b/12.html", "13.html", false},
                      StayCase{"OtherBook", "http://t.test/b/12.html", "/c/12_2.html", false},
                      StayCase{"ItselfAgain", "http://t.test/b/12.html", "12.html", false},
                      StayCase{"ScriptLink", "http://t.test/b/12.html", "javascript:next()", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb::rules

namespace qb::rules {
namespace {

// A string as a JSON string literal.
std::string Quote(const std::string& s) {
  // Only the quote and the backslash are escaped: a"b becomes "a\"b". Other bytes pass unchanged,
  // so UTF-8 selectors work, but a string with a line break or other control character would not
  // give valid JSON.
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Drop selectors of one compound are tested on elements as the text is
// walked; each must leave out exactly what its XPath does.
class DropWhileWalking : public ::testing::TestWithParam<const char*> {};
// Runs the same page through two rules that differ only in how the drop is written, once as CSS
// and once as the XPath made from it, and demands the same paragraphs from both.
TEST_P(DropWhileWalking, LeavesOutWhatItsXPathFinds) {
  const std::string css = GetParam();
  std::string error;
  const std::string xpath = CssToXPath(css, true, error);
  ASSERT_EQ(error, "");
  // The text after the quoted selector closes, in order, the drop array, "content", "clean" and
  // the rule itself.
  const auto rule = [](const std::string& drop) {
    return RuleFrom(R"({"site": {"name": "t", "base": "http://t.test"},
      "contents": {"list": "li", "name": "a", "address": "a"}, "chapter": {"content": "#c"},
      "clean": {"content": {"drop": [)" + Quote(drop) + "]}}}");
  };
  // Several elements are near misses of each other: class "ab" is not the class "a", "Ad" and "ad"
  // differ only in case, and "a b" carries two classes where its neighbour carries one. A matcher
  // that compares substrings or ignores word limits would drop other paragraphs than the XPath.
  const std::string page =
      "<div id=c><p>keep</p><p class='a b'>ab</p><p class=a>a</p><span class=Ad>Ad</span><div class=ad>ad</div>"
      "<p data-ad>data-ad</p><p data-x='1'>x1</p><p title='广告位'>title</p><p id=x>id</p><p class='x y'>xy</p>"
      "<script>s</script><p class='ab'>not-a</p></div>";
  const auto walked = CutChapter(rule(css), {page, "http://t.test/1.html", ""}, "http://t.test/1.html");
  const auto byXPath = CutChapter(rule("xpath:" + xpath), {page, "http://t.test/1.html", ""}, "http://t.test/1.html");
  ASSERT_TRUE(walked.ok()) << walked.error;
  ASSERT_TRUE(byXPath.ok()) << byXPath.error;
  EXPECT_EQ(Texts(walked.value.paragraphs), Texts(byXPath.value.paragraphs));
  EXPECT_LT(walked.value.paragraphs.size(), 13u) << "the selector dropped nothing";
}
// Each alternative is a single compound without a child or descendant step, the form that can be
// tested on one element alone. The three title cases match the start, end and middle of "广告位" and
// so compare multi-byte text. Without a name function gtest numbers the cases, as selectors are
// not valid test names.
INSTANTIATE_TEST_SUITE_P(Cases, DropWhileWalking,
                         ::testing::Values("script", "div.ad", "[data-ad]", "p.a.b", "p.a", "[class~=x]", "[title^=广]",
                                           "[title$=位]", "[title*=告]", "[id=x]", "#x", "*[data-x='1']", "SPAN.Ad",
                                           "span.Ad, p#x", "[class=ab]"));

}  // namespace
}  // namespace qb::rules
