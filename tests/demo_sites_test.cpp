// The sample sites against the program's own fetching and cutting: every kind
// of page must come in its site's encoding and cut into the entries the
// harvests expect, so that --demo shows a working catalogue and reader.
#include "demo/demo_sites.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/catalogue_logic.h"
#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "demo/demo_catalog.h"
#include "demo/demo_story.h"
#include "harvest/booklist.h"
#include "harvest/categories.h"
#include "harvest/chapter_page.h"
#include "harvest/chapters.h"
#include "harvest/duowan.h"
#include "harvest/feiku.h"
#include "harvest/scan.h"
#include "harvest/shapes/duowan_shape.h"
#include "harvest/shapes/feiku_shape.h"
#include "harvest/shapes/yanqing_shape.h"
#include "harvest/shapes/yuedu_shape.h"
#include "harvest/site_driver.h"
#include "harvest/yanqing.h"
#include "harvest/yuedu.h"
#include "net/client_context.h"
#include "net/fetch.h"
#include "net/http_client.h"
#include "temp_dir.h"

namespace qb {
namespace {

using demo::Book;
using demo::BookAt;

// Drives the sample sites with the program's own client, address builders, cutters and harvests,
// and compares the outcome with the demo catalogue. The constructor puts the server's addresses
// into the settings, and the tests build most of their addresses from those. Fetch gives a single
// page for the cutters, while Context serves the harvests that walk several pages and may write
// lists below the temporary home. Expected names and texts come from the catalogue in UTF-8, so
// they pass through Gbk before they are compared with harvested ones.
class DemoSitesTest : public ::testing::Test {
 protected:
  // The body runs after every member is initialized, so Apply overwrites settings that already
  // hold their defaults.
  DemoSitesTest() { sites.Apply(settings); }

  // A page as the harvests see it: decoded from UTF-8 for 多玩.
  std::string Fetch(const std::string& url, int site) {
    std::string page;
    FetchSitePage(client, url, SiteByCode(site), page);
    return page;
  }

  // The temporary directory stands as the home, so lists that a harvest saves, such as the 5000.ml
  // read back below, stay out of a real one.
  ClientHarvestContext Context(int site) {
    return ClientHarvestContext(client, SiteByCode(site), settings, home.gbk());
  }

  // Members are destroyed in reverse order, so with the server declared first the client goes
  // before it.
  DemoSites sites;
  Settings settings = DefaultSettings();
  HttpClient client;
  test::TempDir home;
};

// Compares just the eight-byte PNG signature; the picture itself is not decoded. Searching
// backwards from position 0 can match only at the start, and a shorter body gives false.
bool IsPng(const std::string& body) { return body.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

// Books spread over each list: first, somewhere inside, last.
std::vector<Book> SampleBooks(int site) {
  // Needs a list of at least three books, or the middle index would fall past the end. A list of
  // 240 gives indexes 0, 121 and 239.
  return {BookAt(site, 0), BookAt(site, demo::BookCount(site) / 2 + 1), BookAt(site, demo::BookCount(site) - 1)};
}

// Nothing the demo settings hold leads off the loopback: every address key,
// the forum host and any other value that names an address.
TEST_F(DemoSitesTest, ApplyPointsEverySiteAndServiceAtTheServer) {
  const std::string origin = sites.Url("");
  ASSERT_EQ(origin.rfind("http://127.0.0.1:", 0), 0u);
  for (const SettingKey& k : SettingKeys()) {
    const std::string& value = settings.*k.field;
    SCOPED_TRACE(std::string(k.key) + "=" + value);
    if (k.isAddress) {
      EXPECT_EQ(value.rfind(origin + "/", 0), 0u);
      EXPECT_NE(value.back(), '/');
    } else if (value.find("://") != std::string::npos) {
      EXPECT_EQ(value.rfind(origin + "/", 0), 0u);
    }
  }
  EXPECT_EQ(settings.site3ForumHost, "127.0.0.1:" + std::to_string(sites.port()));
  EXPECT_EQ(settings.shop1Source, "quillbay-demo");
  EXPECT_EQ(settings.shop2Code, "quillbay-demo");
}

// The 实体书 searches as the catalogue window makes their addresses (the
// 当当 one through its gateway's redirect): each finds the sample books whose
// name, or author, holds the keyword, in a GBK page of the shop.
TEST_F(DemoSitesTest, ShopSearchesFindTheSampleBooks) {
  struct Row {
    int tag;
    std::string keyword;  // UTF-8
    bool name, author;    // where a result may hold the keyword
    std::string shop;
  };
  const Book book = BookAt(1, 5);  // among the first results: the shops look at 多玩 first
  for (const Row& row : std::vector<Row>{{0, book.name.substr(0, 6), true, false, "卓越网"},
                                         {1, book.author, false, true, "卓越网"},
                                         {2, book.name, true, true, "当当网"}}) {
    SCOPED_TRACE(row.tag);
    const std::string address = ShopSearchAddress(settings, row.tag, Gbk(row.keyword));
    ASSERT_EQ(address.rfind(sites.Url("/"), 0), 0u) << address;
    std::string page;
    client.Get(address, page);
    EXPECT_TRUE(DecodeUtf8Page(page).empty());  // GBK
    const std::string text = GbkToUtf8(page);
    EXPECT_NE(text.find("<div class=\"logo\">" + row.shop + "</div>"), std::string::npos) << text;
    // Every result holds the keyword where the search looks; the book itself is among them.
    size_t results = 0;
    const std::string open = "<li><b>《", close = "》</b> ";
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
      const size_t nameEnd = text.find(close, at), authorEnd = text.find(" 著", at);
      ASSERT_NE(nameEnd, std::string::npos);
      ASSERT_NE(authorEnd, std::string::npos);
      const std::string name = text.substr(at + open.size(), nameEnd - at - open.size());
      const std::string author = text.substr(nameEnd + close.size(), authorEnd - nameEnd - close.size());
      EXPECT_TRUE((row.name && name.find(row.keyword) != std::string::npos) ||
                  (row.author && author.find(row.keyword) != std::string::npos))
          << name << " / " << author;
      ++results;
    }
    EXPECT_GT(results, 0u);
    if (row.tag != 1) EXPECT_NE(text.find("<li><b>《" + book.name + "》</b> " + book.author), std::string::npos);
  }
  // A keyword no book holds, with the bytes a query treats specially, and an empty one.
  for (const std::string& keyword : {std::string("无此书&#="), std::string()}) {
    for (const int tag : {0, 2}) {
      std::string page;
      client.Get(ShopSearchAddress(settings, tag, Gbk(keyword)), page);
      const std::string text = GbkToUtf8(page);
      EXPECT_EQ(text.find("<li>"), std::string::npos) << text;
      EXPECT_NE(text.find(keyword.empty() ? "请输入" : "共找到0种图书"), std::string::npos) << text;
    }
  }
  // The gateway sends nobody off this server.
  std::string body;
  EXPECT_THROW(client.Get(settings.shop2Gateway + "/league/leagueref.asp?from=x&backurl=http://shop.test/search.aspx?key=a",
                          body),
               FetchError);
}

// A port that another server listens on is not shared: the second one takes
// a free port of its own, so no run gets pages from another program. Once
// the first has gone, its port can be had again at once.
TEST(DemoSitesPortTest, APortInUseIsNotSharedAndAFreedOneIsTakenAgain) {
  int port = 0;
  {
    DemoSites first(0);
    port = first.port();
    DemoSites second(port);
    EXPECT_NE(second.port(), port);
    // The first one's connection, closed by the server, waits in TIME_WAIT.
    HttpClient client;
    std::string body;
    client.Get(first.Url("/notice/msg.htm"), body);
  }
  DemoSites again(port);
  EXPECT_EQ(again.port(), port);
}

TEST_F(DemoSitesTest, IntroductionsCutToTheBooksOwnText) {
  for (int site = 1; site <= 4; ++site) {
    for (const Book& book : SampleBooks(site)) {
      const std::string address = demo::BookAddress(book);
      SCOPED_TRACE("site " + std::to_string(site) + " book " + address);
      std::string intro;
      switch (site) {
        case 1:
          intro = CutDuowanIntro(Fetch(DuowanIntroUrl(settings, address), 1));
          break;
        case 2:
          intro = CutYueduIntro(Fetch(YueduIntroUrl(settings, address), 2));
          break;
        case 3:
          // Site 3's page has its line breaks converted before the cut; the other three cutters
          // take the page as fetched.
          intro = CutYanqingIntro(WithCrLfBreaks(Fetch(YanqingIntroUrl(settings, address), 3)));
          break;
        case 4:
          intro = CutFeikuIntro(Fetch(FeikuIntroUrl(settings, address), 4));
          break;
      }
      EXPECT_NE(intro.find(Gbk(demo::IntroLines(book).front())), std::string::npos) << GbkToUtf8(intro);
      // A leftover tag would mean that the cut ran too wide or the markup was not removed. The
      // byte search is reliable in GBK, whose second bytes start at 0x40, above '<' (0x3C).
      EXPECT_EQ(intro.find('<'), std::string::npos) << GbkToUtf8(intro);
    }
  }
}

TEST_F(DemoSitesTest, SearchFindsEveryBookWhoseNameHoldsTheKeyword) {
  const Book book = BookAt(1, 17);
  // The cut is made in UTF-8, where these characters take three bytes each; in GBK the same two
  // characters would be four bytes long.
  const std::string keyword = Gbk(book.name.substr(0, 6));  // its first two characters
  const SearchResults found = CutDuowanSearch(Fetch(DuowanSearchUrl(settings, keyword), 1), settings.site1Base);
  // keywordMarker tells a recognized result page from any other, so it is asserted before the
  // results are judged.
  ASSERT_TRUE(found.keywordMarker);
  EXPECT_FALSE(found.noneFound);
  ASSERT_FALSE(found.results.names.empty());
  ASSERT_EQ(found.results.names.size(), found.results.addresses.size());
  for (const auto& name : found.results.names) EXPECT_NE(name.find(keyword), std::string::npos) << GbkToUtf8(name);
  const auto& addresses = found.results.addresses;
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), demo::BookAddress(book)), addresses.end());
  // Every result opens as a book.
  EXPECT_NE(CutDuowanIntro(Fetch(DuowanIntroUrl(settings, addresses.back()), 1)), Gbk("没有简介"));

  // An empty search still carries the keyword marker. Only the two flags together say that the
  // search worked and matched no book.
  const SearchResults none = CutDuowanSearch(Fetch(DuowanSearchUrl(settings, Gbk("无此书名")), 1), settings.site1Base);
  EXPECT_TRUE(none.keywordMarker);
  EXPECT_TRUE(none.noneFound);
  EXPECT_TRUE(none.results.names.empty());
}

// Every kind of page: its site's encoding in the header and the body, and its
// first marker past the 100 bytes that the cutters skip.
TEST_F(DemoSitesTest, EveryPageComesInItsSitesEncoding) {
  struct Row {
    std::string path;
    bool utf8;
    std::string marker;  // UTF-8
  };
  const Book d = BookAt(1, 3), y = BookAt(2, 40), q = BookAt(3, 7000), f = BookAt(4, 100);
  const std::string dBook = "/duowan/" + demo::BookAddress(d);
  const std::string fBook = "/feiku/" + demo::BookAddress(f);
  const std::vector<Row> rows = {
      {"/duowan/include/finish/all_1.html", true, std::string(shapes::duowan::kCategoriesHeading)},
      {"/duowan/include/finish/c3_2.html", true, std::string(shapes::duowan::kBookList)},
      {dBook + "index.html", true, std::string(shapes::duowan::kIntroHeading)},
      {dBook + "5.html", true, std::string(shapes::duowan::kChapterText)},
      {"/search/search.jsp?searchstr=%E6%98%8E", true, std::string(shapes::duowan::kSearchKeyword)},
      {"/yuedu/ch/all/all.html", false, std::string(shapes::yuedu::kCategoriesHeading)},
      {"/yuedu/ch/all/11/3.html", false, "<ul>"},
      {"/yuedu/partlist/" + std::to_string(y.number) + "/", false, std::string(shapes::yuedu::kIntroHeading)},
      {"/yuedu/novel/" + std::to_string(y.number) + "/2.html", false, std::string(shapes::yuedu::kChapterText)},
      {"/yanqing/list.php?page=3", false, std::string(shapes::yanqing::kListHeader)},
      {"/yanqing/love/" + std::to_string(q.number) + "/index.html", false, std::string(shapes::yanqing::kIntroHeading)},
      {"/yanqing/love/" + std::to_string(q.number) + "/4.html", false, std::string(shapes::yanqing::kChapterText)},
      {"/feiku/Book/ShowBookOver.aspx", false, std::string(shapes::feiku::kCategories)},
      {"/feiku/Book/ShowBookList.aspx?nclassid=22&page=2", false, std::string(shapes::feiku::kListText)},
      {"/feiku/book/" + std::to_string(f.number) + "/Index.html", false, std::string(shapes::feiku::kIntro)},
      {fBook + "/List.shtm", false, std::string(shapes::feiku::kContentsList)},
      {fBook + "/1.shtm", false, std::string(shapes::feiku::kChapterText)},
      {"/notice/msg.htm", false, "示例站点公告"},
  };
  httplib::Client raw("127.0.0.1", sites.port());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const auto res = raw.Get(row.path);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const std::string& body = res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), row.utf8 ? "text/html; charset=utf-8" : "text/html; charset=gbk");
    if (row.utf8) {
      const std::string page = DecodeUtf8Page(body);
      ASSERT_FALSE(page.empty());
      // Nothing lacked a GBK form.
      EXPECT_EQ(std::count(page.begin(), page.end(), '?'), std::count(body.begin(), body.end(), '?'));
      EXPECT_GE(FindFrom(Gbk(row.marker), page, 0), 100);
    } else {
      EXPECT_EQ(GbkToUtf8(body).find("\xEF\xBF\xBD"), std::string::npos);  // no invalid GBK byte
      EXPECT_TRUE(DecodeUtf8Page(body).empty());                           // and not sent as UTF-8
      const int at = FindFrom(Gbk(row.marker), body, 0);
      EXPECT_TRUE(at >= 100 || (row.path == "/notice/msg.htm" && at >= 0)) << at;
    }
  }
}

TEST_F(DemoSitesTest, UnknownAddressesAre404) {
  const Book f = BookAt(4, 0);  // a 玄幻奇幻 book
  // Many of these are near misses of served addresses: chapter 0, chapter 999, or an existing book
  // number under a category that is not its own, which is what f is for.
  for (const std::string& path : std::vector<std::string>{
           "/", "/nothing.html", "/duowan/include/finish/c9_1.html", "/duowan/include/finish/c1_4.html",
           "/duowan/book/999999/index.html", "/duowan/book/1001/999.html", "/duowan/pics/1001_1_1.png",
           "/yuedu/ch/all/12.html", "/yuedu/partlist/1/", "/yanqing/love/1000/index.html", "/yanqing/love/1001/0.html",
           "/feiku/Book/ShowBookList.aspx?nclassid=7&page=1", "/feiku/wuxia/" + std::to_string(f.number) + "/List.shtm",
           "/notice/other.htm"}) {
    SCOPED_TRACE(path);
    std::string body;
    EXPECT_THROW(client.Get(sites.Url(path), body), FetchError);
  }
}

TEST_F(DemoSitesTest, CategoriesHarvestForEverySiteThatHasThem) {
  struct Row {
    int site;
    size_t count;
    std::string first, last;  // UTF-8
  };
  // Site 3 has no row; its books are harvested as one whole list in a test below.
  for (const Row& row : std::vector<Row>{{1, 7, "所有分类", "青春校园"},
                                         {2, 11, "玄幻奇幻", "精品完本"},
                                         {4, 13, "网络原创-玄幻奇幻", "生活科教-励志成长"}}) {
    SCOPED_TRACE(row.site);
    auto ctx = Context(row.site);
    ListPair categories;
    ASSERT_TRUE(HarvestCategories(ctx, *SiteByCode(row.site), categories));
    // Asserted, not expected, because front() and back() below need a list that is not empty.
    ASSERT_EQ(categories.names.size(), row.count);
    ASSERT_EQ(categories.addresses.size(), row.count);
    EXPECT_EQ(categories.names.front(), Gbk(row.first));
    EXPECT_EQ(categories.names.back(), Gbk(row.last));
    // The set drops duplicates, so an equal size proves that no two categories share an address.
    EXPECT_EQ(std::set<std::string>(categories.addresses.begin(), categories.addresses.end()).size(), row.count);
  }
}

// A category's whole list, walked page by page through its pager.
TEST_F(DemoSitesTest, BookListsSpanTheirPages) {
  struct Row {
    int site;
    std::string category;  // its address as the category list gives it
    size_t books;
  };
  // Sites 1 and 2 identify a category by its full address, site 4 by a bare number. At 15 books a
  // page, 240 books fill 16 pages, and 40 books need 15 + 15 + 10. A walk that stopped one page
  // early would give 30 there, so the totals show whether the pager was followed to its end.
  const std::vector<Row> rows = {
      {1, settings.site1Base + "/include/finish/all_1.html", 240},  // 16 pages
      {1, settings.site1Base + "/include/finish/c2_1.html", 40},    // 3 pages
      {2, settings.site2Base + "/ch/all/1.html", 24},               // 2 pages, every page linked
      {2, settings.site2Base + "/ch/all/11.html", 214},             // 11 pages, "..." before the last
      {4, "1", 35},                                                 // 2 pages
      {4, "33", 167},                                               // 9 pages
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.category);
    auto ctx = Context(row.site);
    ListPair books, categories;
    UpdateBookList(ctx, *SiteByCode(row.site), "c", row.category, books, categories);
    ASSERT_EQ(books.names.size(), row.books);
    ASSERT_EQ(books.addresses.size(), row.books);
    // Together with the count, this rules out a page read twice in place of another.
    EXPECT_EQ(std::set<std::string>(books.addresses.begin(), books.addresses.end()).size(), row.books);
    // Each line names its book where the site's rule for opening it looks.
    const std::string close = Gbk(row.site == 4 ? "』" : "》");
    for (const auto& line : books.names) EXPECT_NE(line.find(close), std::string::npos) << GbkToUtf8(line);
  }
}

TEST_F(DemoSitesTest, YanqingWholeListFillsThreeBlocks) {
  auto ctx = Context(3);
  ListPair books, categories;
  UpdateBookList(ctx, *SiteByCode(3), "main", "main", books, categories);
  // Blocks are named by their upper limit, not by what they hold. With 5000 books in each full
  // block, 12345 books give these three names and leave 2345 in the last, which is the block
  // returned in books.
  EXPECT_EQ(categories.names, (Lines{"5000", "10000", "15000"}));
  EXPECT_EQ(books.names.size(), 2345u);
  // The site's name is joined on directly, so gbk() has to end with a separator.
  const auto first = LoadLines(home.gbk() + Gbk("言情小说吧") + "/5000.ml");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 5000u);
  // Two bytes stand before the name, so its length is the position of the closing mark less 2. For
  // a name of four characters, 8 bytes in GBK, the mark is at 10 and the length is 8.
  const Book book = BookAt(3, 0);
  // The line opens the book by the text from its third byte to "》".
  EXPECT_EQ(first->front().substr(2, first->front().find(Gbk("》")) - 2), Gbk(book.name));
  EXPECT_NE(first->front().find(Gbk("【" + book.author + "】")), std::string::npos);
}

// Each site's contents page gives every chapter, and each chapter address
// leads to a page that holds that chapter's text.
TEST_F(DemoSitesTest, ChapterListsLeadToChapterTexts) {
  for (int site = 1; site <= 4; ++site) {
    for (const Book& book : SampleBooks(site)) {
      const std::string address = demo::BookAddress(book);
      SCOPED_TRACE("site " + std::to_string(site) + " book " + address);
      auto ctx = Context(site);
      ListPair chapters;
      ASSERT_EQ(HarvestChapterList(ctx, *SiteByCode(site), address, Gbk(book.name), chapters),
                ChapterListEnd::Finished);
      // 小说阅读网 and 言情小说吧 put the book itself first.
      const size_t own = site == 2 || site == 3 ? 1 : 0;
      ASSERT_EQ(chapters.names.size(), static_cast<size_t>(book.chapters) + own);
      ASSERT_EQ(chapters.addresses.size(), chapters.names.size());
      for (const int chapter : {1, book.chapters}) {
        const size_t i = static_cast<size_t>(chapter) - 1 + own;
        std::string title = Gbk(demo::ChapterTitle(book, chapter));
        EXPECT_EQ(chapters.names[i], title);
        const std::string page = Fetch(chapters.addresses[i], site);
        const std::string text = Gbk(demo::ChapterParagraphs(book, chapter).front());
        const auto cut = [&](std::string_view from, std::string_view to) {
          int cursor = 100;
          return CutBetween(page, from, to, cursor);
        };
        std::string body;
        switch (site) {
          case 1:
            body = cut(Gbk(shapes::duowan::kChapterText), "</div>");
            break;
          case 2:
            body = cut(Gbk(shapes::yuedu::kChapterText), "</div>");
            break;
          case 3:
            body = cut(Gbk(shapes::yanqing::kChapterText), "<a href=\"http://" + settings.site3ForumHost);
            break;
          case 4:
            body = cut(Gbk(shapes::feiku::kChapterText), "</div>");
            break;
        }
        if (demo::ChapterPictures(book, chapter) == 0) {
          EXPECT_NE(body.find(text), std::string::npos);
        }
        EXPECT_EQ(page.find(Gbk("超时")), std::string::npos);
      }
    }
  }
}

// ---- the chapter texts ----

// The characters of a text as a reader counts them: no tags, no "&nbsp;",
// no white space.
size_t ReadableChars(std::string gbk) {
  StripTags(gbk);
  std::string text = GbkToUtf8(gbk);
  for (size_t at; (at = text.find("&nbsp;")) != std::string::npos;) text.erase(at, 6);
  std::erase_if(text, [](char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; });
  return demo::CharCount(text);
}

size_t ParagraphChars(const std::vector<std::string>& paragraphs) {
  size_t n = 0;
  for (const auto& p : paragraphs) n += demo::CharCount(p);
  return n;
}

class SampleChapterTextTest : public ::testing::TestWithParam<int> {};

// Chapters as long as real ones, one in twenty of every book much longer, in
// paragraphs of readable text that a page, the GBK sites and the reader's
// checks all take as it is; the same text each time it is asked for.
TEST_P(SampleChapterTextTest, ChaptersHaveRealLengthsInParagraphs) {
  const int site = GetParam();
  std::vector<std::string> forbidden = {"超时", "<", ">", "&"};
  for (const auto& phrase : SplitLines(GbkToUtf8(DefaultSettings().chapterBlockPhrases))) {
    for (size_t from = 0, bar; from <= phrase.size(); from = bar + 1) {
      bar = std::min(phrase.find('|', from), phrase.size());
      forbidden.push_back(phrase.substr(from, bar - from));
    }
  }
  for (int k = 0; k < 12; ++k) {
    const Book book = BookAt(site, k * (demo::BookCount(site) - 1) / 11);  // the first and the last too
    SCOPED_TRACE("book " + demo::BookAddress(book));
    std::set<std::vector<std::string>> texts;
    int longOnes = 0;
    for (int chapter = 1; chapter <= book.chapters; ++chapter) {
      SCOPED_TRACE("chapter " + std::to_string(chapter));
      const auto paragraphs = demo::ChapterParagraphs(book, chapter);
      const size_t chars = ParagraphChars(paragraphs);
      if (demo::LongChapter(book, chapter)) {
        ++longOnes;
        EXPECT_GE(chars, 10000u);
        EXPECT_LE(chars, 20000u);
      } else {
        EXPECT_GE(chars, 2000u);
        EXPECT_LE(chars, 4000u);
      }
      EXPECT_GE(paragraphs.size(), 10u);
      // Hardly a paragraph twice: the length is told, not repeated.
      const std::set<std::string> distinct(paragraphs.begin(), paragraphs.end());
      EXPECT_GE(distinct.size() * 10, paragraphs.size() * 8);
      for (const auto& p : paragraphs) {
        EXPECT_GT(demo::CharCount(p), 0u);
        EXPECT_LE(demo::CharCount(p), demo::kMaxStoryParagraph);
        EXPECT_EQ(GbkToUtf8(Gbk(p)), p);  // every character has a GBK form
        for (const auto& word : forbidden) EXPECT_EQ(p.find(word), std::string::npos) << word << " in " << p;
      }
      texts.insert(paragraphs);
      if (chapter == 1) EXPECT_EQ(demo::ChapterParagraphs(book, chapter), paragraphs);
    }
    EXPECT_EQ(texts.size(), static_cast<size_t>(book.chapters));  // no two chapters alike
    EXPECT_GE(longOnes, book.chapters / 20);
    EXPECT_LE(longOnes, (book.chapters + 19) / 20);
  }
}

INSTANTIATE_TEST_SUITE_P(Sites, SampleChapterTextTest, ::testing::Values(1, 2, 3, 4),
                         [](const auto& info) { return "Site" + std::to_string(info.param); });

// Each site's own chapter routine, on the page the server makes, gets the
// whole text: the first chapter, a long one, and one with pictures where the
// site has them.
TEST_F(DemoSitesTest, ChapterRoutinesCutTheWholeText) {
  for (int site = 1; site <= 4; ++site) {
    const bool pictures = site == 1 || site == 4;
    Book book = BookAt(site, 0);
    for (int i = 1; (pictures && !book.pictures) || book.chapters < 20; ++i) book = BookAt(site, i);
    int longOne = 1;
    while (!demo::LongChapter(book, longOne)) ++longOne;
    std::vector<int> chapters = {1, longOne};
    if (pictures) chapters.push_back(3);  // two pictures
    for (const int chapter : chapters) {
      SCOPED_TRACE("site " + std::to_string(site) + " chapter " + std::to_string(chapter));
      const std::string n = std::to_string(chapter), number = std::to_string(book.number);
      ChapterRequest request;
      request.title = Gbk(demo::ChapterTitle(book, chapter));
      request.index = site == 2 || site == 3 ? chapter : chapter - 1;
      switch (site) {
        case 1:
          request.url = sites.Url("/duowan/" + demo::BookAddress(book) + n + ".html");
          break;
        case 2:
          request.url = sites.Url("/yuedu/novel/" + number + "/" + n + ".html");
          break;
        case 3:
          request.url = sites.Url("/yanqing/love/" + number + "/" + n + ".html");
          break;
        case 4:
          request.url = sites.Url("/feiku/" + demo::BookAddress(book) + "/" + n + ".shtm");
          break;
      }
      auto ctx = Context(site);
      const ChapterText text = SiteByCode(site)->driver->chapterText(ctx, request);
      ASSERT_EQ(text.kind, ChapterText::Kind::Text);
      // Every paragraph, in order (言情小说吧 cuts its heading and foot line too).
      const auto paragraphs = demo::ChapterParagraphs(book, chapter);
      size_t at = 0;
      for (const auto& p : paragraphs) {
        at = text.text.find(Gbk(p), at);
        ASSERT_NE(at, std::string::npos) << p;
      }
      const size_t chars = ReadableChars(text.text);
      EXPECT_GE(chars, ParagraphChars(paragraphs));
      EXPECT_LE(chars, ParagraphChars(paragraphs) + (site == 3 ? 40 : 0));
      size_t images = 0;
      for (size_t at = text.text.find("<img"); at != std::string::npos; at = text.text.find("<img", at + 1)) ++images;
      EXPECT_EQ(images, static_cast<size_t>(demo::ChapterPictures(book, chapter)));
      if (pictures && chapter == 3) EXPECT_EQ(images, 2u);
    }
  }
}

TEST_F(DemoSitesTest, PicturesAndTheCounterArePngs) {
  // A 多玩 and a 飞库 chapter that show pictures.
  auto withPictures = [](int site) {
    for (int i = 0;; ++i) {
      const Book b = BookAt(site, i);
      if (b.pictures && b.chapters >= 3) return b;
    }
  };
  const Book d = withPictures(1);
  const std::string dPage = Fetch(sites.Url("/duowan/" + demo::BookAddress(d) + "3.html"), 1);
  int cursor = FindFrom("<img src=", dPage, 100);
  ASSERT_GT(cursor, 0);
  const std::string dPicture = CutBetween(dPage, "'", "'", cursor);
  std::string body;
  client.Get(dPicture, body);
  EXPECT_TRUE(IsPng(body));

  const Book f = withPictures(4);
  const std::string fPage = Fetch(sites.Url("/feiku/" + demo::BookAddress(f) + "/3.shtm"), 4);
  cursor = FindFrom(shapes::feiku::kPictureBlock, fPage, 100);
  ASSERT_GT(cursor, 100);
  std::string block = CutBetween(fPage, shapes::feiku::kPictureBody, "</div>", cursor);
  // Site-relative, as the reader expects: it puts the site's base in front.
  int at = FindFrom("src=\"/", block, 0);
  ASSERT_GE(at, 0);
  block.insert(static_cast<size_t>(at) + 5, settings.site4Base);
  int from = at;
  client.Get(CutBetween(block, "src=\"", "\"", from), body);
  EXPECT_TRUE(IsPng(body));

  client.Get(settings.counterBase + "/cf.aspx?username=" + settings.counterAccount + "&assort=1", body);
  EXPECT_TRUE(IsPng(body));
  EXPECT_EQ(sites.CounterHits(), 1u);
}

}  // namespace
}  // namespace qb
