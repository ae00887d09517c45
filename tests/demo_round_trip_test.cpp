// The demo round trip: every kind of page of each sample site, served by the
// real demo server and run through its site's driver, must give back exactly
// the book data the page was made from. The pages and the cutters take their
// markers from one page shape per site; a marker changed on one side only (or
// a page whose layout drifted from its cutter) fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "demo/demo_catalog.h"
#include "demo/demo_pages.h"
#include "demo/demo_sites.h"
#include "harvest/booklist.h"
#include "harvest/categories.h"
#include "harvest/chapter_entry.h"
#include "harvest/chapters.h"
#include "harvest/intro.h"
#include "harvest/scan.h"
#include "harvest/search.h"
#include "harvest/search_results.h"
#include "harvest/site_driver.h"
#include "net/client_context.h"
#include "net/http_client.h"
#include "temp_dir.h"

namespace qb {
namespace {

using demo::Book;
using demo::BookAt;
using demo::Categories;

constexpr int kDuowan = 1, kYuedu = 2, kYanqing = 3, kFeiku = 4;

class DemoRoundTripTest : public ::testing::TestWithParam<int> {
 protected:
  DemoRoundTripTest() { sites.Apply(settings); }

  int site() const { return GetParam(); }
  const Site& Driven() const { return *SiteByCode(site()); }
  ClientHarvestContext Context() { return ClientHarvestContext(client, SiteByCode(site()), settings, home.gbk()); }

  // The books the round trip opens: the first, one inside the list, the last,
  // and one with pictures where the site shows them.
  std::vector<Book> Books() const {
    std::vector<Book> books = {BookAt(site(), 0), BookAt(site(), demo::BookCount(site()) / 2 + 1),
                               BookAt(site(), demo::BookCount(site()) - 1)};
    if (site() == kDuowan || site() == kFeiku) {
      for (int i = 0; i < demo::BookCount(site()); ++i) {
        if (BookAt(site(), i).pictures) {
          books.push_back(BookAt(site(), i));
          break;
        }
      }
    }
    return books;
  }

  DemoSites sites;
  Settings settings = DefaultSettings();
  HttpClient client;
  test::TempDir home;
};

// The readable lines of a cut text: tags and "&nbsp;" gone, each line trimmed,
// empty lines dropped. UTF-8.
std::vector<std::string> ReadableLines(std::string gbk) {
  StripTags(gbk);
  std::string text = GbkToUtf8(gbk);
  for (size_t at; (at = text.find("&nbsp;")) != std::string::npos;) text.erase(at, 6);
  std::vector<std::string> lines;
  size_t from = 0;
  while (from <= text.size()) {
    const size_t end = std::min(text.find('\n', from), text.size());
    std::string line = text.substr(from, end - from);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    while (!line.empty() && line.front() == ' ') line.erase(0, 1);
    if (!line.empty()) lines.push_back(std::move(line));
    from = end + 1;
  }
  return lines;
}

std::vector<std::string> Utf8(const Lines& gbk) {
  std::vector<std::string> out;
  for (const auto& line : gbk) out.push_back(GbkToUtf8(line));
  return out;
}

// The "src" of every picture in a text, in order.
std::vector<std::string> PictureSources(std::string_view text) {
  std::vector<std::string> sources;
  for (size_t at = text.find("<img"); at != std::string_view::npos; at = text.find("<img", at + 1)) {
    const size_t src = text.find("src=", at);
    const char quote = text[src + 4];
    const size_t end = text.find(quote, src + 5);
    sources.emplace_back(text.substr(src + 5, end - src - 5));
  }
  return sources;
}

std::string Concat(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += line;
  return all;
}

std::string SiteName(const ::testing::TestParamInfo<int>& info) { return "Site" + std::to_string(info.param); }

INSTANTIATE_TEST_SUITE_P(Sites, DemoRoundTripTest, ::testing::Values(kDuowan, kYuedu, kYanqing, kFeiku), SiteName);

// 言情小说吧 has no category page (its list is one list), and only 多玩 a search.
class DemoCategoriesRoundTripTest : public DemoRoundTripTest {};
INSTANTIATE_TEST_SUITE_P(Sites, DemoCategoriesRoundTripTest, ::testing::Values(kDuowan, kYuedu, kFeiku), SiteName);
class DemoSearchRoundTripTest : public DemoRoundTripTest {};
INSTANTIATE_TEST_SUITE_P(Sites, DemoSearchRoundTripTest, ::testing::Values(kDuowan), SiteName);

TEST_P(DemoCategoriesRoundTripTest, CategoryPageGivesTheSitesCategories) {
  std::vector<std::string> names, addresses;
  switch (site()) {
    case kDuowan:
      names.push_back("所有分类");
      addresses.push_back(settings.site1Base + "/include/finish/all_1.html");
      for (const auto& c : Categories(site())) {
        names.push_back(c.name);
        addresses.push_back(settings.site1Base + "/include/finish/c" + std::to_string(c.id) + "_1.html");
      }
      break;
    case kYuedu:
      for (const auto& c : Categories(site())) {
        names.push_back(c.name);
        addresses.push_back(settings.site2Base + "/ch/all/" + std::to_string(c.id) + ".html");
      }
      break;
    case kFeiku:
      for (const auto& c : Categories(site())) {
        names.push_back(c.group + "-" + c.name);
        addresses.push_back(std::to_string(c.id));
      }
      break;
  }
  auto ctx = Context();
  ListPair categories;
  ASSERT_TRUE(HarvestCategories(ctx, Driven(), categories));
  EXPECT_EQ(Utf8(categories.names), names);
  EXPECT_EQ(categories.addresses, addresses);
}

// A category's whole list, page after page through the site's pager, gives
// each of its books once, in the site's order, in the line the site's rule
// makes of its row.
TEST_P(DemoRoundTripTest, BookListPagesGiveEveryBookOfTheCategory) {
  std::string categoryAddress;
  std::vector<Book> expected;
  const auto take = [&](const demo::Category& c) {
    for (int i = 0; i < c.count; ++i) expected.push_back(BookAt(site(), c.first + i));
  };
  switch (site()) {
    case kDuowan:
      // The categories take every sixth book of the whole list.
      categoryAddress = settings.site1Base + "/include/finish/c2_1.html";
      for (int i = 0; i < Categories(site())[1].count; ++i) expected.push_back(BookAt(site(), i * 6 + 1));
      break;
    case kYuedu:
      categoryAddress = settings.site2Base + "/ch/all/" + std::to_string(Categories(site()).back().id) + ".html";
      take(Categories(site()).back());
      break;
    case kYanqing:
      // The whole list, filed in blocks of 5000: the list kept is the last block's.
      categoryAddress = "main";
      for (int i = demo::BookCount(site()) / 5000 * 5000; i < demo::BookCount(site()); ++i)
        expected.push_back(BookAt(site(), i));
      break;
    case kFeiku:
      categoryAddress = std::to_string(Categories(site())[2].id);
      take(Categories(site())[2]);
      break;
  }
  ASSERT_FALSE(expected.empty());
  auto ctx = Context();
  ListPair books, categories;
  UpdateBookList(ctx, Driven(), "c", categoryAddress, books, categories);
  ASSERT_EQ(books.names.size(), expected.size());
  ASSERT_EQ(books.addresses.size(), expected.size());
  static constexpr std::string_view kKinds[] = {"都市言情", "古代言情", "青春校园", "幻想言情", "婚恋家庭"};
  for (size_t i = 0; i < expected.size(); ++i) {
    const Book& b = expected[i];
    SCOPED_TRACE("book " + demo::BookAddress(b));
    std::string line, address = demo::BookAddress(b);
    switch (site()) {
      case kDuowan:
        line = "《" + b.name + "》 作者：" + b.author;
        break;
      case kYuedu:
        line = "《" + b.name + "》";
        break;
      case kYanqing:
        line = "《" + b.name + "》\t\t\t【" + b.author + "】\t\t\t『" + std::string(kKinds[b.number % 5]) + "』\t\t\t" +
               demo::WordCount(b) + "\t\t\t\t♂" + std::to_string(demo::Clicks(b)) + "\t\t\t♀" + demo::UpdateDate(b);
        break;
      case kFeiku:
        line = "状态:【" + std::string(b.serial ? "连载中" : "已完成") + "】更新时间：【" + demo::UpdateDate(b) +
               "】书名：『" + b.name + "』作者：【" + b.author + "】最新：【" + demo::ChapterTitle(b, b.chapters) + "】";
        break;
    }
    EXPECT_EQ(GbkToUtf8(books.names[i]), line);
    EXPECT_EQ(books.addresses[i], address);
  }
}

TEST_P(DemoRoundTripTest, ContentsPageGivesEveryChapter) {
  for (const Book& book : Books()) {
    const std::string address = demo::BookAddress(book);
    SCOPED_TRACE("book " + address);
    std::vector<std::string> names, addresses;
    const std::string number = std::to_string(book.number);
    switch (site()) {
      case kYuedu:
        names.push_back(book.name);
        addresses.push_back(settings.site2Base + "/partlist/" + number + "/");
        break;
      case kYanqing:
        names.push_back(book.name);
        addresses.push_back(settings.site3Base + "/love/" + number + "/index.html");
        break;
    }
    for (int c = 1; c <= book.chapters; ++c) {
      names.push_back(demo::ChapterTitle(book, c));
      const std::string n = std::to_string(c);
      switch (site()) {
        case kDuowan:
          addresses.push_back(settings.site1Base + "/" + address + n + ".html");
          break;
        case kYuedu:
          addresses.push_back(settings.site2Base + "/novel/" + number + "/" + n + ".html");
          break;
        case kYanqing:
          addresses.push_back(settings.site3Base + "/love/" + number + "/" + n + ".html");
          break;
        case kFeiku:
          addresses.push_back(settings.site4Base + "/" + address + "/" + n + ".shtm");
          break;
      }
    }
    auto ctx = Context();
    ListPair chapters;
    ASSERT_EQ(HarvestChapterList(ctx, Driven(), address, Gbk(book.name), chapters), ChapterListEnd::Finished);
    EXPECT_EQ(Utf8(chapters.names), names);
    EXPECT_EQ(chapters.addresses, addresses);
  }
}

// Each chapter the reader opens shows the chapter's paragraphs, in order and
// nothing else (言情小说吧 cuts its heading and the foot's first words along),
// with its pictures at their addresses; the book's own first entry shows what
// the site puts there.
TEST_P(DemoRoundTripTest, ChapterPagesGiveTheChaptersText) {
  for (const Book& book : Books()) {
    const std::string address = demo::BookAddress(book), number = std::to_string(book.number);
    std::vector<int> chapters = {1, book.chapters};
    for (int c = 1; c <= book.chapters; ++c) {
      if (demo::ChapterPictures(book, c) > 0) {
        chapters.push_back(c);
        break;
      }
    }
    for (const int chapter : chapters) {
      SCOPED_TRACE("book " + address + " chapter " + std::to_string(chapter));
      const std::string n = std::to_string(chapter);
      const bool ownEntry = site() == kYuedu || site() == kYanqing;
      ChapterRequest request;
      request.title = Gbk(demo::ChapterTitle(book, chapter));
      request.index = ownEntry ? chapter : chapter - 1;
      std::vector<std::string> pictures;
      // Only 多玩 and 飞库 show a chapter's pictures.
      const int shown = site() == kDuowan || site() == kFeiku ? demo::ChapterPictures(book, chapter) : 0;
      for (int k = 1; k <= shown; ++k) {
        const std::string file = number + "_" + n + "_" + std::to_string(k) + ".png";
        pictures.push_back(site() == kDuowan ? settings.site1Base + "/pics/" + file : settings.site4Base + "/pic/" + file);
      }
      std::vector<std::string> lines = demo::ChapterParagraphs(book, chapter);
      switch (site()) {
        case kDuowan:
          request.url = settings.site1Base + "/" + address + n + ".html";
          break;
        case kYuedu:
          request.url = settings.site2Base + "/novel/" + number + "/" + n + ".html";
          break;
        case kYanqing:
          request.url = settings.site3Base + "/love/" + number + "/" + n + ".html";
          lines.insert(lines.begin(), demo::ChapterTitle(book, chapter));
          lines.push_back("本书首发于言情小说吧，欢迎到");
          break;
        case kFeiku:
          request.url = settings.site4Base + "/" + address + "/" + n + ".shtm";
          break;
      }
      auto ctx = Context();
      const ChapterText text = Driven().driver->chapterText(ctx, request);
      ASSERT_EQ(text.kind, ChapterText::Kind::Text) << GbkToUtf8(text.text);
      EXPECT_EQ(ReadableLines(text.text), lines);
      EXPECT_EQ(PictureSources(text.text), pictures);
    }
    if (site() == kYuedu || site() == kYanqing) {
      SCOPED_TRACE("book " + address + " own entry");
      ChapterRequest request;
      request.index = 0;
      request.title = Gbk(book.name);
      request.url = site() == kYuedu ? settings.site2Base + "/partlist/" + number + "/"
                                     : settings.site3Base + "/love/" + number + "/index.html";
      auto ctx = Context();
      const ChapterText text = Driven().driver->chapterText(ctx, request);
      ASSERT_EQ(text.kind, ChapterText::Kind::Text);
      const std::vector<std::string> own =
          site() == kYuedu ? std::vector<std::string>{"小说阅读网公告：《" + book.name + "》由" + book.author + "创作，全书共" +
                                                      std::to_string(book.chapters) + "章，" +
                                                      (book.serial ? "正在连载。" : "已经完本。")}
                           : demo::IntroLines(book);
      EXPECT_EQ(ReadableLines(text.text), own);
    }
  }
}

TEST_P(DemoRoundTripTest, IntroductionPageGivesTheBooksIntroduction) {
  for (const Book& book : Books()) {
    SCOPED_TRACE("book " + demo::BookAddress(book));
    auto ctx = Context();
    const auto intro = FetchIntro(ctx, Driven(), demo::BookAddress(book));
    ASSERT_TRUE(intro);
    const auto lines = demo::IntroLines(book);
    // 多玩 and 小说阅读网 run the lines together; the other two keep one a line.
    if (site() == kDuowan || site() == kYuedu) {
      EXPECT_EQ(GbkToUtf8(*intro), Concat(lines));
    } else {
      EXPECT_EQ(ReadableLines(*intro), lines);
    }
  }
}

// The search, where the site has one: every book whose name holds the
// keyword, by its name and address.
TEST_P(DemoSearchRoundTripTest, SearchPageGivesTheBooksFound) {
  const std::string keyword = BookAt(site(), 17).name.substr(0, 3);  // its first character
  std::vector<std::string> names, addresses;
  for (int i = 0; i < demo::BookCount(site()) && names.size() < 50; ++i) {
    const Book b = BookAt(site(), i);
    if (b.name.find(keyword) == std::string::npos) continue;
    names.push_back("《" + b.name + "》");
    addresses.push_back(demo::BookAddress(b));
  }
  ASSERT_GT(names.size(), 1u);
  auto ctx = Context();
  const auto found = SearchSerials(ctx, Driven(), Gbk(keyword));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->keywordMarker);
  EXPECT_FALSE(found->noneFound);
  EXPECT_EQ(Utf8(found->results.names), names);
  EXPECT_EQ(found->results.addresses, addresses);
}

}  // namespace
}  // namespace qb
