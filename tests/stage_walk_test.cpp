// The shared steps that walk a site's paged stages: a book list's pages (how
// the next page is found, when the walk ends, what a page that fails midway
// leaves) and a contents spread over pages (next-page links, a newest-first
// list turned round, volume headings), on a small site declared here whose
// pages are lines of text served from memory. Then the paging of real book
// lists from the loopback server: several pages at once where the last page
// is known, in page order, and exactly today's requests with one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/catalogue_files.h"
#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/booklist.h"
#include "harvest/chapters.h"
#include "harvest/harvest.h"
#include "harvest/search.h"
#include "harvest/site_driver.h"
#include "harvest/stage.h"
#include "net/client_context.h"
#include "net/http_client.h"
#include "support/loopback_server.h"
#include "support/memory_context.h"
#include "temp_dir.h"

namespace qb {
namespace {

using test::LoopbackServer;
using test::MemoryContext;
using test::TempDir;

// ---- a site declared for the walks: each page is lines of text
//   book NAME      a book (line 《NAME》, address b/NAME)
//   next           the next page by number
//   link ADDRESS   the next page by its address
//   last N         the last page's number
//   error          the pager cannot be read
//   nolist         no list on this page
//   chapter TITLE  a contents entry (address c/TITLE)
//   heading TITLE  a volume heading

std::vector<std::string> LinesOf(std::string_view page) {
  std::vector<std::string> lines;
  std::istringstream in{std::string(page)};
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::optional<PageRequest> TestListPage(const Settings&, std::string_view category, int n) {
  return GetPage(n == 1 ? std::string(category) : std::string(category) + "?page=" + std::to_string(n));
}

BookListCut CutTestList(const StagePage& page, const Settings&, const BookListWalk& walk) {
  BookListCut out;
  out.lastPage = walk.lastPage;
  for (const std::string& line : LinesOf(page.bytes)) {
    if (line.starts_with("book ")) {
      AppendBook(out.books, Gbk("《") + line.substr(5) + Gbk("》"), "b/" + line.substr(5));
    } else if (line == "next") {
      out.next = BookListCut::Next::Numbered;
    } else if (line.starts_with("link ")) {
      out.next = BookListCut::Next::Address;
      out.nextAddress = line.substr(5);
    } else if (line.starts_with("last ")) {
      out.lastPage = std::stoi(line.substr(5));
    } else if (line == "error") {
      out.error = "the pager cannot be read";
    } else if (line == "nolist") {
      out.listFound = false;
    }
  }
  return out;
}

PageRequest TestContentsRequest(const Settings&, std::string_view book) { return GetPage(std::string(book)); }

ContentsPageCut CutTestContents(const StagePage& page, const Settings&, std::string_view) {
  ContentsPageCut out;
  for (const std::string& line : LinesOf(page.bytes)) {
    if (line.starts_with("chapter ")) {
      out.list.entries.push_back({0, line.substr(8), "c/" + line.substr(8), 1});
    } else if (line.starts_with("heading ")) {
      ChapterListCut::Entry heading{0, line.substr(8), "", 0};
      heading.heading = true;
      out.list.entries.push_back(std::move(heading));
    } else if (line.starts_with("link ")) {
      out.nextPage = line.substr(5);
    } else if (line == "broken") {
      out.ok = false;
    }
  }
  return out;
}

// The same cut with the entries left for later (ContentsPageCut::rest),
// read from the page's bytes only when they are made: a walk that let the
// page go before then would give other entries.
ContentsPageCut CutTestContentsLater(const StagePage& page, const Settings& settings, std::string_view book) {
  ContentsPageCut out = CutTestContents(page, settings, book);
  if (!out.ok) return out;
  out.list.entries.clear();
  out.rest = [&page, bytes = std::string_view(page.bytes)](std::vector<ChapterListCut::Entry>& entries) {
    StagePage now;
    now.bytes = std::string(bytes);
    EXPECT_EQ(page.bytes, now.bytes) << "the page changed before its entries were made";
    ContentsPageCut cut = CutTestContents(now, {}, {});
    entries.insert(entries.end(), cut.list.entries.begin(), cut.list.entries.end());
  };
  return out;
}

void Reverse(ChapterListCut& whole) { std::reverse(whole.entries.begin(), whole.entries.end()); }

std::string Utf8Books(const ListPair& books) {
  std::string out;
  for (const std::string& name : books.names) out += GbkToUtf8(name) + " ";
  return out;
}

struct Fixture {
  TempDir dir;
  SiteDriver driver;
  Site site;

  explicit Fixture(SiteDriver d) : driver(std::move(d)) {
    driver.bookNameFromLine = BookNameInTitleMarks;
    site.code = 90;
    site.name = Gbk("分页站");
    site.categoryAddressFile = true;
    site.ownBase = "http://paged.example";
    site.driver = &driver;
  }
  std::unique_ptr<MemoryContext> Context(const std::vector<std::pair<std::string, std::string>>& pages) {
    auto ctx = std::make_unique<MemoryContext>(site, DefaultSettings(), dir.gbk());
    for (const auto& [address, text] : pages) ctx->pages[address] = Gbk(text);
    return ctx;
  }
};

// ---- book lists

struct ListCase {
  const char* name;
  BookListStage::Take take;
  int maxPages;
  std::vector<std::string> stored;  // the list before the update (UTF-8 lines)
  std::vector<std::pair<std::string, std::string>> pages;
  BookListEnd end;
  const char* books;                   // the list afterwards
  std::vector<std::string> fetched;    // the requests, in order
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class BookListWalkTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(BookListWalkTest, FollowsThePagesTheCutGives) {
  const ListCase& c = GetParam();
  SiteDriver d;
  d.books = {.page = TestListPage, .cut = CutTestList, .take = c.take, .maxPages = c.maxPages};
  d.replacesList = c.take == BookListStage::Take::Replace;
  Fixture f(d);
  auto held = f.Context(c.pages);
  MemoryContext& ctx = *held;
  ListPair books, categories{{"cat"}, {"list"}};
  for (const std::string& line : c.stored) AppendBook(books, Gbk(line), "old");
  const BookListResult result = UpdateBookList(ctx, f.site, "cat", "list", books, categories);
  EXPECT_EQ(result.end, c.end);
  EXPECT_EQ(Utf8Books(books), c.books);
  EXPECT_EQ(ctx.fetched, c.fetched);
}

using Take = BookListStage::Take;
INSTANTIATE_TEST_SUITE_P(
    Pages, BookListWalkTest,
    ::testing::Values(
        ListCase{"ByNumberUntilAPageSaysItIsTheLast", Take::AboveFirstLine, 0, {},
                 {{"list", "book 甲\nnext"}, {"list?page=2", "book 乙\nnext"}, {"list?page=3", "book 丙"}},
                 BookListEnd::Saved, "《甲》 《乙》 《丙》 ", {"list", "list?page=2", "list?page=3"}},
        ListCase{"APageFailingMidwayKeepsTheBooksBeforeIt", Take::AboveFirstLine, 0, {},
                 {{"list", "book 甲\nnext"}, {"list?page=3", "book 丙"}},
                 BookListEnd::Saved, "《甲》 ", {"list", "list?page=2"}},
        ListCase{"ALinkBackToAPageMetEnds", Take::AboveFirstLine, 10, {},
                 {{"list", "book 甲\nlink two"}, {"two", "book 乙\nlink list"}},
                 BookListEnd::Saved, "《甲》 《乙》 ", {"list", "two"}},
        ListCase{"TheCapOnPagesEndsAnEndlessList", Take::AboveFirstLine, 2, {},
                 {{"list", "book 甲\nnext"}, {"list?page=2", "book 乙\nnext"}, {"list?page=3", "book 丙"}},
                 BookListEnd::Saved, "《甲》 《乙》 ", {"list", "list?page=2"}},
        ListCase{"TheStoredFirstLineEndsTheUpdate", Take::AboveFirstLine, 0, {"《乙》"},
                 {{"list", "book 甲\nnext"}, {"list?page=2", "book 丁\nbook 乙\nnext"}, {"list?page=3", "book 丙"}},
                 BookListEnd::Saved, "《甲》 《丁》 《乙》 ", {"list", "list?page=2"}},
        ListCase{"EachPageOnTopOfTheOnesBefore", Take::AboveFirstLineByPage, 0, {"《乙》"},
                 {{"list", "book 甲\nnext"}, {"list?page=2", "book 丁\nbook 乙\nnext"}},
                 BookListEnd::Saved, "《丁》 《甲》 《乙》 ", {"list", "list?page=2"}},
        ListCase{"APageWithoutAListEnds", Take::AboveFirstLine, 0, {},
                 {{"list", "book 甲\nnext"}, {"list?page=2", "nolist\nbook 乙\nnext"}},
                 BookListEnd::Saved, "《甲》 ", {"list", "list?page=2"}},
        ListCase{"AReplacedListWhoseFirstPageFailsStays", Take::Replace, 0, {"《旧》"}, {},
                 BookListEnd::NothingFound, "《旧》 ", {"list"}},
        ListCase{"AReplacedListTakesEveryPage", Take::Replace, 0, {"《旧》"},
                 {{"list", "book 甲\nlast 2\nnext"}, {"list?page=2", "book 乙"}},
                 BookListEnd::Saved, "《甲》 《乙》 ", {"list", "list?page=2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A pager that cannot be read fails the update after the page's books are
// taken, and no file is written.
TEST(BookListWalk, AnUnreadablePagerThrowsAndWritesNothing) {
  SiteDriver d;
  d.books = {.page = TestListPage, .cut = CutTestList};
  Fixture f(d);
  auto held = f.Context({{"list", "book 甲\nerror"}});
  MemoryContext& ctx = *held;
  ListPair books, categories{{"cat"}, {"list"}};
  EXPECT_THROW(UpdateBookList(ctx, f.site, "cat", "list", books, categories), std::runtime_error);
  EXPECT_FALSE(IsFile(BookNamesFile(f.dir.gbk(), f.site, "cat")));
}

// A context that cannot be split fetches one page after the other, even
// where the last page is known ahead.
TEST(BookListWalk, WithoutFetchSlotsThePagesComeOneByOne) {
  SiteDriver d;
  d.books = {.page = TestListPage, .cut = CutTestList};
  Fixture f(d);
  auto held = f.Context({{"list", "book 甲\nlast 3\nnext"},
                                 {"list?page=2", "book 乙\nnext"},
                                 {"list?page=3", "book 丙"}});
  MemoryContext& ctx = *held;
  ctx.fetchTime = std::chrono::milliseconds(5);
  ListPair books, categories{{"cat"}, {"list"}};
  EXPECT_EQ(UpdateBookList(ctx, f.site, "cat", "list", books, categories).end, BookListEnd::Saved);
  EXPECT_EQ(Utf8Books(books), "《甲》 《乙》 《丙》 ");
  EXPECT_FALSE(ctx.overlapped.load());
}

// ---- pages fetched at once, from memory: a context that splits into slots
// over the same pages, logging every request

struct PageStore {
  std::map<std::string, std::string> pages;
  std::mutex mutex;
  std::vector<std::string> log;
  std::atomic<int> inFlight{0}, maxInFlight{0};
};

class StoreContext final : public HarvestContext {
 public:
  StoreContext(PageStore& store, Settings settings, std::string appDir, bool splits)
      : store_(store), settings_(std::move(settings)), appDir_(std::move(appDir)), splits_(splits) {}

  void FetchPage(const std::string& url, std::string& page) override { FetchRaw(url, page); }
  void FetchRaw(const std::string& url, std::string& body) override {
    const int now = ++store_.inFlight;
    for (int seen = store_.maxInFlight; now > seen && !store_.maxInFlight.compare_exchange_weak(seen, now);) {
    }
    // Long enough for the requests of one batch to overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(store_.mutex);
    --store_.inFlight;
    store_.log.push_back(url);
    const auto found = store_.pages.find(url);
    if (found == store_.pages.end()) throw FetchError("no such page: " + url);
    body = found->second;
  }
  bool SaveUrlToFile(const std::string&, const std::string&) override { return false; }
  void SetBarMax(int) override {}
  void SetBarPosition(int) override {}
  void StepBar(int) override {}
  bool Stopped() const override { return false; }
  const Settings& settings() const override { return settings_; }
  const std::string& appDir() const override { return appDir_; }
  bool AllowsWorkBeside() const override { return true; }

  std::unique_ptr<FetchSlot> NewFetchSlot(int) override;

 private:
  PageStore& store_;
  Settings settings_;
  std::string appDir_;
  bool splits_;
};

class StoreSlot final : public HarvestContext::FetchSlot {
 public:
  StoreSlot(PageStore& store, const Settings& settings, const std::string& appDir)
      : ctx_(store, settings, appDir, false) {}
  HarvestContext& context() override { return ctx_; }
  void Abort() override {}

 private:
  StoreContext ctx_;
};

std::unique_ptr<HarvestContext::FetchSlot> StoreContext::NewFetchSlot(int) {
  if (!splits_) return nullptr;
  return std::make_unique<StoreSlot>(store_, settings_, appDir_);
}

// Page n of a list of `pages` pages, each with one book "书n"; `missing`: a page that does not arrive.
std::map<std::string, std::string> NumberedPages(int pages, int missing = 0) {
  std::map<std::string, std::string> out;
  for (int n = 1; n <= pages; ++n) {
    if (n == missing) continue;
    const std::string address = n == 1 ? "list" : "list?page=" + std::to_string(n);
    out[address] = Gbk("book 书" + std::to_string(n) + "\nlast " + std::to_string(pages) +
                       (n < pages ? "\nnext" : ""));
  }
  return out;
}
std::string NumberedBooks(std::initializer_list<int> numbers) {
  std::string out;
  for (int n : numbers) out += "《书" + std::to_string(n) + "》 ";
  return out;
}
std::string Page(int n) { return n == 1 ? "list" : "list?page=" + std::to_string(n); }

struct AtOnceCase {
  const char* name;
  BookListStage::Take take;
  const char* concurrency;
  int pages;
  int missing;                // a page that does not arrive (0: none)
  const char* stored;         // the stored first line (UTF-8), "" for none
  std::string books;          // the list afterwards
  std::vector<int> asked;     // the pages asked for: in this order with one at a time, else in any
  bool overlapped;            // two requests were in flight at once
};
void PrintTo(const AtOnceCase& c, std::ostream* os) { *os << c.name; }

class PagesAtOnceTest : public ::testing::TestWithParam<AtOnceCase> {};

TEST_P(PagesAtOnceTest, TakesThePagesInOrder) {
  const AtOnceCase& c = GetParam();
  SiteDriver d;
  d.books = {.page = TestListPage, .cut = CutTestList, .take = c.take};
  d.replacesList = c.take == BookListStage::Take::Replace;
  Fixture f(d);
  PageStore store;
  store.pages = NumberedPages(c.pages, c.missing);
  Settings settings = DefaultSettings();
  settings.fetchConcurrency = c.concurrency;
  StoreContext ctx(store, settings, f.dir.gbk(), true);
  ListPair books, categories{{"cat"}, {"list"}};
  if (*c.stored) AppendBook(books, Gbk(c.stored), "old");
  EXPECT_EQ(UpdateBookList(ctx, f.site, "cat", "list", books, categories).end, BookListEnd::Saved);
  EXPECT_EQ(Utf8Books(books), c.books);
  std::vector<std::string> asked;
  for (int n : c.asked) asked.push_back(Page(n));
  if (std::string(c.concurrency) == "1") {
    EXPECT_EQ(store.log, asked);
  } else {
    ASSERT_FALSE(store.log.empty());
    EXPECT_EQ(store.log.front(), "list");
    EXPECT_EQ(std::multiset<std::string>(store.log.begin(), store.log.end()),
              std::multiset<std::string>(asked.begin(), asked.end()));
  }
  EXPECT_EQ(store.maxInFlight.load() > 1, c.overlapped);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PagesAtOnceTest,
    ::testing::Values(
        AtOnceCase{"OneAtATimeAsAlways", Take::Replace, "1", 6, 0, "", NumberedBooks({1, 2, 3, 4, 5, 6}),
                   {1, 2, 3, 4, 5, 6}, false},
        AtOnceCase{"FourAtOnceInPageOrder", Take::Replace, "4", 10, 0, "",
                   NumberedBooks({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, true},
        // Pages 2 to 5 come at once; page 3 does not: the list ends after page 2,
        // and pages 4 and 5 are dropped.
        AtOnceCase{"APageFailingInABatchEndsTheList", Take::Replace, "4", 10, 3, "", NumberedBooks({1, 2}),
                   {1, 2, 3, 4, 5}, true},
        // An update that meets the stored first line on page 2: its first batch
        // is two pages, so only page 3 was asked for in vain.
        AtOnceCase{"TheStoredFirstLineSoonAfter", Take::AboveFirstLine, "4", 10, 0, "《书2》",
                   NumberedBooks({1, 2}), {1, 2, 3}, true},
        AtOnceCase{"TheStoredFirstLineOneAtATime", Take::AboveFirstLine, "1", 10, 0, "《书2》", NumberedBooks({1, 2}),
                   {1, 2}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Pages known only from the page before (next-page links) come one by one,
// even from a context that splits.
TEST(PagesAtOnce, LinkedPagesStaySequential) {
  SiteDriver d;
  d.books = {.page = TestListPage, .cut = CutTestList, .maxPages = 10};
  Fixture f(d);
  PageStore store;
  store.pages = {{"list", Gbk("book 甲\nlast 3\nlink two")},
                 {"two", Gbk("book 乙\nlast 3\nlink three")},
                 {"three", Gbk("book 丙\nlast 3")}};
  Settings settings = DefaultSettings();
  settings.fetchConcurrency = "4";
  StoreContext ctx(store, settings, f.dir.gbk(), true);
  ListPair books, categories{{"cat"}, {"list"}};
  EXPECT_EQ(UpdateBookList(ctx, f.site, "cat", "list", books, categories).end, BookListEnd::Saved);
  EXPECT_EQ(Utf8Books(books), "《甲》 《乙》 《丙》 ");
  EXPECT_EQ(store.log, (std::vector<std::string>{"list", "two", "three"}));
  EXPECT_EQ(store.maxInFlight.load(), 1);
}

// ---- contents over pages

struct ContentsCase {
  const char* name;
  bool newestFirst;
  std::vector<std::pair<std::string, std::string>> pages;
  std::vector<std::string> titles;
  std::vector<std::string> fetched;
};
void PrintTo(const ContentsCase& c, std::ostream* os) { *os << c.name; }

// How a case is walked: the cut whole; its entries left for later, made
// while the next page is awaited; or left for later with a context that
// awaits nothing (they are made before each request then).
enum class Later { No, InTheWait, BeforeTheRequest };

// Logs the walk's statuses and requests in order; a declared request runs
// the walk's work meanwhile between asking and answering, where `inTheWait`.
class WaitingContext final : public ForwardingContext {
 public:
  WaitingContext(HarvestContext& inner, bool inTheWait) : ForwardingContext(inner), inTheWait_(inTheWait) {}
  void OnStatus(const HarvestStatus& status) override {
    log.push_back("status " + std::to_string(status.page) + " " + std::to_string(status.count) + " " + status.url);
  }
  void FetchWhile(const PageRequest& request, std::string& body, std::function<void()>& meanwhile) override {
    if (!inTheWait_) return HarvestContext::FetchWhile(request, body, meanwhile);  // the default
    log.push_back("ask " + request.url);
    if (meanwhile) std::exchange(meanwhile, nullptr)();
    inner_.Fetch(request, body);
  }
  void Fetch(const PageRequest& request, std::string& body) override {
    log.push_back("ask " + request.url);
    inner_.Fetch(request, body);
  }
  void FetchPage(const std::string& url, std::string& page) override {
    log.push_back("ask " + url);
    inner_.FetchPage(url, page);
  }
  std::vector<std::string> log;

 private:
  bool inTheWait_;
};

class ContentsWalkTest : public ::testing::TestWithParam<std::tuple<ContentsCase, Later>> {};

TEST_P(ContentsWalkTest, JoinsThePagesInOrder) {
  const auto& [c, later] = GetParam();
  const auto walk = [&c](Later way, std::vector<std::string>& log) {
    SiteDriver d;
    d.contents = {.request = TestContentsRequest,
                  .failure = ContentsStage::Failure::Throws,
                  .cut = way == Later::No ? CutTestContents : CutTestContentsLater,
                  .maxPages = 10,
                  .finish = c.newestFirst ? Reverse : nullptr};
    // The whole cut's pages come as a built-in site's (FetchPage); the others
    // as declared requests (Fetch), where the wait can be used.
    d.declaredRequests = way != Later::No;
    Fixture f(d);
    auto held = f.Context(c.pages);
    WaitingContext ctx(*held, way == Later::InTheWait);
    ListPair chapters;
    ContentsOutcome outcome;
    EXPECT_EQ(HarvestChapterList(ctx, f.site, "book", "书", chapters, outcome), ChapterListEnd::Finished);
    EXPECT_EQ(held->fetched, c.fetched);
    log = ctx.log;
    return chapters;
  };
  std::vector<std::string> log, wholeLog;
  const ListPair chapters = walk(later, log);
  EXPECT_EQ(chapters.names, c.titles);
  ASSERT_EQ(chapters.addresses.size(), c.titles.size());
  for (size_t i = 0; i < c.titles.size(); ++i) EXPECT_EQ(chapters.addresses[i], "c/" + c.titles[i]);
  // The same statuses (the same counts) and requests as the whole cut gives;
  // in the wait each later page's status comes right after its request.
  walk(Later::No, wholeLog);
  std::vector<std::string> expected;
  for (const std::string& line : wholeLog) {
    if (later == Later::InTheWait && line.starts_with("ask ") && expected.size() > 1)
      expected.insert(expected.end() - 1, line);
    else
      expected.push_back(line);
  }
  EXPECT_EQ(log, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ContentsWalkTest,
    ::testing::Combine(::testing::Values(
        ContentsCase{"ThreePagesByTheirLinks", false,
                     {{"book", "chapter 1\nlink p2"}, {"p2", "chapter 2\nlink p3"}, {"p3", "chapter 3"}},
                     {"1", "2", "3"}, {"book", "p2", "p3"}},
        ContentsCase{"APageFailingMidwayKeepsThePagesBefore", false,
                     {{"book", "chapter 1\nlink p2"}, {"p3", "chapter 3"}}, {"1"}, {"book", "p2"}},
        ContentsCase{"APageThatCannotBeCutEndsTheWalk", false,
                     {{"book", "chapter 1\nlink p2"}, {"p2", "broken\nchapter 2\nlink p3"}, {"p3", "chapter 3"}},
                     {"1"}, {"book", "p2"}},
        ContentsCase{"ALinkBackToTheFirstPageEnds", false,
                     {{"book", "chapter 1\nlink p2"}, {"p2", "chapter 2\nlink book"}}, {"1", "2"}, {"book", "p2"}},
        ContentsCase{"NewestFirstOverTwoPagesIsTurnedRound", true,
                     {{"book", "chapter 4\nchapter 3\nlink p2"}, {"p2", "chapter 2\nchapter 1"}},
                     {"1", "2", "3", "4"}, {"book", "p2"}},
        ContentsCase{"VolumeHeadingsAreNoChapters", false,
                     {{"book", "heading 上卷\nchapter 1\nlink p2"}, {"p2", "heading 下卷\nchapter 2"}},
                     {"1", "2"}, {"book", "p2"}}),
                       ::testing::Values(Later::No, Later::InTheWait, Later::BeforeTheRequest)),
    [](const auto& info) {
      const Later later = std::get<1>(info.param);
      return std::string(std::get<0>(info.param).name) +
             (later == Later::No ? "" : later == Later::InTheWait ? "_LaterInTheWait" : "_LaterBeforeTheRequest");
    });

// A first page that does not arrive goes to the caller, for a stage that says so.
TEST(ContentsWalk, AFirstPageThatFailsEscapes) {
  SiteDriver d;
  d.contents = {.request = TestContentsRequest, .failure = ContentsStage::Failure::Throws, .cut = CutTestContents};
  Fixture f(d);
  auto held = f.Context({});
  MemoryContext& ctx = *held;
  ListPair chapters;
  ContentsOutcome outcome;
  EXPECT_THROW(HarvestChapterList(ctx, f.site, "book", "书", chapters, outcome), FetchError);
  EXPECT_EQ(outcome.kind, ContentsOutcome::Kind::NotFetched);
}

// ---- a search over pages (lines as for a book list)

std::optional<PageRequest> TestSearchRequest(const Settings&, std::string_view key, int n) {
  return GetPage("find?" + std::string(key) + "&page=" + std::to_string(n));
}

SearchPageCut CutTestSearch(const StagePage& page, const Settings& settings, const BookListWalk& walk) {
  BookListCut list = CutTestList(page, settings, walk);
  SearchPageCut out;
  out.found.keywordMarker = true;
  out.found.results = std::move(list.books);
  out.found.noneFound = out.found.results.names.empty();
  out.next = list.next;
  out.nextAddress = list.nextAddress;
  if (!list.error.empty()) out.error = list.error;
  return out;
}

struct SearchCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> pages;
  const char* books;  // what was found; "throws" when the search failed
  std::vector<std::string> fetched;
};
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class SearchWalkTest : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchWalkTest, GathersThePagesOnce) {
  const SearchCase& c = GetParam();
  SiteDriver d;
  d.search = {.request = TestSearchRequest, .cut = CutTestSearch, .maxPages = 5};
  Fixture f(d);
  auto held = f.Context(c.pages);
  MemoryContext& ctx = *held;
  std::string got;
  try {
    const std::optional<SearchResults> found = SearchSerials(ctx, f.site, "k");
    ASSERT_TRUE(found);
    got = Utf8Books(found->results);
  } catch (const std::exception&) {
    got = "throws";
  }
  EXPECT_EQ(got, c.books);
  EXPECT_EQ(ctx.fetched, c.fetched);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, SearchWalkTest,
    ::testing::Values(
        SearchCase{"ByNumberUntilAPageBringsNoNewBook",
                   {{"find?k&page=1", "book 甲\nbook 乙\nnext"}, {"find?k&page=2", "book 乙\nbook 甲\nnext"}},
                   "《甲》 《乙》 ", {"find?k&page=1", "find?k&page=2"}},
        SearchCase{"ABookMetBeforeIsShownOnce",
                   {{"find?k&page=1", "book 甲\nbook 甲\nnext"}, {"find?k&page=2", "book 甲\nbook 丙"}},
                   "《甲》 《丙》 ", {"find?k&page=1", "find?k&page=2"}},
        SearchCase{"ByLinksEachAddressOnce",
                   {{"find?k&page=1", "book 甲\nlink more"}, {"more", "book 乙\nlink find?k&page=1"}},
                   "《甲》 《乙》 ", {"find?k&page=1", "more"}},
        SearchCase{"TheCapOnPages",
                   {{"find?k&page=1", "book 一\nnext"}, {"find?k&page=2", "book 二\nnext"},
                    {"find?k&page=3", "book 三\nnext"}, {"find?k&page=4", "book 四\nnext"},
                    {"find?k&page=5", "book 五\nnext"}, {"find?k&page=6", "book 六"}},
                   "《一》 《二》 《三》 《四》 《五》 ",
                   {"find?k&page=1", "find?k&page=2", "find?k&page=3", "find?k&page=4", "find?k&page=5"}},
        SearchCase{"ALaterPageFailingKeepsWhatWasFound", {{"find?k&page=1", "book 甲\nnext"}}, "《甲》 ",
                   {"find?k&page=1", "find?k&page=2"}},
        SearchCase{"AFirstPageThatFailsFailsTheSearch", {}, "throws", {"find?k&page=1"}},
        SearchCase{"AFirstPageThatCannotBeCutFailsTheSearch", {{"find?k&page=1", "book 甲\nerror"}}, "throws",
                   {"find?k&page=1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- real book lists from the loopback server, one page or several at once

struct ParallelCase {
  const char* name;
  int code;
  const char* category;  // the category's address below the server (飞库: its class number)
  int concurrency;
  std::vector<std::string> targets;  // the requests: in this order with one at a time, else in any
  std::string books;
};
void PrintTo(const ParallelCase& c, std::ostream* os) { *os << c.name; }

class ParallelPagingTest : public ::testing::TestWithParam<ParallelCase> {
 protected:
  LoopbackServer server{{{"/y2", "booklist/yuedu"}, {"/f4", "booklist/feiku"}}};
  TempDir dir;
};

TEST_P(ParallelPagingTest, PagesComeInPageOrder) {
  const ParallelCase& c = GetParam();
  const Site& site = *SiteByCode(c.code);
  Settings settings = DefaultSettings();
  settings.site2Base = server.Url("/y2");
  settings.site4Base = server.Url("/f4");
  settings.fetchConcurrency = std::to_string(c.concurrency);
  HttpClient client(WithFetchLimits(HttpOptions::Shared(), settings));
  ClientHarvestContext ctx(client, &site, settings, dir.gbk());
  ListPair books, categories{{"cat"}, {"addr"}};
  const std::string address = c.code == 2 ? server.Url(c.category) : std::string(c.category);
  ASSERT_EQ(UpdateBookList(ctx, site, "cat", address, books, categories).end, BookListEnd::Saved);
  std::string lines;
  for (const std::string& name : books.names) lines += GbkToUtf8(name) + "|";
  EXPECT_EQ(lines, c.books);
  std::vector<std::string> targets = server.Targets();
  if (c.concurrency == 1) {
    EXPECT_EQ(targets, c.targets);
  } else {
    // The first page tells how many there are; each page is asked for once,
    // and a page fetched ahead that the list no longer reaches changes nothing.
    ASSERT_FALSE(targets.empty());
    EXPECT_EQ(targets.front(), c.targets.front());
    const std::set<std::string> got(targets.begin(), targets.end());
    EXPECT_EQ(got.size(), targets.size());
    for (const std::string& t : c.targets) EXPECT_TRUE(got.count(t)) << t;
  }
}

std::vector<std::string> FeikuPages(int classNumber, int pages) {
  std::vector<std::string> out;
  for (int n = 1; n <= pages; ++n)
    out.push_back("/f4/Book/ShowBookList.aspx?nclassid=" + std::to_string(classNumber) + "&page=" + std::to_string(n));
  return out;
}
std::string FeikuBooks(const std::vector<int>& numbers) {
  std::string out;
  for (int i : numbers) {
    const int b = i - 40;
    out += "状态:【完成】更新时间：【2008-2-" + std::to_string(b) + "】书名：『书" + std::to_string(i) + "』作者：【作者" +
           std::to_string(i) + "】最新：【第" + std::to_string(i) + "章】|";
  }
  return out;
}
const std::string kFeikuTwelve = FeikuBooks({41, 42, 43, 44, 45, 46, 47, 48});
// 飞库's class 6: the first page gives three pages, the second only two.
const std::string kFeikuSix =
    "状态:【完成】更新时间：【2008-1-11】书名：『书11』作者：【作者11】最新：【第11章】|"
    "状态:【完成】更新时间：【2008-1-12】书名：『书12』作者：【作者12】最新：【第12章】|";
const std::vector<std::string> kYueduEight = {"/y2/ch/all/8.html", "/y2/ch/all/8/2.html", "/y2/ch/all/8/3.html"};
const std::string kYueduEightBooks = "《八一》|《八二》|《八三》|";

INSTANTIATE_TEST_SUITE_P(
    Lists, ParallelPagingTest,
    ::testing::Values(ParallelCase{"FeikuOneAtATime", 4, "12", 1, FeikuPages(12, 4), kFeikuTwelve},
                      ParallelCase{"FeikuFourAtOnce", 4, "12", 4, FeikuPages(12, 4), kFeikuTwelve},
                      ParallelCase{"FeikuTwoAtOnce", 4, "12", 2, FeikuPages(12, 4), kFeikuTwelve},
                      ParallelCase{"FeikuListShrankOneAtATime", 4, "6", 1, FeikuPages(6, 2), kFeikuSix},
                      ParallelCase{"FeikuListShrankThreeAtOnce", 4, "6", 3, FeikuPages(6, 2), kFeikuSix},
                      ParallelCase{"YueduOneAtATime", 2, "/y2/ch/all/8.html", 1, kYueduEight, kYueduEightBooks},
                      ParallelCase{"YueduFourAtOnce", 2, "/y2/ch/all/8.html", 4, kYueduEight, kYueduEightBooks}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb
