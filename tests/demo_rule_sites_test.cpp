// The two sample sites that the program reads through rule files only
// (墨香书院, 听雨文库): their bundled rule files load, --demo writes them with
// the server's address, and every stage of each rule cuts, from the pages the
// real demo server serves, the books, chapters and texts the demo generated.
// The rules used are the files as the demo wrote them, read back from disk, so
// a page and its rule that drift apart fail here.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/textfile.h"
#include "demo/demo_catalog.h"
#include "demo/demo_rule_files.h"
#include "demo/demo_rule_pages.h"
#include "demo/demo_sites.h"
#include "rules/cut.h"
#include "rules/rule.h"
#include "temp_dir.h"

namespace qb {
namespace {

using demo::Book;
using demo::BookAt;
using demo::kMoxiangSite;
using demo::kTingyuSite;
using rules::BookEntry;
using rules::ContentsEntry;
using rules::Link;
using rules::Paragraph;
using rules::Rule;

// A name as a cutter hands it out: cleaned (the ideographic space of a
// chapter title made a blank) and in GB18030.
std::string Shown(std::string_view utf8) { return Utf8ToGbk(rules::CleanName(utf8)); }

// The two ideographic spaces that open a paragraph are kept here. The text does not go through
// CleanName as in Shown, so a paragraph must match character for character, indent included.
std::string Indented(std::string_view utf8) { return Utf8ToGbk("\u3000\u3000" + std::string(utf8)); }

// One answer of the demo server, with the address that was asked for, because the cutters take
// body, address and content type together. A status of 0 with an empty body means that no answer
// came.
struct Fetched {
  int status = 0;
  std::string body, contentType, address;
};

// Each test gets its own folder, its own running server and the two rules loaded from the files
// which that server wrote. The helpers fetch pages and build the expected values from the same
// generated catalogue that the server draws on, so the tests compare whole lists with == and a
// wrong order fails as well as a missing entry.
class DemoRuleSitesTest : public ::testing::Test {
 protected:
  // The checks here and in the helpers that return a value are EXPECT_ or ADD_FAILURE. The ASSERT_
  // macros return without a value, which a constructor or such a helper cannot do, so a failure is
  // recorded and the code runs on.
  DemoRuleSitesTest() : client("127.0.0.1", sites.port()) {
    const std::string problem = sites.WriteRuleFiles(folder.path() / "sites");
    EXPECT_EQ(problem, "");
    moxiang = Load("moxiang.json");
    tingyu = Load("tingyu.json");
  }

  // Reports every load error by its text and hands out an empty Rule unless the file holds exactly
  // one. The test then goes on with that empty rule, so the first failure listed is the one to
  // read.
  Rule Load(const std::string& file) {
    const auto loaded = rules::LoadRuleFile(folder.path() / "sites" / file);
    for (const auto& e : loaded.errors) ADD_FAILURE() << e.Text();
    if (loaded.rules.size() != 1) {
      ADD_FAILURE() << file << " gives " << loaded.rules.size() << " rules";
      return {};
    }
    return loaded.rules[0];
  }

  Fetched Fetch(const rules::Request& request) {
    const std::string origin = sites.Url("");
    EXPECT_TRUE(request.address.starts_with(origin + "/")) << request.address;
    EXPECT_FALSE(request.post);
    Fetched f;
    f.address = request.address;
    const auto res = client.Get(request.address.substr(origin.size()));
    if (!res) {
      ADD_FAILURE() << "no answer for " << request.address;
      return f;
    }
    f.status = res->status;
    f.body = res->body;
    f.contentType = res->get_header_value("Content-Type");
    EXPECT_EQ(f.status, 200) << request.address;
    return f;
  }
  Fetched Fetch(const Rule& rule, const std::string& address) { return Fetch(rules::GetRequest(rule, address)); }

  // Many calls pass Input(Fetch(...)) straight to a cutter. The temporary Fetched lives until the
  // end of that whole expression, so its strings are there for as long as the cut runs. Where a
  // page is cut twice, the test keeps the Fetched in a variable.
  static rules::PageInput Input(const Fetched& f) { return {f.body, f.address, f.contentType}; }

  // Every page of a list walk by its next-page links, with the number of pages.
  template <class Cut>
  std::vector<BookEntry> WalkBookList(const Rule& rule, std::string address, Cut cut, int* pages) {
    std::vector<BookEntry> books;
    // The walk ends at an empty next address or when the trail does not admit one. Either way it
    // just stops, so callers check both the books and the page count to notice a walk that ended
    // early.
    rules::PageTrail trail(500);
    *pages = 0;
    while (!address.empty() && trail.Admit(address)) {
      // The cutter is a template parameter, so that CutBookList and CutSearch can share this walk:
      // all it needs of their results is ok(), error, books and nextPage.
      const auto page = cut(rule, Input(Fetch(rule, address)));
      EXPECT_TRUE(page.ok()) << page.error;
      books.insert(books.end(), page.value.books.begin(), page.value.books.end());
      address = page.value.nextPage;
      ++*pages;
    }
    return books;
  }

  // The last field is the title of the newest chapter, which is the one numbered b.chapters. Names
  // go through Shown because the cutters hand them out cleaned.
  static BookEntry Entry(const Book& b, const std::string& address) {
    return {Shown(b.name), Shown(b.author), address, Shown(demo::ChapterTitle(b, b.chapters))};
  }

  // The slash at the end matters: the tests append "cover.png", "contents/1.html" or a chapter's
  // file name directly to this address.
  std::string MoxiangBook(const Book& b) { return sites.Url("/moxiang/book/" + std::to_string(b.number) + "/"); }
  std::string TingyuBook(const Book& b) { return sites.Url("/tingyu/book/" + std::to_string(b.number) + "/"); }

  test::TempDir folder;
  // Must stay declared before client. Members are built in the order of their declaration, and
  // client takes its port from this server.
  DemoSites sites;
  httplib::Client client;
  Rule moxiang, tingyu;
};

// ----- the files -----

TEST(BundledRuleFiles, EachBundledFileLoadsWithoutErrorAndIsTheOneOnDisk) {
  std::set<std::string> onDisk;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(QB_SOURCE_DIR) + "/resources/sites")) {
    // Files of other kinds may lie in the folder; leaving them out here keeps them from counting
    // as rules that were not bundled.
    if (entry.path().extension() != ".json") continue;
    onDisk.insert(entry.path().filename().string());
    const auto loaded = rules::LoadRuleFile(entry.path());
    EXPECT_TRUE(loaded.errors.empty()) << (loaded.errors.empty() ? "" : loaded.errors[0].Text());
    EXPECT_EQ(loaded.rules.size(), 1u) << entry.path();
  }
  std::set<std::string> bundled;
  for (const auto& rule : demo::BundledRules()) {
    bundled.insert(std::string(rule.fileName));
    const auto text = ReadFileBytes(std::string(QB_SOURCE_DIR) + "/resources/sites/" + std::string(rule.fileName));
    // The next line dereferences the text, so a bundled rule whose file is gone has to stop the
    // test here.
    ASSERT_TRUE(text) << rule.fileName;
    EXPECT_EQ(*text, rule.text) << rule.fileName << " is compiled in as it stood at configure time";
  }
  // Catches the opposite case to the loop above: a .json file that lies in the folder but was not
  // compiled in.
  EXPECT_EQ(bundled, onDisk);
}

TEST_F(DemoRuleSitesTest, DemoWritesEachRuleWithTheServersBase) {
  EXPECT_EQ(moxiang.site.name, "墨香书院");
  EXPECT_EQ(moxiang.site.base, sites.Url("/moxiang"));
  EXPECT_EQ(tingyu.site.name, "听雨文库");
  EXPECT_EQ(tingyu.site.base, sites.Url("/tingyu"));
  // This charset decides how a search key is sent, which the search test of this site checks byte
  // by byte.
  EXPECT_EQ(tingyu.site.charset, rules::Charset::Gbk);
}

TEST_F(DemoRuleSitesTest, RewritingReplacesTheDemoFilesAndLeavesTheUsersOwn) {
  const auto dir = folder.path() / "sites";
  const std::string mine = "{\"site\": {\"name\": \"我的站\"}}\n";
  // Both files are put in place before the second run writes: one under a name that the demo does
  // not use, which must keep its bytes, and one under a demo name with contents that are no rule,
  // which must be replaced.
  ASSERT_TRUE(WriteFileAtomic(dir / "mine.json", mine));
  ASSERT_TRUE(WriteFileAtomic(dir / "moxiang.json", "{\"left\": \"by a run on another port\"}"));
  DemoSites other;  // another run, on another port
  // Both servers run at the same time, so their ports differ. Without that, a file left over from
  // the first run would look the same as a rewritten one.
  ASSERT_NE(other.port(), sites.port());
  EXPECT_EQ(other.WriteRuleFiles(dir), "");
  EXPECT_EQ(ReadFileBytes(dir / "mine.json"), mine);
  for (const char* file : {"moxiang.json", "tingyu.json"}) {
    const auto loaded = rules::LoadRuleFile(dir / file);
    ASSERT_EQ(loaded.rules.size(), 1u) << file;
    // The slash after the port is part of the comparison. Without it, a base on port 12345 would
    // also pass for a server on port 1234.
    EXPECT_TRUE(loaded.rules[0].site.base.starts_with(other.Url("/"))) << loaded.rules[0].site.base;
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // A directory iterator gives its entries in no set order. The full list is compared so that a
  // stray file, such as a temporary one left by writing, fails too.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"mine.json", "moxiang.json", "tingyu.json"}));
}

TEST_F(DemoRuleSitesTest, AFolderThatCannotBeMadeIsNamedInTheError) {
  // An ordinary file stands where the parent folder would have to be, so "sites" cannot be created
  // below it.
  ASSERT_TRUE(WriteFileAtomic(folder.path() / "plain", "a file"));
  const std::string problem = sites.WriteRuleFiles(folder.path() / "plain" / "sites");
  EXPECT_NE(problem.find("plain/sites"), std::string::npos) << problem;
}

// ----- 墨香书院 -----

TEST_F(DemoRuleSitesTest, MoxiangCategoriesLinkToTheFirstPageOfEachList) {
  const auto request = rules::CategoriesRequest(moxiang);
  ASSERT_TRUE(request);
  const auto cut = rules::CutCategories(moxiang, Input(Fetch(*request)));
  ASSERT_TRUE(cut.ok()) << cut.error;
  std::vector<Link> expected;
  for (const auto& c : demo::Categories(kMoxiangSite)) {
    // Links are compared in the order of the catalogue, and each must already be a full address to
    // page 1 of its list.
    expected.push_back({Shown(c.name), sites.Url("/moxiang/list/" + std::to_string(c.id) + "/1.html")});
  }
  EXPECT_EQ(cut.value, expected);
}

TEST_F(DemoRuleSitesTest, MoxiangBookListsGiveEveryBookOverTheirPages) {
  for (const auto& c : demo::Categories(kMoxiangSite)) {
    int pages = 0;
    const auto books = WalkBookList(moxiang, sites.Url("/moxiang/list/" + std::to_string(c.id) + "/1.html"),
                                    rules::CutBookList, &pages);
    std::vector<BookEntry> expected;
    for (int i = 0; i < c.count; ++i) {
      // A category is a run of neighbouring book indexes: it starts at c.first and holds c.count
      // books, so the expected list needs no search.
      const Book b = BookAt(kMoxiangSite, c.first + i);
      expected.push_back(Entry(b, MoxiangBook(b)));
    }
    EXPECT_EQ(books, expected) << c.name;
    // Division rounded up. With 20 books to a page, 45 books give (45 + 19) / 20 = 3 pages, and 40
    // give 59 / 20 = 2, with no empty page at the end.
    EXPECT_EQ(pages, (c.count + demo::kMoxiangPerPage - 1) / demo::kMoxiangPerPage) << c.name;
    // Makes sure that the next-page link was followed at least once for each category; a list of
    // one page would prove nothing about it.
    EXPECT_GE(pages, 2) << c.name;
  }
}

TEST_F(DemoRuleSitesTest, MoxiangSearchFindsBooksOverItsResultPages) {
  // A word of the book names that more than one result page holds.
  const std::string key = "青灯";
  const auto found = demo::BooksFound(kMoxiangSite, key);
  ASSERT_GT(static_cast<int>(found.size()), demo::kMoxiangSearchPerPage);
  const auto first = rules::SearchRequest(moxiang, Utf8ToGbk(key), 1);
  ASSERT_TRUE(first);
  // The key is handed over in GBK but must leave as percent-encoded UTF-8: 青 is E9 9D 92 and 灯 is
  // E7 81 AF.
  EXPECT_EQ(first->address, sites.Url("/moxiang/search?q=%E9%9D%92%E7%81%AF&page=1"));
  int pages = 0;
  const auto books = WalkBookList(moxiang, first->address, rules::CutSearch, &pages);
  std::vector<BookEntry> expected;
  for (const Book& b : found) expected.push_back(Entry(b, MoxiangBook(b)));
  EXPECT_EQ(books, expected);
  EXPECT_EQ(pages, static_cast<int>(found.size() + demo::kMoxiangSearchPerPage - 1) / demo::kMoxiangSearchPerPage);
  // The {page} of the rule and the page's own next link lead to the same place.
  const auto page1 = rules::CutSearch(moxiang, Input(Fetch(*first)));
  EXPECT_EQ(page1.value.nextPage, rules::SearchRequest(moxiang, Utf8ToGbk(key), 2)->address);

  // A search without hits is a good cut with no books, not an error. It must give no next address
  // either, or a walk would go on.
  const auto none = rules::CutSearch(moxiang, Input(Fetch(*rules::SearchRequest(moxiang, Utf8ToGbk("无此书名")))));
  ASSERT_TRUE(none.ok()) << none.error;
  EXPECT_TRUE(none.value.books.empty());
  EXPECT_EQ(none.value.nextPage, "");
}

TEST_F(DemoRuleSitesTest, MoxiangBookPagePointsToItsContents) {
  // 17 is an index into the site's catalogue. The number in the book's address is b.number, which
  // comes from the book itself.
  const Book b = BookAt(kMoxiangSite, 17);
  const auto cut = rules::CutBook(moxiang, Input(Fetch(moxiang, MoxiangBook(b))));
  ASSERT_TRUE(cut.ok()) << cut.error;
  EXPECT_EQ(cut.value.name, Shown(b.name));
  EXPECT_EQ(cut.value.author, Shown(b.author));
  std::string intro;
  // The line break goes in front of each line but the first, so two lines "a" and "b" become
  // "a\nb" with nothing after the last.
  for (const auto& line : demo::IntroLines(b)) intro += (intro.empty() ? "" : "\n") + line;
  EXPECT_EQ(cut.value.intro, Utf8ToGbk(intro));
  EXPECT_EQ(cut.value.cover, MoxiangBook(b) + "cover.png");
  // This site keeps its contents on pages of their own, so the book page yields only the address
  // of the first one. Compare 听雨文库, where the contents address is the book page itself.
  EXPECT_EQ(cut.value.contents, MoxiangBook(b) + "contents/1.html");
  EXPECT_EQ(Fetch(moxiang, cut.value.cover).contentType, "image/png");
}

TEST_F(DemoRuleSitesTest, MoxiangContentsIsJoinedFromItsThreePages) {
  for (const int index : {0, 5, 200}) {
    const Book b = BookAt(kMoxiangSite, index);
    std::string address = MoxiangBook(b) + "contents/1.html";
    std::vector<ContentsEntry> entries;
    int pages = 0;
    rules::PageTrail trail(500);
    while (!address.empty() && trail.Admit(address)) {
      const auto page = rules::CutContents(moxiang, Input(Fetch(moxiang, address)));
      ASSERT_TRUE(page.ok()) << page.error;
      entries.insert(entries.end(), page.value.entries.begin(), page.value.entries.end());
      address = page.value.nextPage;
      ++pages;
    }
    // The number of contents pages is the same constant for each of the three books, however many
    // chapters the book has.
    EXPECT_EQ(pages, demo::kMoxiangContentsPages);
    std::vector<ContentsEntry> expected;
    for (int ch = 1; ch <= b.chapters; ++ch) {
      expected.push_back({Shown(demo::ChapterTitle(b, ch)), MoxiangBook(b) + std::to_string(ch) + ".html", false});
    }
    // FinishContents gets the joined entries once, after the walk. A rule may have to reorder the
    // whole list, which cannot be done page by page.
    EXPECT_EQ(rules::FinishContents(moxiang, entries), expected) << b.name;
  }
}

// A chapter of 墨香书院 over its two pages: its text as generated, the ads gone.
class MoxiangChapter : public DemoRuleSitesTest, public ::testing::WithParamInterface<int> {};

TEST_P(MoxiangChapter, TwoPagesJoinWithTheAdsCleanedOut) {
  const Book b = BookAt(kMoxiangSite, 40);
  // A positive parameter is the chapter number itself and 0 stands for the last chapter. For -1
  // this line also gives the last chapter, but the branch below replaces it by searching upwards
  // from 1.
  int chapter = GetParam() > 0 ? GetParam() : b.chapters;
  if (GetParam() < 0) {
    chapter = 1;
    while (!demo::LongChapter(b, chapter)) ++chapter;
    // The search must have stopped at a chapter that the book really has; otherwise the pages
    // asked for below would not exist.
    ASSERT_LE(chapter, b.chapters);
  }
  const std::string first = MoxiangBook(b) + std::to_string(chapter) + ".html";
  auto whole = rules::CutChapter(moxiang, Input(Fetch(moxiang, first)), first);
  ASSERT_TRUE(whole.ok()) << whole.error;
  EXPECT_EQ(whole.value.title, Shown(demo::ChapterTitle(b, chapter)));
  ASSERT_EQ(whole.value.nextPage, MoxiangBook(b) + std::to_string(chapter) + "_2.html");
  // The chapter's first address is passed again here, not that of the second page. It tells the
  // cutter which chapter it is in: for chapter 5, whose first page is "5.html", "5_2.html"
  // continues it while "6.html" belongs to the next one.
  auto second = rules::CutChapter(moxiang, Input(Fetch(moxiang, whole.value.nextPage)), first);
  ASSERT_TRUE(second.ok()) << second.error;
  EXPECT_EQ(second.value.nextPage, "") << "the next chapter's link is not a page of this one";
  // The second page is moved from here, so whatever is to be checked on it has to come before this
  // line.
  rules::AppendChapterPage(whole.value, std::move(second.value));

  std::vector<Paragraph> expected;
  // The empty second field is the picture: these paragraphs must be text only.
  for (const auto& text : demo::ChapterParagraphs(b, chapter)) expected.push_back({Indented(text), ""});
  EXPECT_EQ(whole.value.paragraphs, expected);
  const std::string html = rules::ChapterHtml(whole.value.paragraphs);
  for (const std::string_view ad : {demo::kMoxiangAdPhrase, demo::kMoxiangUnfinished, demo::kMoxiangAdBox}) {
    // The page's text is in GB18030 by now, so the UTF-8 phrase has to be converted first.
    // Searched for as it stands, it would not be found even if the ad were still there.
    EXPECT_EQ(html.find(Utf8ToGbk(ad)), std::string::npos) << ad;
  }
  EXPECT_EQ(html.find("adSlot"), std::string::npos);
}

// The first chapter, the second, the first long one (-1), the last (0: its
// second page links nowhere).
INSTANTIATE_TEST_SUITE_P(Chapters, MoxiangChapter, ::testing::Values(1, 2, -1, 0));

// ----- 听雨文库 -----

TEST_F(DemoRuleSitesTest, TingyuCategoriesLinkToTheFirstPageOfEachList) {
  const auto cut = rules::CutCategories(tingyu, Input(Fetch(*rules::CategoriesRequest(tingyu))));
  ASSERT_TRUE(cut.ok()) << cut.error;
  std::vector<Link> expected;
  for (const auto& c : demo::Categories(kTingyuSite)) {
    expected.push_back({Shown(c.name), sites.Url("/tingyu/class/" + std::to_string(c.id) + "_1.html")});
  }
  EXPECT_EQ(cut.value, expected);
}

TEST_F(DemoRuleSitesTest, TingyuBookListPagesComeFromTheTemplateUpToThePageCount) {
  for (const auto& c : demo::Categories(kTingyuSite)) {
    const std::string address = sites.Url("/tingyu/class/" + std::to_string(c.id) + "_1.html");
    const auto first = rules::CutBookList(tingyu, Input(Fetch(tingyu, address)));
    ASSERT_TRUE(first.ok()) << first.error;
    const int pages = (c.count + demo::kTingyuPerPage - 1) / demo::kTingyuPerPage;
    // This rule reads the number of the last page from the first page instead of following next
    // links, and the loop below relies on it: too small a number would leave out books.
    EXPECT_EQ(first.value.lastPage, pages) << c.name;
    auto books = first.value.books;
    // Starts at 2 because the books of page 1 are already in the list.
    for (int n = 2; n <= first.value.lastPage; ++n) {
      const auto next = rules::BookListPageAddress(tingyu, address, n);
      ASSERT_TRUE(next);
      EXPECT_EQ(*next, sites.Url("/tingyu/class/" + std::to_string(c.id) + "_" + std::to_string(n) + ".html"));
      const auto page = rules::CutBookList(tingyu, Input(Fetch(tingyu, *next)));
      ASSERT_TRUE(page.ok()) << page.error;
      books.insert(books.end(), page.value.books.begin(), page.value.books.end());
    }
    std::vector<BookEntry> expected;
    for (int i = 0; i < c.count; ++i) {
      const Book b = BookAt(kTingyuSite, c.first + i);
      expected.push_back(Entry(b, TingyuBook(b)));
    }
    EXPECT_EQ(books, expected) << c.name;
  }
}

TEST_F(DemoRuleSitesTest, TingyuSearchSendsTheKeyInGbkAndCutsTheJsonAnswer) {
  const std::string key = "山";
  const auto found = demo::BooksFound(kTingyuSite, key);
  ASSERT_GT(static_cast<int>(found.size()), demo::kTingyuSearchPerPage);
  std::vector<BookEntry> books;
  for (int page = 1;; ++page) {
    const auto request = rules::SearchRequest(tingyu, Utf8ToGbk(key), page);
    ASSERT_TRUE(request);
    // The same kind of key as for the other site, but sent in GBK: 山 is the two bytes C9 BD.
    EXPECT_EQ(request->address, sites.Url("/tingyu/api/search?kw=%C9%BD&p=" + std::to_string(page)));
    const Fetched answer = Fetch(*request);
    // The answer is UTF-8 although the rule's charset is Gbk, and the books cut from it must still
    // come out in GB18030 like those of the pages.
    EXPECT_EQ(answer.contentType, "application/json; charset=utf-8");
    const auto cut = rules::CutSearch(tingyu, Input(answer));
    ASSERT_TRUE(cut.ok()) << cut.error;
    // The walk has no page count to go by, so it ends at the first page without books. Results
    // that fill 3 pages therefore take 4 requests.
    if (cut.value.books.empty()) break;
    books.insert(books.end(), cut.value.books.begin(), cut.value.books.end());
    // Ends the otherwise unbounded loop if the server keeps giving books for each page number.
    ASSERT_LT(page, 50);
  }
  std::vector<BookEntry> expected;
  for (const Book& b : found) expected.push_back(Entry(b, TingyuBook(b)));
  EXPECT_EQ(books, expected);
}

TEST_F(DemoRuleSitesTest, TingyuBookPageHoldsItsContentsNewestFirstTurnedRound) {
  const Book b = BookAt(kTingyuSite, 33);
  // Fetched once and cut twice, since the page serves both as the book page and as its contents.
  const Fetched page = Fetch(tingyu, TingyuBook(b));
  EXPECT_EQ(page.contentType, "text/html; charset=gbk");
  const auto book = rules::CutBook(tingyu, Input(page));
  ASSERT_TRUE(book.ok()) << book.error;
  EXPECT_EQ(book.value.name, Shown(b.name));
  EXPECT_EQ(book.value.author, Shown(b.author));
  std::string intro;
  for (const auto& line : demo::IntroLines(b)) intro += (intro.empty() ? "" : "\n") + line;
  EXPECT_EQ(book.value.intro, Utf8ToGbk(intro));
  EXPECT_EQ(book.value.cover, TingyuBook(b) + "cover.png");
  EXPECT_EQ(book.value.contents, TingyuBook(b));

  const auto contents = rules::CutContents(tingyu, Input(page));
  ASSERT_TRUE(contents.ok()) << contents.error;
  ASSERT_FALSE(contents.value.entries.empty());
  // The cutter leaves the entries as the page has them, with the last chapter in front. Only
  // FinishContents below turns them into reading order, so this check must look at the raw list.
  EXPECT_EQ(contents.value.entries.front().address, TingyuBook(b) + std::to_string(b.chapters) + ".html");
  std::vector<ContentsEntry> expected;
  for (int ch = 1; ch <= b.chapters; ++ch) {
    expected.push_back({Shown(demo::ChapterTitle(b, ch)), TingyuBook(b) + std::to_string(ch) + ".html", false});
  }
  EXPECT_EQ(rules::FinishContents(tingyu, contents.value.entries), expected);
}

// A chapter of 听雨文库: its text as generated, its pictures where they stand.
class TingyuChapter : public DemoRuleSitesTest, public ::testing::WithParamInterface<int> {};

TEST_P(TingyuChapter, TextAndPicturesInOrder) {
  const Book b = BookAt(kTingyuSite, 7);
  const int chapter = GetParam();
  const std::string address = TingyuBook(b) + std::to_string(chapter) + ".html";
  const auto cut = rules::CutChapter(tingyu, Input(Fetch(tingyu, address)), address);
  ASSERT_TRUE(cut.ok()) << cut.error;
  EXPECT_EQ(cut.value.title, Shown(demo::ChapterTitle(b, chapter)));
  EXPECT_EQ(cut.value.nextPage, "");

  std::vector<std::string> texts, pictures;
  for (const auto& p : cut.value.paragraphs) {
    // A paragraph is either text or a picture, and a non-empty picture address marks the second
    // kind. Sorting them into two lists checks each kind in full but loses how they were mixed,
    // which is why a position is checked further down.
    if (p.picture.empty()) {
      texts.push_back(p.text);
    } else {
      pictures.push_back(p.picture);
    }
  }
  std::vector<std::string> expectedTexts;
  for (const auto& text : demo::ChapterParagraphs(b, chapter)) expectedTexts.push_back(Indented(text));
  EXPECT_EQ(texts, expectedTexts);
  std::vector<std::string> expectedPictures;
  // Pictures are numbered from 1 within their chapter: chapter 3 with two pictures expects
  // "3_1.png" and "3_2.png". For a chapter without pictures the loop does not run, and the cut
  // must have found none.
  for (int k = 1; k <= demo::ChapterPictures(b, chapter); ++k) {
    expectedPictures.push_back(TingyuBook(b) + "pic/" + std::to_string(chapter) + "_" + std::to_string(k) + ".png");
  }
  EXPECT_EQ(pictures, expectedPictures);
  if (!pictures.empty()) {
    // The first picture follows the first paragraph, and the server has it.
    ASSERT_GE(cut.value.paragraphs.size(), 2u);
    EXPECT_EQ(cut.value.paragraphs[1].picture, pictures[0]);
    EXPECT_EQ(Fetch(tingyu, pictures[0]).contentType, "image/png");
    // The address must reach the reader's HTML unchanged and in single quotes.
    EXPECT_NE(rules::ChapterHtml(cut.value.paragraphs).find("<img src='" + pictures[0] + "'>"), std::string::npos);
  }
}

// Chapters with two pictures, one picture and none.
INSTANTIATE_TEST_SUITE_P(Chapters, TingyuChapter, ::testing::Values(3, 10, 1));

// ----- end to end -----

// From the category page to a chapter's text, every address taken from what
// the rule cut on the page before, as the program walks a rule site.
TEST_F(DemoRuleSitesTest, EachSiteWalksFromItsCategoriesToAChaptersText) {
  for (const Rule* rule : {&moxiang, &tingyu}) {
    const int site = rule == &moxiang ? kMoxiangSite : kTingyuSite;
    // Both sites run through the same checks, so the base is added to each failure to tell which
    // one it was.
    SCOPED_TRACE(rule->site.base);
    const auto categories = rules::CutCategories(*rule, Input(Fetch(*rules::CategoriesRequest(*rule))));
    ASSERT_TRUE(categories.ok() && categories.value.size() >= 2) << categories.error;
    // The second category and the second book are taken, not the first, so a rule that gave the
    // same address for each entry would not get through.
    const auto list = rules::CutBookList(*rule, Input(Fetch(*rule, categories.value[1].address)));
    ASSERT_TRUE(list.ok() && list.value.books.size() >= 2) << list.error;
    const Book b = BookAt(site, demo::Categories(site)[1].first + 1);
    // What follows is compared with b, so the walk stops here if the list's second entry is
    // another book.
    ASSERT_EQ(list.value.books[1].name, Shown(b.name));
    const auto book = rules::CutBook(*rule, Input(Fetch(*rule, list.value.books[1].address)));
    ASSERT_TRUE(book.ok()) << book.error;
    // One contents page is enough here. For 墨香书院 it is the first of several and begins with
    // chapter 1; for 听雨文库 it is the whole list, which FinishContents turns round so that chapter 1
    // comes first.
    const auto contents = rules::CutContents(*rule, Input(Fetch(*rule, book.value.contents)));
    ASSERT_TRUE(contents.ok()) << contents.error;
    const auto chapters = rules::FinishContents(*rule, contents.value.entries);
    ASSERT_FALSE(chapters.empty());
    EXPECT_EQ(chapters[0].name, Shown(demo::ChapterTitle(b, 1)));
    const auto chapter = rules::CutChapter(*rule, Input(Fetch(*rule, chapters[0].address)), chapters[0].address);
    ASSERT_TRUE(chapter.ok()) << chapter.error;
    ASSERT_FALSE(chapter.value.paragraphs.empty());
    // Only the opening paragraph is compared, so the chapter's first page will do and its next
    // page is not fetched.
    EXPECT_EQ(chapter.value.paragraphs[0].text, Indented(demo::ChapterParagraphs(b, 1)[0]));
  }
}

}  // namespace
}  // namespace qb
