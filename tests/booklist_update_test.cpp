// UpdateBookList against site pages served from tests/fixtures/booklist/<site>/
// (and a generated 言情小说吧 list) by the loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/catalogue_files.h"
#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/booklist.h"
#include "harvest/harvest.h"
#include "net/client_context.h"
#include "net/fetch.h"
#include "net/http_client.h"
#include "support/loopback_server.h"
#include "support/test_files.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::FilesBelow;
using test::LoopbackServer;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
using namespace std::chrono_literals;

// Fetches through one client and records the bar; stops itself after a number of fetches.
class RecordingContext final : public HarvestContext {
 public:
  // The client, site and settings are held by reference and must outlive the context. A change
  // made to the settings after construction is therefore still seen; the application folder is
  // held by value.
  RecordingContext(HttpClient& client, const Site& site, const Settings& settings, std::string appDir)
      : client_(client), site_(site), settings_(settings), appDir_(std::move(appDir)) {}

  void FetchPage(const std::string& url, std::string& page) override {
    ++fetches;
    // The flag goes up before the page is asked for, so this fetch still runs and the update can
    // see the stop once it returns. With stopAfterFetches at 7, the seventh page is fetched and
    // counted, and an eighth must not follow.
    const bool stopNow = fetches == stopAfterFetches;
    if (stopNow) stopped = true;
    FetchSitePage(client_, url, &site_, page);
  }
  // Not counted in fetches and unable to trigger the stop: only pages asked for through FetchPage
  // count.
  void FetchRaw(const std::string& url, std::string& body) override { client_.Get(url, body); }
  bool SaveUrlToFile(const std::string& url, const std::string& gbkFile) override {
    // The qb:: is needed: inside the class the bare name finds this member, which takes two
    // arguments, and not the free function.
    return qb::SaveUrlToFile(client_, url, gbkFile);
  }
  // Bar calls are kept as text in the order they come, so a test can compare the whole course of
  // the bar at once, for example "max 100", "step 1", "at 100".
  void SetBarMax(int max) override { bar.push_back("max " + std::to_string(max)); }
  void SetBarPosition(int position) override { bar.push_back("at " + std::to_string(position)); }
  void StepBar(int by) override { bar.push_back("step " + std::to_string(by)); }
  bool Stopped() const override { return stopped; }
  const Settings& settings() const override { return settings_; }
  const std::string& appDir() const override { return appDir_; }

  int fetches = 0;
  // -1 means no stop, because fetches is at least 1 whenever the two are compared.
  int stopAfterFetches = -1;
  bool stopped = false;
  std::vector<std::string> bar;

 private:
  HttpClient& client_;
  const Site& site_;
  const Settings& settings_;
  std::string appDir_;
};

Lines G(const std::vector<std::string>& utf8) {
  Lines out;
  for (const auto& s : utf8) out.push_back(Gbk(s));
  return out;
}

std::vector<std::string> Repeat(const char* what, int times) { return std::vector<std::string>(times, what); }
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class BookListUpdateTest : public ::testing::Test {
 protected:
  BookListUpdateTest() {
    // 多玩 pages come from the category's address; its base only sets how much of a link is dropped.
    settings.site1Base = "http://duowan.example";
    settings.site2Base = server.Url("/y2");
    settings.site3Base = server.Url("/q3");
    settings.site4Base = server.Url("/f4");
  }

  // emplace destroys the context of an earlier call and starts a fresh one, with its count at 0
  // and no stop set, so a returned reference is good only until the next call. Update() calls this
  // too: a test that sets stopAfterFetches must go on with UpdateBookList and *ctx, or the setting
  // is lost.
  RecordingContext& Context(int code) {
    ctx.emplace(client, *SiteByCode(code), settings, dir.gbk());
    return *ctx;
  }
  // The category is converted to GBK, but the address goes through as it is, because its meaning
  // depends on the site: a list address for sites 1 and 2, a class number for site 4, and empty
  // for site 3.
  void Update(int code, const std::string& category, const std::string& address) {
    UpdateBookList(Context(code), *SiteByCode(code), Gbk(category), address, books, categories);
  }
  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (const auto& t : server.Targets()) out.push_back(t);
    return out;
  }
  // The category's two book files, as loaded.
  std::optional<ListPair> Saved(int code, const std::string& category) const {
    // Any result but Loaded gives an empty optional, so a test can tell files that are not there
    // from files that hold an empty list. A failed first page must leave the latter.
    ListPair pair;
    if (LoadBookFiles(dir.gbk(), *SiteByCode(code), Gbk(category), pair) != BookFiles::Loaded) return std::nullopt;
    return pair;
  }
  // Inside the fixture and its tests this name hides the type Site.
  fs::path Site(const char* utf8) const { return dir.path() / utf8; }

  // Each pair puts a fixture folder under a path prefix. The /gen/yanqing and /status paths used
  // further down are not in this table; the server answers them itself.
  LoopbackServer server{
      {{"/d1", "booklist/duowan"}, {"/y2", "booklist/yuedu"}, {"/q3", "booklist/yanqing"}, {"/f4", "booklist/feiku"}}};
  TempDir dir;
  Settings settings;
  // The options are changed on a copy, so the limits of 2 s hold for this client only.
  HttpClient client{[] {
    HttpOptions o = HttpOptions::Shared();
    o.readTimeoutMs = o.connectTimeoutMs = 2000;
    return o;
  }()};
  // Declared after client and settings, so that it is destroyed before the objects it refers to.
  std::optional<RecordingContext> ctx;
  // The list in memory: a test fills it with the old books, and the update changes it in place.
  ListPair books;
  // One known entry, by which a test can tell whether the category names were left alone (sites 1
  // and 2) or replaced (site 3).
  ListPair categories{{"cat"}, {"addr"}};
};

// ---- incremental updates of 多玩 and 小说阅读网

struct IncrementalCase {
  const char* name;
  int site;
  std::vector<std::string> before;  // UTF-8 book lines; the first one is the stop line
  std::vector<std::string> after;
  int pages;  // pages fetched
};
void PrintTo(const IncrementalCase& c, std::ostream* os) { *os << c.name; }

class IncrementalUpdateTest : public BookListUpdateTest, public ::testing::WithParamInterface<IncrementalCase> {};

TEST_P(IncrementalUpdateTest, InsertsNewBooksAboveTheStopLine) {
  const IncrementalCase& c = GetParam();
  books.names = G(c.before);
  // The old books need addresses as well, so that both lists start at the same length. The size
  // check after the update then shows that a new book goes into both.
  for (size_t i = 0; i < books.names.size(); ++i) books.addresses.push_back("old" + std::to_string(i));
  const ListPair categoriesBefore = categories;
  const std::string address =
      c.site == 1 ? server.Url("/d1/include/finish/all_1.html") : server.Url("/y2/ch/all/7.html");
  Update(c.site, "玄幻", address);

  EXPECT_EQ(books.names, G(c.after));
  ASSERT_EQ(books.addresses.size(), books.names.size());
  // The server records each request, so this also shows that nothing but list pages was asked for;
  // the introductions of 小说阅读网 come out of the list pages themselves.
  EXPECT_EQ(static_cast<int>(server.Targets().size()), c.pages);
  EXPECT_EQ(categories.names, categoriesBefore.names);
  // The files hold the list as it now is, also when nothing was new.
  const auto saved = Saved(c.site, "玄幻");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->names, books.names);
  EXPECT_EQ(saved->addresses, books.addresses);
  // One step per page fetched, then filled.
  EXPECT_EQ(ctx->bar, Concat(Concat({"max 100"}, Repeat("step 1", c.pages)), {"at 100"}));
}

// Page 1 holds 新书一, 新书二 and 旧书一, page 2 新书三 and 旧书二. With 旧书二 as the stop line all of page 1 is
// new; 多玩 then puts 新书三 above it, 小说阅读网 below 旧书一. With 旧书一 as the stop line page 2 is not asked
// for. An empty list has no stop line, so both pages are taken in the site's order.
INSTANTIATE_TEST_SUITE_P(
    Sites, IncrementalUpdateTest,
    ::testing::Values(
        IncrementalCase{"DuowanEmptyListTakesAll",
                        1,
                        {},
                        {"《新书一》", "《新书二》", "《旧书一》", "《新书三》", "《旧书二》"},
                        2},
        IncrementalCase{"DuowanNothingNew", 1, {"《新书一》", "x"}, {"《新书一》", "x"}, 1},
        IncrementalCase{
            "DuowanNewOnPageOne", 1, {"《旧书一》", "x"}, {"《新书一》", "《新书二》", "《旧书一》", "x"}, 1},
        // Each page's new books go in at the top: page 2's above page 1's.
        IncrementalCase{"DuowanNewOnPagesOneAndTwo",
                        1,
                        {"《旧书二》", "x"},
                        {"《新书三》", "《新书一》", "《新书二》", "《旧书一》", "《旧书二》", "x"},
                        2},
        IncrementalCase{"DuowanStopLineNeverMet",
                        1,
                        {"x"},
                        {"《新书三》", "《旧书二》", "《新书一》", "《新书二》", "《旧书一》", "x"},
                        2},
        IncrementalCase{
            "YueduEmptyListTakesAll", 2, {}, {"《新书一》", "《新书二》", "《旧书一》", "《新书三》", "《旧书二》"}, 2},
        IncrementalCase{"YueduNothingNew", 2, {"《新书一》"}, {"《新书一》"}, 1},
        // The new books of all pages stand at the top in the site's order.
        IncrementalCase{"YueduNewOnPagesOneAndTwo",
                        2,
                        {"《旧书二》", "x"},
                        {"《新书一》", "《新书二》", "《旧书一》", "《新书三》", "《旧书二》", "x"},
                        2},
        IncrementalCase{"YueduStopLineNeverMet",
                        2,
                        {"x"},
                        {"《新书一》", "《新书二》", "《旧书一》", "《新书三》", "《旧书二》", "x"},
                        2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BookListUpdateTest, DuowanAddressesDropTheBaseAndIndexHtml) {
  Update(1, "玄幻", server.Url("/d1/include/finish/all_1.html"));
  // The list starts empty, so the order is the site's: three books from page 1, then two from page
  // 2.
  EXPECT_EQ(books.addresses, (Lines{"a/1/", "a/2/", "a/3/", "b/1/", "b/2/"}));
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/d1/include/finish/all_1.html", "/d1/include/finish/all_2.html"}));
}

// An unreadable pager ends the update by the error path: nothing is written.
TEST_F(BookListUpdateTest, DuowanUnreadablePagerThrowsAndWritesNothing) {
  books = {{Gbk("旧")}, {"old"}};
  EXPECT_THROW(Update(1, "玄幻", server.Url("/d1/include/finish/bad_1.html")), std::runtime_error);
  // The page's book goes into the list before the pager is read, so it is there after the
  // exception although no file was written.
  EXPECT_EQ(books.names, G({"《坏书》", "旧"}));
  EXPECT_EQ(FilesBelow(dir.path()), std::vector<std::string>{});
}

struct FailedFetchCase {
  const char* name;
  int site;
  const char* address;  // below the server
  // Expected both in memory and in the files. When page 1 already fails it is empty, and the files
  // must still be there, holding no book.
  std::vector<std::string> saved;
};
void PrintTo(const FailedFetchCase& c, std::ostream* os) { *os << c.name; }

class FailedFetchTest : public BookListUpdateTest, public ::testing::WithParamInterface<FailedFetchCase> {};

// A page that does not arrive ends the paging; what was found is written.
TEST_P(FailedFetchTest, SavesWhatWasFound) {
  const FailedFetchCase& c = GetParam();
  Update(c.site, "cat", server.Url(c.address));
  EXPECT_EQ(books.names, G(c.saved));
  const auto saved = Saved(c.site, "cat");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->names, G(c.saved));
}

// A missing page and an answer of 500 end the paging alike, without an exception. Two cases fail
// on page 1 and have nothing to save; the other two fail on page 2 and keep the one book of page
// 1.
INSTANTIATE_TEST_SUITE_P(
    Sites, FailedFetchTest,
    ::testing::Values(FailedFetchCase{"DuowanPageTwoMissing", 1, "/d1/include/finish/gone_1.html", {"《孤书》"}},
                      FailedFetchCase{"DuowanPageOneMissing", 1, "/d1/include/finish/none_1.html", {}},
                      FailedFetchCase{"YueduPageTwoMissing", 2, "/y2/ch/all/11.html", {"《十一一》"}},
                      FailedFetchCase{"YueduServerError", 2, "/status/500/ch/all/7.html", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- 小说阅读网 page counts and introductions

struct PageCountCase {
  const char* name;
  // The number in the list address; the category name passed to the update is "cat" in each case.
  const char* category;
  std::vector<std::string> books;
};
void PrintTo(const PageCountCase& c, std::ostream* os) { *os << c.name; }

class YueduPageCountTest : public BookListUpdateTest, public ::testing::WithParamInterface<PageCountCase> {};

TEST_P(YueduPageCountTest, ReadsThePagesThePagerGives) {
  const PageCountCase& c = GetParam();
  Update(2, "cat", server.Url(std::string("/y2/ch/all/") + c.category + ".html"));
  EXPECT_EQ(books.names, G(c.books));
  const auto saved = Saved(2, "cat");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->names, G(c.books));
}

// An unreadable last page does not throw here as it does for 多玩: the book of page 1 is kept and
// saved, and the paging ends.
INSTANTIATE_TEST_SUITE_P(Pagers, YueduPageCountTest,
                         ::testing::Values(
                             // Three links before "下1页</a>": pages 1 to 3, though a page 4 exists.
                             PageCountCase{"CountedLinks", "8", {"《八一》", "《八二》", "《八三》"}},
                             PageCountCase{"NeitherDotsNorNextLink", "9", {"《九一》"}},
                             PageCountCase{"UnreadableLastPage", "10", {"《十一》"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BookListUpdateTest, YueduWritesIntroductionsOnceInTheirOwnLineForm) {
  const fs::path folder = dir.path() / "see" / "小说阅读网";
  fs::create_directories(folder);
  // An introduction that is already on disk must be left as it is. The text "kept" cannot come
  // from the site, so it shows whether the file was written again.
  std::ofstream(folder / "1003.txt", std::ios::binary) << "kept";
  // With 2002 as the stop line, the books 1001, 1002, 1003 and 2001 are new, and only for these
  // can an introduction be written.
  books = {{Gbk("《旧书二》")}, {"2002"}};
  Update(2, "cat", server.Url("/y2/ch/all/7.html"));

  // 1002 has an empty introduction; 2002 is the stop line.
  EXPECT_EQ(FilesBelow(dir.path() / "see"),
            (std::vector<std::string>{"小说阅读网/1001.txt", "小说阅读网/1003.txt", "小说阅读网/2001.txt"}));
  // Each line ends in CR CR LF, so the comparison needs the bytes of the file unchanged; reading
  // that tidied line ends would hide a difference.
  EXPECT_EQ(ReadFile(folder / "1001.txt"), Gbk("她来了。\r\r\n他走了。\r\r\n"));
  EXPECT_EQ(ReadFile(folder / "1003.txt"), "kept");
  EXPECT_EQ(ReadFile(folder / "2001.txt"), Gbk("第三本\r\r\n"));
}

// ---- 言情小说吧 blocks

struct BlockCase {
  const char* name;
  int books;
  int perPage;
  std::vector<std::string> blocks;  // fenlei.ml and the category list
  std::vector<size_t> blockSizes;   // books in each block's files
};
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class YanqingBlocksTest : public BookListUpdateTest, public ::testing::WithParamInterface<BlockCase> {
 protected:
  // The address tells the server how many books to make up and how many to put on a page. The
  // stale book must be gone afterwards, since this site's list is read anew as a whole and not
  // added to.
  void SetUp() override {
    settings.site3Base =
        server.Url("/gen/yanqing/" + std::to_string(GetParam().books) + "/" + std::to_string(GetParam().perPage));
    books = {{"stale"}, {"0"}};
  }
  // Rounds up and adds one: 30 books at 7 a page give 36 / 7 = 5 pages with books and 6 fetches,
  // and 12345 at 2000 give 7 and 8.
  int Pages() const {
    // The page past the last has no book and ends the paging.
    return (GetParam().books + GetParam().perPage - 1) / GetParam().perPage + 1;
  }
  // The blocks in memory and in the files.
  void ExpectBlocks() {
    // Used for the plain run and for the one with filing beside the walk. A failed ASSERT in here
    // leaves only this function, not the test that called it.
    const BlockCase& c = GetParam();
    EXPECT_EQ(categories.names, c.blocks);
    // A block has a name but no address of its own, which is also why no fenlei.ml.list may exist.
    EXPECT_TRUE(categories.addresses.empty());
    // Memory keeps only the last block, the closed ones are in their files: 12345 books leave 2345
    // here.
    ASSERT_EQ(books.names.size(), c.blockSizes.back());
    const auto fenlei = LoadLines(CategoryNamesFile(dir.gbk(), *SiteByCode(3)));
    if (c.blocks.size() == 1) {
      EXPECT_FALSE(fenlei) << "fenlei.ml is written only when a block fills";
    } else {
      ASSERT_TRUE(fenlei);
      EXPECT_EQ(*fenlei, c.blocks);
    }
    EXPECT_FALSE(fs::exists(Site("言情小说吧") / "fenlei.ml.list"));
    // Book n has the address 100000 + n and a line that starts with "T" and n. With 12345 books
    // the blocks start at 1, 5001 and 10001, so their first addresses are 100001, 105001 and
    // 110001, and their last lines start with T5000, T10000 and T12345.
    int first = 1;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      SCOPED_TRACE(c.blocks[i]);
      const auto saved = Saved(3, c.blocks[i]);
      ASSERT_TRUE(saved);
      ASSERT_EQ(saved->names.size(), c.blockSizes[i]);
      ASSERT_EQ(saved->addresses.size(), c.blockSizes[i]);
      // front() and back() below need at least one book, and the last block may be empty.
      if (c.blockSizes[i] == 0) continue;
      EXPECT_EQ(saved->addresses.front(), std::to_string(100000 + first));
      // Only the start of the line is compared, one byte for the T and then the digits of the
      // number; the other fields of the line follow.
      EXPECT_EQ(saved->names.back().substr(0, 1 + std::to_string(first + c.blockSizes[i] - 1).size()),
                "T" + std::to_string(first + c.blockSizes[i] - 1));
      first += static_cast<int>(c.blockSizes[i]);
    }
  }
};

TEST_P(YanqingBlocksTest, WritesBlocksOf5000) {
  // Neither "main" nor the empty address shows up in the result: the books are filed under the
  // names of the blocks.
  Update(3, "main", "");
  ExpectBlocks();
  EXPECT_EQ(ctx->fetches, Pages());
  // A step per page with books in it or not.
  EXPECT_EQ(ctx->bar, Concat(Concat({"max 100"}, Repeat("step 1", Pages())), {"at 100"}));
}

// Where pages are cut and filed beside the walk: the same pages, in the same
// order, and the same blocks.
TEST_P(YanqingBlocksTest, SameWhenPagesAreFiledBesideTheWalk) {
  // ctx stays empty in this test, so the pages are checked through the server's record and not
  // through a fetch count.
  ClientHarvestContext threaded(client, SiteByCode(3), settings, dir.gbk());
  UpdateBookList(threaded, *SiteByCode(3), "main", "", books, categories);
  ExpectBlocks();
  // The server records targets without scheme and host, so the base is cut down to the part from
  // "/gen/" on.
  const std::string base = settings.site3Base.substr(settings.site3Base.find("/gen/"));
  std::vector<std::string> pages;
  // Runs up to and including the empty page. The walk must not ask for more, even while earlier
  // pages are still being filed.
  for (int n = 1; n <= Pages(); ++n) pages.push_back(base + "/list.php?page=" + std::to_string(n));
  EXPECT_EQ(Paths(), pages);
  EXPECT_EQ(threaded.barPosition, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, YanqingBlocksTest,
    ::testing::Values(BlockCase{"Under5000", 30, 7, {"5000"}, {30}},
                      BlockCase{"Exactly5000", 5000, 1000, {"5000", "10000"}, {5000, 0}},
                      // The last block is written empty.
                      BlockCase{"Exactly10000", 10000, 1000, {"5000", "10000", "15000"}, {5000, 5000, 0}},
                      BlockCase{"Of12345", 12345, 2000, {"5000", "10000", "15000"}, {5000, 5000, 2345}},
                      // The rows grow longer with the book numbers: the first
                      // pages are small enough to be cut and filed in the walk,
                      // the later ones (and the blocks after the second) go
                      // beside it.
                      BlockCase{"SmallPagesFirst",
                                23456,
                                700,
                                {"5000", "10000", "15000", "20000", "25000"},
                                {5000, 5000, 5000, 5000, 3456}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BookListUpdateTest, YanqingBookLineAndFailedFetch) {
  // Page 2 is missing: the paging ends and page 1's books are written.
  Update(3, "main", "");
  EXPECT_EQ(books.names, G({"雨夜\t\t\t【林雨】\t\t\t『完结』\t\t\t12万\t\t\t\t♂3\t\t\t♀4",
                            "花开\t\t\t【苏苏】\t\t\t『连载』\t\t\t8万\t\t\t\t♂5\t\t\t♀6"}));
  EXPECT_EQ(books.addresses, (Lines{"11", "12"}));
  // Filed under "5000", the name of the first block, and not under the "main" that was passed in.
  const auto saved = Saved(3, "5000");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->names, books.names);
  // Page 2 stands here once: a page that failed is not asked for again.
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/q3/list.php?page=1", "/q3/list.php?page=2"}));
}

TEST_F(BookListUpdateTest, YanqingFailedFetchEndsThePagingBesideTheWalk) {
  ClientHarvestContext threaded(client, SiteByCode(3), settings, dir.gbk());
  // The walk ends on the failed page 2, but page 1 must still be cut and written before the call
  // returns, as the files are read right after it.
  UpdateBookList(threaded, *SiteByCode(3), "main", "", books, categories);
  EXPECT_EQ(books.addresses, (Lines{"11", "12"}));
  const auto saved = Saved(3, "5000");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->names, books.names);
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/q3/list.php?page=1", "/q3/list.php?page=2"}));
}

// A worker's context: its stop flag also aborts the client's transfer, and
// pages are cut and filed beside the walk.
class StoppableContext final : public HarvestContext {
 public:
  // The client keeps a pointer to this object's own flag. The destructor has to take it back,
  // because the client belongs to the fixture and lives longer than the context.
  StoppableContext(HttpClient& client, const Settings& settings, std::string appDir)
      : client_(client), settings_(settings), appDir_(std::move(appDir)) {
    client_.SetStopFlag(&stop);
  }
  ~StoppableContext() override { client_.SetStopFlag(nullptr); }
  void FetchPage(const std::string& url, std::string& page) override {
    FetchSitePage(client_, url, SiteByCode(3), page);
  }
  void FetchRaw(const std::string& url, std::string& body) override { client_.Get(url, body); }
  bool SaveUrlToFile(const std::string&, const std::string&) override { return false; }
  // Bar calls are dropped, as no test reads the bar through this context.
  void SetBarMax(int) override {}
  void SetBarPosition(int) override {}
  void StepBar(int) override {}
  bool Stopped() const override { return stop.load(); }
  const Settings& settings() const override { return settings_; }
  const std::string& appDir() const override { return appDir_; }
  bool AllowsWorkBeside() const override { return true; }

  // Atomic because the test's thread sets it while the update runs on another thread and the
  // client reads it during a transfer.
  std::atomic<bool> stop{false};

 private:
  HttpClient& client_;
  const Settings& settings_;
  std::string appDir_;
};

// Page 8 stalls for 5 s; the stop comes while it downloads, once the first
// block (closed by page 5) is written. The update ends without waiting for the
// page (the client checks its stop flag about once a second) and writes
// nothing more.
TEST_F(BookListUpdateTest, YanqingStopWhileAPageDownloads) {
  // With 1000 books a page, page 5 closes the first block, and pages 6 and 7 bring books 5001 to
  // 7000 of the second before page 8 hangs.
  settings.site3Base = server.Url("/gen/yanqing/12000/1000/hang8");
  StoppableContext stoppable(client, settings, dir.gbk());
  const auto started = std::chrono::steady_clock::now();
  // The lambda takes everything by reference, so the thread must be joined before the test looks
  // at the books or files and before stoppable goes out of scope.
  std::thread update([&] { UpdateBookList(stoppable, *SiteByCode(3), "main", "", books, categories); });
  const std::string hanging = "/gen/yanqing/12000/1000/hang8/list.php?page=8";
  const auto asked = [&] { return std::ranges::count(server.Targets(), hanging); };
  const auto firstBlock = [&] { return fs::exists(Site("言情小说吧") / "5000.ml.list"); };
  // Both conditions are awaited because filing runs beside the walk: page 8 may be asked for
  // before the first block is on disk, and a stop at that moment could keep the block from being
  // written. The limit of 4 s lets a failing run go on to the checks below.
  while ((asked() == 0 || !firstBlock()) && std::chrono::steady_clock::now() - started < 4s)
    std::this_thread::sleep_for(5ms);
  stoppable.stop = true;
  update.join();
  EXPECT_EQ(asked(), 1);
  // Measured from the start of the update and shorter than the 5 s stall, so an update that sits
  // out the stall cannot pass.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "the update waited for the stalled page";
  // The 2000 books of pages 6 and 7 must be in no file, because their block was not closed.
  EXPECT_EQ(FilesBelow(Site("言情小说吧")), (std::vector<std::string>{"5000.ml", "5000.ml.list", "fenlei.ml"}));
  const auto fenlei = LoadLines(CategoryNamesFile(dir.gbk(), *SiteByCode(3)));
  ASSERT_TRUE(fenlei);
  // The name 10000 is already listed although that block has no files: fenlei.ml is written when a
  // block closes and also names the one opened after it.
  EXPECT_EQ(*fenlei, (Lines{"5000", "10000"}));
  const auto saved = Saved(3, "5000");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->names.size(), 5000u);
}

// A stop during the walk keeps the blocks already closed and writes nothing after it.
TEST_F(BookListUpdateTest, YanqingStopKeepsClosedBlocksOnly) {
  settings.site3Base = server.Url("/gen/yanqing/12000/1000");
  // The stop falls on the second page of the second block: pages 1 to 5 fill the first one, and
  // what pages 6 and 7 bring must be dropped.
  Context(3).stopAfterFetches = 7;
  UpdateBookList(*ctx, *SiteByCode(3), "main", "", books, categories);
  EXPECT_EQ(ctx->fetches, 7);
  EXPECT_EQ(FilesBelow(Site("言情小说吧")), (std::vector<std::string>{"5000.ml", "5000.ml.list", "fenlei.ml"}));
  const auto fenlei = LoadLines(CategoryNamesFile(dir.gbk(), *SiteByCode(3)));
  ASSERT_TRUE(fenlei);
  EXPECT_EQ(*fenlei, (Lines{"5000", "10000"}));
}

// A block whose files cannot be written (a folder stands where its names
// file goes) ends the update there, whether the blocks are written beside the
// walk or not: the blocks before it and fenlei.ml stay, no block after it is
// written, no temporary file is left, and `books` holds the block that failed.
struct UnwritableBlockCase {
  const char* name;
  bool beside;
  const char* block;                // the block that cannot be written
  std::vector<std::string> blocks;  // fenlei.ml and the category list afterwards
  size_t books;                     // books in the failed block
};
void PrintTo(const UnwritableBlockCase& c, std::ostream* os) { *os << c.name; }

class YanqingUnwritableBlockTest : public BookListUpdateTest,
                                   public ::testing::WithParamInterface<UnwritableBlockCase> {};

TEST_P(YanqingUnwritableBlockTest, EndsTheUpdateThere) {
  const UnwritableBlockCase& c = GetParam();
  settings.site3Base = server.Url("/gen/yanqing/16000/1000");
  fs::create_directories(Site("言情小说吧") / (std::string(c.block) + ".ml"));
  ClientHarvestContext threaded(client, SiteByCode(3), settings, dir.gbk());
  HarvestContext& context = c.beside ? static_cast<HarvestContext&>(threaded) : Context(3);
  const BookListResult result = UpdateBookList(context, *SiteByCode(3), "main", "", books, categories);
  EXPECT_EQ(result.end, BookListEnd::WriteFailed);
  EXPECT_EQ(result.file, BookNamesFile(dir.gbk(), *SiteByCode(3), c.block));
  EXPECT_EQ(categories.names, c.blocks);
  const auto fenlei = LoadLines(CategoryNamesFile(dir.gbk(), *SiteByCode(3)));
  ASSERT_TRUE(fenlei);
  EXPECT_EQ(*fenlei, c.blocks);
  std::vector<std::string> files = {"fenlei.ml"};
  for (size_t i = 0; i + 1 < c.blocks.size(); ++i) {
    files.push_back(c.blocks[i] + ".ml");
    files.push_back(c.blocks[i] + ".ml.list");
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(FilesBelow(Site("言情小说吧")), files);
  ASSERT_EQ(books.names.size(), c.books);
  ASSERT_EQ(books.addresses.size(), c.books);
  EXPECT_EQ(books.addresses.front(), std::to_string(100001 + (c.blocks.size() - 1) * 5000));
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, YanqingUnwritableBlockTest,
    ::testing::Values(UnwritableBlockCase{"SecondBlockBeside", true, "10000", {"5000", "10000"}, 5000},
                      UnwritableBlockCase{"SecondBlockHere", false, "10000", {"5000", "10000"}, 5000},
                      // The block in progress at the end, written after the walk.
                      UnwritableBlockCase{"LastBlockBeside", true, "20000", {"5000", "10000", "15000", "20000"}, 1000},
                      UnwritableBlockCase{"LastBlockHere", false, "20000", {"5000", "10000", "15000", "20000"}, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- 飞库

struct FeikuCase {
  const char* name;
  // Passed where the other sites take an address: the update builds the page addresses of 飞库 from
  // this number.
  const char* classNumber;
  std::vector<int> books;  // the fixture's book numbers, in order
  std::vector<std::string> bar;
  int pages;
};
void PrintTo(const FeikuCase& c, std::ostream* os) { *os << c.name; }

class FeikuUpdateTest : public BookListUpdateTest, public ::testing::WithParamInterface<FeikuCase> {};

TEST_P(FeikuUpdateTest, ReplacesTheList) {
  const FeikuCase& c = GetParam();
  // The old book must be gone from memory and files, because this list is replaced as a whole and
  // has no stop line.
  books = {{"old"}, {"old"}};
  Update(4, "网络原创-玄幻", c.classNumber);
  Lines addresses;
  for (int b : c.books) addresses.push_back("books/" + std::to_string(b));
  EXPECT_EQ(books.addresses, addresses);
  const auto saved = Saved(4, "网络原创-玄幻");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->addresses, addresses);
  EXPECT_EQ(ctx->fetches, c.pages);
  EXPECT_EQ(ctx->bar, c.bar);
}

// The second "max" is the last page number read from page 1. A page that does not arrive brings no
// step, so PageTwoMissing has two fetches and one step, and an unreadable last page leaves the bar
// at its first "max" although its book is saved. In ListShrank page 1 gives 3 as the last page,
// yet the paging ends after page 2.
INSTANTIATE_TEST_SUITE_P(
    Pages, FeikuUpdateTest,
    ::testing::Values(FeikuCase{"TwoPages", "5", {1, 2, 3}, {"max 100", "max 2", "step 1", "step 1"}, 2},
                      // A list that shrank while it was read must not page on past its end.
                      FeikuCase{"ListShrank", "6", {11, 12}, {"max 100", "max 3", "step 1", "step 1"}, 2},
                      FeikuCase{"LastPageZero", "7", {21}, {"max 100", "max 0", "step 1"}, 1},
                      FeikuCase{"UnreadableLastPage", "8", {31}, {"max 100"}, 1},
                      FeikuCase{"PageTwoMissing", "9", {41}, {"max 100", "max 2", "step 1"}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BookListUpdateTest, FeikuBookLine) {
  Update(4, "cat", "5");
  // Checks the line after a fetch over HTTP, where the cutter's own tests start from a string. As
  // there, the first colon is ASCII and the others are full-width.
  EXPECT_EQ(books.names.front(), Gbk("状态:【完成】更新时间：【2008-1-1】书名：『书1』作者：【作者1】最新：【第1章】"));
}

// ---- stop

struct StopCase {
  const char* name;
  int site;
  // A function and not a string, because the cases are listed before a fixture exists and the
  // server's address is known only once it runs.
  std::string (*address)(const LoopbackServer&);
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopTest : public BookListUpdateTest, public ::testing::WithParamInterface<StopCase> {};

// Stopped during the first fetch: no book file, category file or introduction is written.
TEST_P(StopTest, WritesNothingAfterAStop) {
  const StopCase& c = GetParam();
  // The page still arrives, so there would be books to write. The empty folder at the end shows
  // that the stop is looked at between the fetch and the writing.
  Context(c.site).stopAfterFetches = 1;
  books = {{Gbk("x")}, {"x"}};
  UpdateBookList(*ctx, *SiteByCode(c.site), "cat", c.address(server), books, categories);
  EXPECT_EQ(ctx->fetches, 1);
  EXPECT_EQ(FilesBelow(dir.path()), std::vector<std::string>{});
}

// The last two cases do not use the server argument: 言情小说吧 gets no address and 飞库 a class number,
// and both find the server through the bases in the settings.
INSTANTIATE_TEST_SUITE_P(
    Sites, StopTest,
    ::testing::Values(StopCase{"Duowan", 1,
                               [](const LoopbackServer& s) { return s.Url("/d1/include/finish/all_1.html"); }},
                      StopCase{"Yuedu", 2, [](const LoopbackServer& s) { return s.Url("/y2/ch/all/7.html"); }},
                      StopCase{"Yanqing", 3, [](const LoopbackServer&) { return std::string(); }},
                      StopCase{"Feiku", 4, [](const LoopbackServer&) { return std::string("5"); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb
