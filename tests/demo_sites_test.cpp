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

#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "demo/demo_catalog.h"
#include "harvest/booklist.h"
#include "harvest/categories.h"
#include "harvest/chapters.h"
#include "harvest/duowan.h"
#include "harvest/feiku.h"
#include "harvest/scan.h"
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

TEST_F(DemoSitesTest, ApplyPointsEverySiteAndServiceAtTheServer) {
  const std::string origin = sites.Url("");
  for (const std::string* address :
       {&settings.site1Base, &settings.site1Search, &settings.site2Base, &settings.site3Base, &settings.site4Base,
        &settings.noticeBase, &settings.counterBase, &settings.forumAddress}) {
    EXPECT_EQ(address->rfind(origin + "/", 0), 0u) << *address;
    // Paths are appended with their own leading slash, as in site1Base +
    // "/include/finish/all_1.html", so a slash at the end here would double it.
    EXPECT_NE(address->back(), '/') << *address;
  }
  EXPECT_EQ(settings.site3ForumHost, "127.0.0.1:" + std::to_string(sites.port()));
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
      {"/duowan/include/finish/all_1.html", true, "分类目录"},
      {"/duowan/include/finish/c3_2.html", true, "booklist"},
      {dBook + "index.html", true, "文章简介"},
      {dBook + "5.html", true, "<div id=\"text\" class=\"typetxt\">"},
      {"/search/search.jsp?searchstr=%E6%98%8E", true, "关键字是："},
      {"/yuedu/ch/all/all.html", false, "分类阅读"},
      {"/yuedu/ch/all/11/3.html", false, "<ul>"},
      {"/yuedu/partlist/" + std::to_string(y.number) + "/", false, "书籍简介"},
      {"/yuedu/novel/" + std::to_string(y.number) + "/2.html", false, "</iframe>"},
      {"/yanqing/list.php?page=3", false, "点击数"},
      {"/yanqing/love/" + std::to_string(q.number) + "/index.html", false, "[书籍简介]"},
      {"/yanqing/love/" + std::to_string(q.number) + "/4.html", false, "<td height=70 align=center>"},
      {"/feiku/Book/ShowBookOver.aspx", false, "id=\"sub2\""},
      {"/feiku/Book/ShowBookList.aspx?nclassid=22&page=2", false, "<div id=\"CrListText\">"},
      {"/feiku/book/" + std::to_string(f.number) + "/Index.html", false, "<div id=\"CrbsSum\">"},
      {fBook + "/List.shtm", false, "<div id=\"feiku_chaplist\">"},
      {fBook + "/1.shtm", false, "<div id=\"BookText\">"},
      {"/notice/msg.htm", false, "示例站点公告"},
  };
  // A plain client instead of the program's own, so that the header and the undecoded bytes can be
  // examined.
  httplib::Client raw("127.0.0.1", sites.port());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const auto res = raw.Get(row.path);
    // The result is empty when the connection fails, and reading the status through it would then
    // be invalid.
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const std::string& body = res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), row.utf8 ? "text/html; charset=utf-8" : "text/html; charset=gbk");
    if (row.utf8) {
      const std::string page = DecodeUtf8Page(body);
      ASSERT_FALSE(page.empty());
      // Nothing lacked a GBK form.
      EXPECT_EQ(std::count(page.begin(), page.end(), '?'), std::count(body.begin(), body.end(), '?'));
      // The offset counts GBK bytes, as the cutters do, and those are fewer than the bytes sent. A
      // marker at UTF-8 byte 120 behind 30 Chinese characters lands at 90 after decoding and would
      // fail. A missing marker gives a negative offset, so this check covers that too.
      EXPECT_GE(FindFrom(Gbk(row.marker), page, 0), 100);
    } else {
      // These three bytes are U+FFFD, the replacement character, in UTF-8.
      EXPECT_EQ(GbkToUtf8(body).find("\xEF\xBF\xBD"), std::string::npos);  // no invalid GBK byte
      EXPECT_TRUE(DecodeUtf8Page(body).empty());                           // and not sent as UTF-8
      const int at = FindFrom(Gbk(row.marker), body, 0);
      // The notice page is excused from the 100-byte rule; its marker only has to be present.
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
      // The first and last chapters show an index that is off by one at either end. A book with
      // one chapter is simply checked twice.
      for (const int chapter : {1, book.chapters}) {
        const size_t i = static_cast<size_t>(chapter) - 1 + own;
        std::string title = Gbk(demo::ChapterTitle(book, chapter));
        EXPECT_EQ(chapters.names[i], title);
        const std::string page = Fetch(chapters.addresses[i], site);
        const std::string text = Gbk(demo::ChapterParagraphs(book, chapter).front());
        // Each call starts from a fresh cursor at 100, past the bytes that the cutters skip,
        // because CutBetween takes its cursor by reference.
        const auto cut = [&](std::string_view from, std::string_view to) {
          int cursor = 100;
          return CutBetween(page, from, to, cursor);
        };
        std::string body;
        switch (site) {
          case 1:
            body = cut("<div id=\"text\" class=\"typetxt\">", "</div>");
            break;
          case 2:
            body = cut("</iframe>", "</div>");
            break;
          case 3:
            // The end marker is a link to the forum host, so this cut depends on the value that
            // Apply put into the settings. The joined string is a temporary, but it lives until
            // the statement ends, which is long enough for the string_view parameter.
            body = cut("<td height=70 align=center>", "<a href=\"http://" + settings.site3ForumHost);
            break;
          case 4:
            body = cut("<div id=\"BookText\">", "</div>");
            break;
        }
        // A chapter with pictures may not hold its paragraphs as text, so only its title and
        // address are checked, along with the line below.
        if (demo::ChapterPictures(book, chapter) == 0) {
          EXPECT_NE(body.find(text), std::string::npos);
        }
        // 超时 means "timed out"; it must be absent from the whole page, not just from the cut text.
        EXPECT_EQ(page.find(Gbk("超时")), std::string::npos);
      }
    }
  }
}

TEST_F(DemoSitesTest, PicturesAndTheCounterArePngs) {
  // A 多玩 and a 飞库 chapter that show pictures.
  auto withPictures = [](int site) {
    // The loop has no end of its own: the catalogue must hold a matching book for each site asked
    // for. Three chapters are required because chapter 3 is opened below.
    for (int i = 0;; ++i) {
      const Book b = BookAt(site, i);
      if (b.pictures && b.chapters >= 3) return b;
    }
  };
  const Book d = withPictures(1);
  const std::string dPage = Fetch(sites.Url("/duowan/" + demo::BookAddress(d) + "3.html"), 1);
  int cursor = FindFrom("<img src=", dPage, 100);
  // A negative result means that no picture was found, and the cut below needs a valid place to
  // start.
  ASSERT_GT(cursor, 0);
  // 多玩 quotes the address with single quotes and gives it in full, so it can be fetched as it
  // stands.
  const std::string dPicture = CutBetween(dPage, "'", "'", cursor);
  std::string body;
  client.Get(dPicture, body);
  EXPECT_TRUE(IsPng(body));

  const Book f = withPictures(4);
  const std::string fPage = Fetch(sites.Url("/feiku/" + demo::BookAddress(f) + "/3.shtm"), 4);
  // The marker stops inside the id's value, so it matches whatever follows "frontdiv".
  cursor = FindFrom("<div id=\"frontdiv", fPage, 100);
  ASSERT_GT(cursor, 100);
  std::string block = CutBetween(fPage, "<div align=\"center\">", "</div>", cursor);
  // Site-relative, as the reader expects: it puts the site's base in front.
  int at = FindFrom("src=\"/", block, 0);
  // A negative position cast to size_t would become a huge offset, and insert would throw.
  ASSERT_GE(at, 0);
  // The five characters src=" come before the slash, so the base goes between the quote and the
  // slash: src="/a.png" becomes src=", the base, then /a.png". The base has no slash at its end,
  // so just one remains.
  block.insert(static_cast<size_t>(at) + 5, settings.site4Base);
  int from = at;
  client.Get(CutBetween(block, "src=\"", "\"", from), body);
  EXPECT_TRUE(IsPng(body));

  client.Get(settings.counterBase + "/cf.aspx?username=" + settings.counterAccount + "&assort=1", body);
  EXPECT_TRUE(IsPng(body));
  // Exactly one hit: the request just made counts, and the picture requests before it do not.
  EXPECT_EQ(sites.CounterHits(), 1u);
}

}  // namespace
}  // namespace qb
