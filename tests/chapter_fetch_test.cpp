// The chapter fetch that the reader and the export share: the chapter cache
// (its bytes, a damaged entry fetched again, the oldest removed first), bad
// chapters (empty, short on a small page, block pages) and the record of an
// export's failed chapters, with pages served from memory.
#include "harvest/chapter_fetch.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "harvest/bad_chapter.h"
#include "harvest/chapter_cache.h"
#include "export/export_book.h"
#include "export/export_failures.h"
#include "harvest/harvest.h"
#include "harvest/shapes/duowan_shape.h"
#include "harvest/shapes/feiku_shape.h"
#include "harvest/site_driver.h"
#include "temp_dir.h"
#include "support/memory_context.h"
#include "support/test_files.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::MemoryContext;

// Site names are looked up in GBK while the literals here are UTF-8, so each one passes through
// Gbk first.
const Site& Duowan() { return *SiteByName(Gbk("多玩")); }
const Site& Feiku() { return *SiteByName(Gbk("飞库")); }

// Pure ASCII, so it has the same bytes on a UTF-8 page and on one converted to GBK.
const std::string kHead = "<html><head><title>t</title></head><body>" + std::string(120, ' ');
// 52 characters with its punctuation, just over the default minimum of 50. Cutting even a few
// could turn the good pages built from it into short ones.
const std::string kLong =
    "林知夏想起小时候在青石巷度过的那些夏天，心里忽然有些发酸。那时的日子过得很慢，一碗凉茶就能消磨一个下午。";

// A 多玩 chapter page (UTF-8) around `text`, with `padding` bytes after it.
std::string DuowanPage(const std::string& text, size_t padding = 0) {
  return kHead + std::string(shapes::duowan::kChapterText) + "<h1>第一章</h1>" + text + "</div>" +
         std::string(padding, ' ') + "</body></html>";
}
// A 飞库 chapter page (GBK).
std::string FeikuPage(const std::string& utf8Text, size_t padding = 0) {
  return Gbk(kHead + std::string(shapes::feiku::kChapterText) + utf8Text + "</div>" + std::string(padding, ' ') +
             "</body></html>");
}

Settings AllOn() { return DefaultSettings(); }
// Settings hold their values as text, the way a settings file would give them. An empty phrase
// list leaves no phrase to look for, and a minimum of 0 accepts a chapter of any length.
Settings AllOff() {
  Settings s = DefaultSettings();
  s.fetchRetries = "0";
  s.fetchGapMs = "0";
  s.chapterMinChars = "0";
  s.chapterBlockPhrases = "";
  s.cacheChapters = "off";
  s.readerPrefetch = "off";
  return s;
}

constexpr const char* kBook = "book/7/";
const std::string kUrl = "http://pages.test/duowan/book/7/1.html";

ChapterFetch Fetch(MemoryContext& ctx, const Site& site, const std::string& url, bool refresh = false) {
  return FetchChapter(ctx, site, ChapterRequest{url, 1, Gbk("第一章")}, site.driver->chapterText, {kBook, refresh});
}

// Three reads of one address: a miss that stores the page, a hit, and a forced refresh. The
// request count goes 1, 1, 2.
TEST(ChapterCacheTest, KeepsThePageBytesAndServesThemWithoutARequest) {
  TempDir dir;
  MemoryContext ctx(Duowan(), AllOn(), dir.gbk());
  const std::string page = DuowanPage(kLong);
  ctx.pages[kUrl] = page;

  const ChapterFetch first = Fetch(ctx, Duowan(), kUrl);
  EXPECT_FALSE(first.fromCache);
  EXPECT_FALSE(first.bad) << first.reason;
  const std::string file = ChapterCacheFile(ChapterCacheFolder(dir.gbk(), Duowan(), kBook), kUrl);
  const auto entry = ReadFileBytes(RealPath(file));
  ASSERT_TRUE(entry);
  EXPECT_EQ(DecodeCacheEntry(*entry, kUrl), page);  // the raw bytes as they came (UTF-8)
  EXPECT_TRUE(RealPath(file).string().find("/cache/") != std::string::npos);

  const ChapterFetch second = Fetch(ctx, Duowan(), kUrl);
  EXPECT_TRUE(second.fromCache);
  EXPECT_EQ(second.text.text, first.text.text);
  EXPECT_EQ(ctx.fetched.size(), 1u);

  // "刷新" and --refresh: fetched again, and the new page replaces the entry.
  ctx.pages[kUrl] = DuowanPage(kLong + "又一句。");
  const ChapterFetch refreshed = Fetch(ctx, Duowan(), kUrl, true);
  EXPECT_FALSE(refreshed.fromCache);
  EXPECT_EQ(ctx.fetched.size(), 2u);
  // The entry has to hold the new page, or the next ordinary read would go back to the old text.
  EXPECT_EQ(DecodeCacheEntry(*ReadFileBytes(RealPath(file)), kUrl), ctx.pages[kUrl]);
}

// One way of spoiling a stored entry. `apply` is a plain function pointer, so the lambdas given
// for it can't capture anything. `name` becomes part of the test name and must be unique and made
// of letters and digits.
struct Damage {
  const char* name;
  std::string (*apply)(std::string entry);
};

class DamagedEntryTest : public ::testing::TestWithParam<Damage> {};

// The first fetch fills the cache, then the entry is overwritten with its damaged form. The second
// fetch must treat that as a miss: one more request, a good chapter, and a whole entry on disk
// again, so the damage costs a single request.
TEST_P(DamagedEntryTest, IsFetchedAgainAndRewritten) {
  TempDir dir;
  MemoryContext ctx(Duowan(), AllOn(), dir.gbk());
  ctx.pages[kUrl] = DuowanPage(kLong);
  Fetch(ctx, Duowan(), kUrl);
  const std::string file = ChapterCacheFile(ChapterCacheFolder(dir.gbk(), Duowan(), kBook), kUrl);
  ASSERT_TRUE(WriteFileAtomic(RealPath(file), GetParam().apply(*ReadFileBytes(RealPath(file)))));

  const ChapterFetch again = Fetch(ctx, Duowan(), kUrl);
  EXPECT_FALSE(again.fromCache);
  EXPECT_FALSE(again.bad);
  EXPECT_EQ(ctx.fetched.size(), 2u);
  EXPECT_EQ(DecodeCacheEntry(*ReadFileBytes(RealPath(file)), kUrl), ctx.pages[kUrl]);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedEntryTest,
                         ::testing::Values(Damage{"AByteChanged",
                                                  [](std::string e) {
                                                    // Flips a single bit near the end, in the page's
                                                    // closing tags. The length and the header line stay
                                                    // as they were, so only a check of the content can
                                                    // notice it.
                                                    e[e.size() - 20] ^= 0x01;
                                                    return e;
                                                  }},
                                           Damage{"Truncated", [](std::string e) { return e.substr(0, e.size() / 2); }},
                                           Damage{"Empty", [](std::string) { return std::string(); }},
                                           Damage{"NoHeader", [](std::string e) { return e.substr(e.find('\n') + 1); }},
                                           Damage{"AnotherAddress",
                                                  [](std::string e) {
                                                    // Encodes the same page under a different address.
                                                    // The entry is sound in itself, and only comparing
                                                    // the address it was made for with the one asked for
                                                    // shows that it doesn't belong here.
                                                    return EncodeCacheEntry("http://elsewhere/1.html",
                                                                            e.substr(e.find('\n') + 1));
                                                  }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChapterCacheTest, TheOldestEntriesGoFirst) {
  TempDir dir;
  const std::string root = ChapterCacheRoot(dir.gbk());
  // Folders are written with backslashes here, and RealPath turns them into paths that the file
  // system calls accept.
  const std::string folder = root + "s\\b\\";
  const std::string body(1000, 'x');
  const auto file = [&](const std::string& name) { return folder + name + ".page"; };
  const auto present = [&](const std::string& name) { return fs::exists(RealPath(file(name))); };
  // Two entries from an earlier run, the older one written second.
  EnsureFolder(folder);
  ASSERT_TRUE(WriteFileAtomic(RealPath(file("old")), EncodeCacheEntry("u-old", body)));
  ASSERT_TRUE(WriteFileAtomic(RealPath(file("older")), EncodeCacheEntry("u-older", body)));
  const auto now = fs::file_time_type::clock::now();
  // The times are set by hand so that age runs against the order of writing: "older" was written
  // last but is dated first. Removal therefore has to go by the file's modification time.
  fs::last_write_time(RealPath(file("old")), now - std::chrono::hours(1));
  fs::last_write_time(RealPath(file("older")), now - std::chrono::hours(2));

  // The 10 spare bytes let two entries fit although "u-old" is a little longer than "u-a". A third
  // body of 1000 bytes can't fit, so each new entry pushes out exactly one.
  const long long cap = 2 * static_cast<long long>(EncodeCacheEntry("u-a", body).size()) + 10;  // two entries
  // The folder holds old and older, and a makes three, so older goes. Next b pushes out old, and c
  // pushes out a, which leaves b and c.
  ASSERT_TRUE(StoreCachedChapter(root, file("a"), "u-a", body, cap));
  EXPECT_FALSE(present("older"));
  EXPECT_TRUE(present("old"));
  ASSERT_TRUE(StoreCachedChapter(root, file("b"), "u-b", body, cap));
  EXPECT_FALSE(present("old"));
  ASSERT_TRUE(StoreCachedChapter(root, file("c"), "u-c", body, cap));
  EXPECT_FALSE(present("a"));
  EXPECT_TRUE(present("b"));
  EXPECT_TRUE(present("c"));
  // Writing an entry again makes it the newest.
  ASSERT_TRUE(StoreCachedChapter(root, file("b"), "u-b", body, cap));
  // Without the rewrite b would be the oldest and would go now. Since it was just stored again, c
  // is the oldest and makes room for d.
  ASSERT_TRUE(StoreCachedChapter(root, file("d"), "u-d", body, cap));
  EXPECT_FALSE(present("c"));
  EXPECT_TRUE(present("b"));
  EXPECT_TRUE(present("d"));
  // An entry larger than the whole cache is not kept.
  EXPECT_FALSE(StoreCachedChapter(root, file("e"), "u-e", std::string(5000, 'y'), cap));
  // Refusing the large entry must not empty the cache for it first, so the entries already there
  // stay.
  EXPECT_TRUE(present("d"));
}

// Every byte the cache holds on disk, its ledger aside.
long long CacheBytes(const fs::path& root) {
  long long total = 0;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().filename() != ".quillbay.ledger") total += static_cast<long long>(e.file_size());
  return total;
}

// Two processes that keep chapters at once (two exports) hold cache.max-mb
// together: each counts the entries the other keeps. Both have read the cache
// before either goes on, so neither learns of the other's entries by reading
// it anew at its start.
TEST(ChapterCacheTest, TwoProcessesHoldTheSizeTogether) {
  TempDir dir;
  const std::string root = ChapterCacheRoot(dir.gbk());
  const std::string body(1000, 'x');
  const long long entry = static_cast<long long>(EncodeCacheEntry("u-a0", body).size());
  const long long cap = 10 * entry + 5;
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (const char* who : {"a", "b"}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      const std::string folder = root + "s\\" + who + "\\";
      const auto store = [&](int i) {
        const std::string url = "u-" + std::string(who) + std::to_string(i % 10);
        return StoreCachedChapter(root, folder + std::to_string(i) + ".page", url, body, cap);
      };
      bool ok = store(0);
      char byte = 1;
      ok = ::write(ready[1], &byte, 1) == 1 && ok;
      ok = ::read(go[0], &byte, 1) == 0 && ok;  // the parent closes it when both are ready
      for (int i = 1; i < 60; ++i) ok = store(i) && ok;
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  char byte;
  for (int n = 0; n < 2;) n += static_cast<int>(std::max<ssize_t>(0, ::read(ready[0], &byte, 1)));
  ::close(go[1]);
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_LE(CacheBytes(RealPath(root)), cap);
  EXPECT_GE(CacheBytes(RealPath(root)), cap - 2 * entry);  // and it is not emptied either
}

// What a store killed halfway left in the cache goes when the cache is next
// read from disk (the first store of a run), so it never outgrows the size;
// a temporary of a running process stays.
TEST(ChapterCacheTest, TemporariesOfAKilledStoreAreRemoved) {
  TempDir dir;
  const std::string root = ChapterCacheRoot(dir.gbk());
  const std::string folder = root + "s\\b\\";
  const pid_t gone = [] {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
  }();
  const fs::path real = RealPath(folder);
  fs::create_directories(real);
  const std::string half = "1.page.tmp." + std::to_string(gone) + ".3";
  const std::string running = "2.page.tmp." + std::to_string(::getpid()) + ".999";
  test::WriteFile(real / half, std::string(50000, 'h'));
  test::WriteFile(real / running, "r");
  const std::string body(1000, 'x');
  const long long cap = 3 * static_cast<long long>(EncodeCacheEntry("u-1", body).size());
  ASSERT_TRUE(StoreCachedChapter(root, folder + "3.page", "u-3", body, cap));
  EXPECT_FALSE(fs::exists(real / half));
  EXPECT_TRUE(fs::exists(real / running));
  EXPECT_TRUE(fs::exists(real / "3.page"));
  fs::remove(real / running);
  EXPECT_LE(CacheBytes(RealPath(root)), cap);
}

// An entry larger than a page the settings let a fetch take, with its header,
// is damaged: it is not read (a sparse file of 3 GiB costs nothing) and goes.
struct CachedSizeCase {
  const char* name;
  unsigned long long grow;  // bytes added past a good entry of a 1000-byte page, by resizing
  long long limit;          // the largest page
  bool read;
};

class CachedSizeTest : public ::testing::TestWithParam<CachedSizeCase> {};

TEST_P(CachedSizeTest, ALargerEntryIsDamaged) {
  const CachedSizeCase& c = GetParam();
  TempDir dir;
  const std::string file = ChapterCacheRoot(dir.gbk()) + "s\\b\\1.page";
  const std::string entry = EncodeCacheEntry("u-1", std::string(1000, 'x'));
  test::WriteFile(RealPath(file), entry);
  if (c.grow > 0) fs::resize_file(RealPath(file), entry.size() + c.grow);
  EXPECT_EQ(ReadCachedChapter(file, "u-1", c.limit).has_value(), c.read);
  EXPECT_EQ(fs::exists(RealPath(file)), c.read);
}

INSTANTIATE_TEST_SUITE_P(Cache, CachedSizeTest,
                         ::testing::Values(CachedSizeCase{"PageAtTheLimit", 0, 1000, true},
                                           CachedSizeCase{"PageWithinTheBuiltInLimit", 0, 64 << 20, true},
                                           CachedSizeCase{"ThreeGibibytes", 3ULL << 30, 64 << 20, false},
                                           CachedSizeCase{"PastTheLimitAndItsHeader", 200, 1000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// One page and the verdict expected for it. `bad` and `shown` are separate because a failed
// chapter isn't displayed the same way on both sites: one shows the failure text, the other a
// blank page.
struct BadCase {
  const char* name;
  bool feiku;        // else 多玩
  std::string text;  // the chapter text on the page (UTF-8)
  size_t padding;    // bytes after it, to make the page large
  bool bad;          // judged a bad chapter
  ChapterText::Kind shown;
};

class BadChapterTest : public ::testing::TestWithParam<BadCase> {};

// Checks the verdict, what is displayed and what is stored. A bad chapter leaves no cache file, so
// a later read asks the site again instead of repeating the block page.
TEST_P(BadChapterTest, IsTakenForAFailedFetchAndNotKept) {
  const BadCase& c = GetParam();
  const Site& site = c.feiku ? Feiku() : Duowan();
  const std::string url = c.feiku ? "http://pages.test/feiku/7/1.shtm" : kUrl;
  TempDir dir;
  MemoryContext ctx(site, AllOn(), dir.gbk());
  ctx.pages[url] = c.feiku ? FeikuPage(c.text, c.padding) : DuowanPage(c.text, c.padding);
  const ChapterFetch got = Fetch(ctx, site, url);
  EXPECT_EQ(got.bad, c.bad) << got.reason;
  EXPECT_EQ(got.text.kind, c.shown);
  if (c.shown == ChapterText::Kind::Failure) {
    EXPECT_EQ(got.text.text, ConnectFailedText());
  }
  const std::string file = ChapterCacheFile(ChapterCacheFolder(dir.gbk(), site, kBook), url);
  EXPECT_EQ(fs::exists(RealPath(file)), !c.bad);

  // With the check off, the same page is a chapter like any other.
  Settings off = AllOn();
  off.chapterMinChars = "0";
  off.chapterBlockPhrases = "";
  // Shares the folder with the first context, so a good page is already cached there. The refresh
  // below makes the page be fetched and judged under these settings.
  MemoryContext plain(site, off, dir.gbk());
  plain.pages = ctx.pages;
  EXPECT_FALSE(Fetch(plain, site, url, true).bad);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadChapterTest,
    ::testing::Values(
        BadCase{"LongTextIsGood", false, kLong, 0, false, ChapterText::Kind::Text},
        BadCase{"EmptyText", false, "<br>&nbsp;&nbsp;\r\n", 5000, true, ChapterText::Kind::Failure},
        BadCase{"ShortTextOnASmallPage", false, "请稍后再来。", 0, true, ChapterText::Kind::Failure},
        BadCase{"ShortTextOnALargePageIsGood", false, "本卷完。", 5000, false, ChapterText::Kind::Text},
        BadCase{"BlockPhrase", false, kLong + "访问过于频繁，请稍后再试", 5000, true, ChapterText::Kind::Failure},
        // A malformed UTF-8 byte costs one character, neither the chapter nor the check.
        BadCase{"MalformedByteInALongTextIsGood", false, kLong + "\x80" + kLong, 0, false, ChapterText::Kind::Text},
        BadCase{"BlockPhraseBesideAMalformedByte", false, kLong + "\xFF访问过于频繁", 5000, true,
                ChapterText::Kind::Failure},
        // The site whose failed fetch ends the display with a blank page.
        BadCase{"BlockPhraseOnFeiku", true, kLong + "您的请求过于频繁", 5000, true, ChapterText::Kind::Blank}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BadChapterTest, VisibleCharactersLeaveOutTagsAndSpaces) {
  // Counts characters, not bytes: 一二三四 takes 8 bytes in GBK and gives 4. Tags, &nbsp;, line breaks
  // and the full-width space add nothing.
  EXPECT_EQ(VisibleChars(Gbk("<p>&nbsp;&nbsp;一二<br/>三\r\n　四</p>")), 4u);
  EXPECT_EQ(VisibleChars(""), 0u);
  const BadChapterRules rules = BadChapterRulesFrom(AllOn());
  EXPECT_EQ(rules.minChars, 50);
  EXPECT_NE(std::find(rules.blockPhrases.begin(), rules.blockPhrases.end(), Gbk("访问过于频繁")),
            rules.blockPhrases.end());
}

// An export lists its failed chapters and records them; --retry-failed fetches
// only those and rewrites their pages and the index.
TEST(ExportFailuresTest, RecordedAndRetried) {
  TempDir dir;
  MemoryContext ctx(Duowan(), AllOn(), dir.gbk());
  ExportRequest request;
  request.bookAddress = kBook;
  request.bookName = Gbk("书");
  // Entries are numbered from 0, and the number ends each text so that no two pages are alike.
  // Entry 0 will come from the cache, 1 is fetched normally, 2 is blocked and 3 is missing.
  for (int n = 0; n < 4; ++n) {
    const std::string url = "http://pages.test/duowan/book/7/" + std::to_string(n) + ".html";
    request.chapters.names.push_back(Gbk("第" + std::to_string(n) + "章"));
    request.chapters.addresses.push_back(url);
    ctx.pages[url] = DuowanPage(kLong + std::to_string(n));
  }
  // A reference into the request's list, valid as long as no address is added to it. The retry
  // works on a copy of the request.
  const std::string& blocked = request.chapters.addresses[2];
  ctx.pages[blocked] = DuowanPage("访问过于频繁", 5000);
  ctx.pages.erase(request.chapters.addresses[3]);  // does not arrive at all

  // Entry 0 was read before: the export takes it from the cache.
  Fetch(ctx, Duowan(), request.chapters.addresses[0]);
  // Drops the request made by the read above, so the list below holds only what the export asked
  // for.
  ctx.fetched.clear();
  const ExportResult first = ExportBook(ctx, Duowan(), request);
  // Failed chapters don't stop an export: it runs to the end and reports them by entry number.
  ASSERT_EQ(first.end, ExportEnd::Finished);
  EXPECT_EQ(first.failedEntries, (std::vector<int>{2, 3}));
  EXPECT_EQ(ctx.fetched,
            (std::vector<std::string>{request.chapters.addresses[1], blocked, request.chapters.addresses[3]}));
  const std::string folder = ExportFolder(dir.gbk(), Duowan(), request.bookName);
  // A failed chapter still gets its page, holding the connection failure text, which the retry
  // later replaces.
  EXPECT_NE(ReadFileBytes(RealPath(folder + "2.htm"))->find(ConnectFailedText()), std::string::npos);
  EXPECT_EQ(ReadExportFailures(dir.gbk(), Duowan(), request.bookName), (std::set<int>{2, 3}));
  // Nothing but the export's own files in its folder.
  std::set<std::string> files;
  // Lists the folder whole, so a failure record or a temporary file left in it would break the
  // comparison.
  for (const auto& e : fs::directory_iterator(RealPath(folder))) files.insert(e.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"index.htm", "0.htm", "1.htm", "2.htm", "3.htm"}));

  // The site answers again for entry 2; entry 3 still fails.
  ctx.pages[blocked] = DuowanPage(kLong + "二");
  // Kept to show that the retry leaves the page of a chapter that had succeeded byte for byte as
  // it was.
  const std::string page1 = *ReadFileBytes(RealPath(folder + "1.htm"));
  ctx.fetched.clear();
  ExportRequest retry = request;
  retry.onlyEntries = ReadExportFailures(dir.gbk(), Duowan(), request.bookName);
  const ExportResult second = ExportBook(ctx, Duowan(), retry);
  // Counts the pages written, not the chapters that succeeded: entry 3 fails again and its page is
  // still one of the two.
  EXPECT_EQ(second.pages, 2);
  EXPECT_EQ(ctx.fetched, (std::vector<std::string>{blocked, request.chapters.addresses[3]}));
  EXPECT_EQ(ReadFileBytes(RealPath(folder + "2.htm"))->find(ConnectFailedText()), std::string::npos);
  EXPECT_EQ(*ReadFileBytes(RealPath(folder + "1.htm")), page1);
  // The record is replaced by what still fails, so {2, 3} becomes {3}.
  EXPECT_EQ(ReadExportFailures(dir.gbk(), Duowan(), request.bookName), (std::set<int>{3}));

  ctx.pages[request.chapters.addresses[3]] = DuowanPage(kLong + "三");
  retry.onlyEntries = ReadExportFailures(dir.gbk(), Duowan(), request.bookName);
  EXPECT_TRUE(ExportBook(ctx, Duowan(), retry).failedEntries.empty());
  // Once nothing fails the record is gone altogether, which reads as no value and not as an empty
  // set.
  EXPECT_FALSE(ReadExportFailures(dir.gbk(), Duowan(), request.bookName).has_value());
}

// Every key off: the site's routine runs on the caller's context as before,
// each read makes its request and no cache folder appears.
TEST(ChapterFetchOffTest, FetchesAsBefore) {
  TempDir dir;
  MemoryContext ctx(Duowan(), AllOff(), dir.gbk());
  ctx.pages[kUrl] = DuowanPage("");  // an empty text is no failure then
  EXPECT_FALSE(Fetch(ctx, Duowan(), kUrl).bad);
  EXPECT_FALSE(Fetch(ctx, Duowan(), kUrl).fromCache);
  // Two reads of the same address make two requests, as neither keeps or looks for a cached page.
  EXPECT_EQ(ctx.fetched, (std::vector<std::string>{kUrl, kUrl}));
  EXPECT_FALSE(fs::exists(dir.path() / "cache"));
}

// A settings text and the values it must give. A key that the text leaves out, or gives a value
// that can't be used, is expected at its default.
struct TuningCase {
  const char* name;
  const char* text;  // the settings file (UTF-8)
  int minChars;
  std::vector<std::string> phrases;  // UTF-8
  bool cache;
  long long cacheMaxBytes;
  bool prefetch;
  int exportAhead;
};

class FetchTuningKeysTest : public ::testing::TestWithParam<TuningCase> {};

TEST_P(FetchTuningKeysTest, ReadFromTheSettingsFile) {
  const TuningCase& c = GetParam();
  const FetchTuning t = ReadFetchTuning(ParseSettings(c.text));
  EXPECT_EQ(t.minChars, c.minChars);
  std::vector<std::string> phrases;
  // The tuning holds its phrases in GBK, like the pages they are searched in, so they are
  // converted back to compare with the UTF-8 literals.
  for (const std::string& p : t.blockPhrases) phrases.push_back(GbkToUtf8(p));
  EXPECT_EQ(phrases, c.phrases);
  EXPECT_EQ(t.cacheChapters, c.cache);
  EXPECT_EQ(t.cacheMaxBytes, c.cacheMaxBytes);
  EXPECT_EQ(t.prefetch, c.prefetch);
  EXPECT_EQ(t.exportAhead, c.exportAhead);
}

// Compared as a whole list, so the order counts as well as the phrases.
const std::vector<std::string> kDefaultPhrases = {"访问过于频繁", "请求过于频繁", "访问太频繁", "请输入验证码",
                                                  "Too Many Requests"};

// A missing phrase key keeps the default list, while an empty value clears it. Phrases are trimmed
// and empty ones dropped: " 亅甲 || 乙 |" gives two. Switches accept "no" as well as "off", and "ON"
// in capitals. Sizes in megabytes become bytes by a shift of 20, so 2 gives 2097152. Too large an
// export.ahead is cut to the limit, 5000 to 1000, but a negative or unreadable value falls back to
// the default: -1 gives 32, not 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchTuningKeysTest,
    ::testing::Values(
        TuningCase{"Defaults", "", 50, kDefaultPhrases, true, 500LL << 20, true, 32},
        TuningCase{"AllOff",
                   "chapter.min-chars=0\nchapter.block-phrases=\ncache.chapters=off\nreader.prefetch=no\n"
                   "export.ahead=0\n",
                   0,
                   {},
                   false,
                   500LL << 20,
                   false,
                   0},
        // A GBK trail byte may be "|" (亅 is 81 7C): the list is split as text, not as bytes.
        TuningCase{"PhrasesSplitByCharacter",
                   "chapter.block-phrases= 亅甲 || 乙 |\ncache.max-mb=2\ncache.chapters=ON\nexport.ahead=5000\n",
                   50,
                   {"亅甲", "乙"},
                   true,
                   2LL << 20,
                   true,
                   1000},
        TuningCase{"NonsenseKeepsTheDefaults",
                   "chapter.min-chars=-5\ncache.chapters=maybe\ncache.max-mb=1e3\nexport.ahead=-1\n", 50,
                   kDefaultPhrases, true, 500LL << 20, true, 32}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FetchTuningKeysTest, TheTemplateListsEveryKeyWithItsDefault) {
  const std::string text = DefaultSettingsText();
  // Each line is searched for with its line break, so a default of 50 can't be matched by a line
  // that says 500. The leading # keeps the key commented out in the template.
  for (const char* line : {"#fetch.retries=2", "#fetch.backoff-ms=500", "#fetch.gap-ms=0", "#chapter.min-chars=50",
                           "#cache.chapters=on", "#cache.max-mb=500", "#reader.prefetch=on",
                           "#export.ahead=32"})
    EXPECT_NE(text.find(std::string(line) + "\n"), std::string::npos) << line;
  EXPECT_NE(text.find("#chapter.block-phrases=访问过于频繁|"), std::string::npos);
}

}  // namespace
}  // namespace qb
