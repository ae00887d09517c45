// The offline export of a book: per site the files written and their bytes,
// the 多玩 pictures, the folder and picture names, chapters that cannot be
// fetched, a stop midway, and every local link of the written pages leading
// to a written file. Pages are served from memory by a fake context: the core
// library alone.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/appearance.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/chapter_cache.h"
#include "harvest/chapter_page.h"
#include "export/export_book.h"
#include "export/export_failures.h"
#include "export/fetch_ahead.h"
#include "harvest/harvest.h"
#include "harvest/intro.h"
#include "harvest/shapes/duowan_shape.h"
#include "harvest/shapes/feiku_shape.h"
#include "harvest/shapes/yanqing_shape.h"
#include "harvest/shapes/yuedu_shape.h"
#include "harvest/site_driver.h"
#include "support/link_check.h"
#include "support/memory_context.h"
#include "support/test_files.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::DeadLinks;
using test::IndexedPages;
using test::LocalLinks;
using test::MemoryContext;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

Settings ExportSettings() {
  Settings s = DefaultSettings();
  s.site1Base = "http://pages.test/duowan";
  s.site2Base = "http://pages.test/yuedu";
  s.site3Base = "http://pages.test/yanqing";
  s.site4Base = "http://pages.test/feiku";
  s.site3ForumHost = "bbs.example.cn";
  // The fixtures' chapters are a few lines on tiny pages, which the bad-chapter
  // length check would take for block pages (it has tests of its own).
  s.chapterMinChars = "0";
  return s;
}

const std::string kPad(120, ' ');  // the cutters look from byte 100 on

// A site's chapter page around a text (UTF-8; the GBK sites get it converted).
std::string DuowanPage(const std::string& body) {
  return kPad + std::string(shapes::duowan::kChapterText) + "<h1>x</h1>" + body + "</div><p>";
}
std::string FeikuPage(const std::string& body) {
  return Gbk(kPad + std::string(shapes::feiku::kChapterText) + body + "</div><p>");
}
std::string YueduPage(const std::string& body) {
  return Gbk(kPad + "<iframe src=a>" + std::string(shapes::yuedu::kChapterText) + body + "</div>");
}
std::string YanqingPage(const std::string& body) {
  return Gbk(kPad + std::string(shapes::yanqing::kChapterText) + body + "<a href=\"http://bbs.example.cn/\">x</a>");
}

struct Chapter {
  const char* title;
  const char* page;     // the page as the site sends it, through the site's wrapper; nullptr: cannot be fetched
  const char* content;  // what the export page shows of it (UTF-8); nullptr: the row's failure text
  bool raw = false;     // `page` is sent as it is (converted to GBK where the site sends GBK)
};

struct SiteCase {
  const char* name;
  int code;
  int first;  // the first exported entry
  std::string (*wrap)(const std::string&);
  std::vector<Chapter> chapters;
  bool inHtm, titled, rule;
  const char* failure;  // the text of a page that cannot be fetched (UTF-8)
};

void PrintTo(const SiteCase& c, std::ostream* os) { *os << c.name; }

// The page of entry n as the export is to write it, restated from its layout.
std::string Banner(int n, int first, int last, const std::string& footer) {
  const std::string prev = n == first ? "index" : std::to_string(n - 1);
  const std::string next = n == last ? "index" : std::to_string(n + 1);
  return "<table align=center><hr><TD width=30% align=Left><a href=" + prev + ".htm>" + Gbk("上一页") +
         "<a></TD><td width=30% align=center><a href=index.htm>" + Gbk("目录") +
         "</a></td><TD width=30% align=Rigth><a href=" + next + ".htm>" + Gbk("下一页") + "</a></TD></table><hr>" +
         footer;
}

// Each site, with the pages built in turn and one ahead on a thread of their own.
class ExportSiteTest : public ::testing::TestWithParam<std::tuple<SiteCase, bool>> {
 protected:
  static const SiteCase& Case() { return std::get<0>(GetParam()); }
  void SetUp() override {
    const SiteCase& c = Case();
    appearance.BgColorAttr = " bgcolor=#FFFFEE";
    appearance.FontColorAttr = "><font color=#112233";
    ctx.beside = std::get<1>(GetParam());
    request.bookAddress = "book/7";
    request.bookName = Gbk("书");
    request.appearance = appearance;
    request.pictures = true;  // only the 多玩 export saves pictures; these chapters have none
    for (size_t n = 0; n < c.chapters.size(); ++n) {
      const Chapter& ch = c.chapters[n];
      const std::string url = "http://pages.test/ch/" + std::to_string(n) + ".html";
      request.chapters.names.push_back(Gbk(ch.title));
      request.chapters.addresses.push_back(url);
      if (!ch.page) continue;
      const bool gbk = !site().driver->sendsUtf8;
      ctx.pages[url] = ch.raw ? (gbk ? Gbk(ch.page) : std::string(ch.page)) : c.wrap(ch.page);
    }
  }
  const Site& site() const { return *SiteByCode(Case().code); }
  fs::path Folder() const { return dir.path() / "download" / Utf8Path(site().name) / Utf8Path(Gbk("书")); }
  static std::string Utf8Path(const std::string& gbk) { return GbkToUtf8(gbk); }

  TempDir dir;
  Settings settings = ExportSettings();
  Appearance appearance = DefaultAppearance(settings);
  ExportRequest request;
  MemoryContext ctx{*SiteByCode(Case().code), settings, GbkPathText(dir.path()) + "\\"};
};

// index.htm lists the exported entries, one page per entry holds its text (or
// the failure text of a chapter that cannot be fetched) with the navigation
// bar, the introduction is copied, and nothing else is written.
TEST_P(ExportSiteTest, WritesTheIndexThePagesAndTheIntroduction) {
  const SiteCase& c = Case();
  const std::string intro = Gbk("一本书。\r\n");
  EnsureFolder(IntroFolder(ctx.appDir() + "see\\", site()));
  ASSERT_TRUE(WriteFileAtomic(RealPath(IntroFilePath(ctx.appDir() + "see\\", site(), request.bookAddress)), intro));

  // A page that an export killed midway left half written goes.
  const pid_t gone = [] {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
  }();
  fs::create_directories(Folder());
  test::WriteFile(Folder() / ("1.htm.tmp." + std::to_string(gone) + ".7"), "<htm>half");

  std::vector<ExportStep> steps;
  const ExportResult result = ExportBook(ctx, site(), request, [&](const ExportStep& s) { steps.push_back(s); });
  ASSERT_EQ(result.end, ExportEnd::Finished) << GbkToUtf8(result.error);
  const int last = static_cast<int>(c.chapters.size()) - 1;
  EXPECT_EQ(result.pages, last - c.first + 1);
  EXPECT_EQ(result.failedPages, 1);

  std::vector<std::string> expectedFiles = {"index.htm", GbkToUtf8(Gbk("简介.txt"))};
  std::string index = "<htm><body><table align=center>\r\n";
  const std::string& footer = appearance.FooterHtml;
  for (int n = c.first; n <= last; ++n) {
    const Chapter& ch = c.chapters[static_cast<size_t>(n)];
    const std::string title = Gbk(ch.title);
    const int col = (n - c.first) % 3;
    index += std::string(col == 0   ? "<tr><td align=Center><a href="
                         : col == 1 ? "<td align=center><a href="
                                    : "<td align=Center><a href=") +
             "\"" + std::to_string(n) + ".htm\">" + title +
             (col == 2 ? "</a></td></tr><tr></tr>\r\n" : "</a></td>\r\n");
    std::string page = c.inHtm ? "<htm>" : "";
    page += "<body bgcolor=#FFFFEE><font color=#112233>";
    if (c.titled) page += "<h1>" + title + "</h1>";
    page += Gbk(ch.content ? ch.content : c.failure);
    if (c.rule) page += "<hr>";
    page += Banner(n, c.first, last, footer) + "</font>";
    if (c.inHtm) page += "<body></htm>";
    EXPECT_EQ(ReadFile(Folder() / (std::to_string(n) + ".htm")), page) << n;
    expectedFiles.push_back(std::to_string(n) + ".htm");
    ASSERT_GT(steps.size(), static_cast<size_t>(n - c.first));
    const ExportStep& step = steps[static_cast<size_t>(n - c.first)];
    EXPECT_EQ(step.entry, n);
    EXPECT_EQ(step.done, n - c.first + 1);
    EXPECT_EQ(step.total, last - c.first + 1);
    EXPECT_EQ(step.failed, ch.content == nullptr);
  }
  index += "</table><hr>" + footer + "</body></htm>\r\n";
  EXPECT_EQ(ReadFile(Folder() / "index.htm"), index);
  EXPECT_EQ(ReadFile(Folder() / GbkToUtf8(Gbk("简介.txt"))), intro);
  EXPECT_EQ(steps.size(), expectedFiles.size() - 2);
  std::sort(expectedFiles.begin(), expectedFiles.end());
  EXPECT_EQ(test::FilesBelow(Folder()), expectedFiles);
  // The entries before the first exported one are not fetched.
  for (int n = 0; n < c.first; ++n)
    EXPECT_EQ(std::count(ctx.fetched.begin(), ctx.fetched.end(), request.chapters.addresses[n]), 0);
}

// Every local link of every written page, the index's included, names a file
// the export wrote; a second export overwrites the files with the same bytes.
TEST_P(ExportSiteTest, EveryLocalLinkLeadsToAWrittenFile) {
  ASSERT_EQ(ExportBook(ctx, site(), request).end, ExportEnd::Finished);
  int links = 0;
  EXPECT_EQ(DeadLinks(Folder(), &links), std::vector<std::string>{});
  std::map<std::string, std::string> first;
  for (const auto& entry : fs::directory_iterator(Folder()))
    first[entry.path().filename().string()] = ReadFile(entry.path());
  EXPECT_GT(links, 0);
  ASSERT_EQ(ExportBook(ctx, site(), request).end, ExportEnd::Finished);
  for (const auto& [name, bytes] : first) EXPECT_EQ(ReadFile(Folder() / name), bytes) << name;
}

// A stop between two entries ends the export after the entry in progress:
// its page stays, the next one is not written, and the folder is a whole
// book: the index lists the page written, whose 下一页 leads to the index,
// and every link leads to a file. The record says where the book stopped.
TEST_P(ExportSiteTest, StopsAfterTheEntryInProgressLeavingAWholeBook) {
  const SiteCase& c = Case();
  std::atomic<bool> stop{false};
  const ExportResult result = ExportBook(
      ctx, site(), request, [&](const ExportStep&) { stop = true; }, &stop);
  EXPECT_EQ(result.end, ExportEnd::Stopped);
  EXPECT_EQ(result.pages, 1);
  EXPECT_EQ(result.listed, 1);
  EXPECT_EQ(result.total, static_cast<int>(c.chapters.size()) - c.first);
  EXPECT_EQ(result.unwrittenFrom, c.first + 1);
  const std::string page = ReadFile(Folder() / (std::to_string(c.first) + ".htm"));
  EXPECT_NE(page.find(Banner(c.first, c.first, c.first, appearance.FooterHtml)), std::string::npos) << page;
  EXPECT_FALSE(fs::exists(Folder() / (std::to_string(c.first + 1) + ".htm")));
  EXPECT_EQ(IndexedPages(Folder()), std::vector<std::string>{std::to_string(c.first) + ".htm"});
  EXPECT_EQ(DeadLinks(Folder()), std::vector<std::string>{});
  const std::optional<ExportRecord> record = ReadExportRecord(ctx.appDir(), site(), request.bookName);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->unwrittenFrom, c.first + 1);
}

// A context stopped during a fetch ends the export at once: the entry in
// progress is not written, and what was written is a whole book.
TEST_P(ExportSiteTest, AStoppedFetchWritesNothingMore) {
  const SiteCase& c = Case();
  ctx.stopAt = request.chapters.addresses[static_cast<size_t>(c.first + 1)];
  const ExportResult result = ExportBook(ctx, site(), request);
  EXPECT_EQ(result.end, ExportEnd::Stopped);
  EXPECT_EQ(result.pages, 1);
  EXPECT_FALSE(fs::exists(Folder() / (std::to_string(c.first + 1) + ".htm")));
  EXPECT_EQ(IndexedPages(Folder()), std::vector<std::string>{std::to_string(c.first) + ".htm"});
  EXPECT_EQ(DeadLinks(Folder()), std::vector<std::string>{});
}

// A page that cannot be written ends the export with its name, and what was
// written before it is a whole book.
TEST_P(ExportSiteTest, APageThatCannotBeWrittenLeavesAWholeBook) {
  const SiteCase& c = Case();
  const std::string blocked = std::to_string(c.first + 1) + ".htm";
  test::WriteFile(Folder() / blocked / "keep", "a folder where the page goes");
  const ExportResult result = ExportBook(ctx, site(), request);
  EXPECT_EQ(result.end, ExportEnd::Failed);
  EXPECT_EQ(RealPath(result.error), Folder() / blocked);
  EXPECT_EQ(result.pages, 1);
  EXPECT_EQ(IndexedPages(Folder()), std::vector<std::string>{std::to_string(c.first) + ".htm"});
  EXPECT_EQ(DeadLinks(Folder()), std::vector<std::string>{});
}

// A page whose new bytes cannot all be written (here the file-size limit
// stops every write past a few bytes) fails the export with its name and
// leaves the page an earlier export wrote there whole, with nothing half
// written beside it.
TEST_P(ExportSiteTest, APageWhoseWriteFailsKeepsThePageBefore) {
  const SiteCase& c = Case();
  ASSERT_EQ(ExportBook(ctx, site(), request).end, ExportEnd::Finished);
  const fs::path first = Folder() / (std::to_string(c.first) + ".htm");
  const std::string before = ReadFile(first);
  ASSERT_GT(before.size(), 16u);

  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit small{16, limit.rlim_max};
  const auto signal = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const ExportResult result = ExportBook(ctx, site(), request);
  ::setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, signal);

  EXPECT_EQ(result.end, ExportEnd::Failed);
  EXPECT_EQ(RealPath(result.error), first);
  EXPECT_EQ(ReadFile(first), before);
  for (const auto& item : fs::directory_iterator(Folder()))
    EXPECT_EQ(item.path().filename().string().find(".tmp."), std::string::npos) << item.path();
  EXPECT_EQ(DeadLinks(Folder()), std::vector<std::string>{});
}

// Stopped after every page, and finished each time from the record: after
// every stop the folder passes the link check and its index lists the pages
// from the first up to the one written last; at the end the folder holds
// what one export without a stop writes.
TEST_P(ExportSiteTest, StoppedAgainAndAgainAndFinishedFromTheRecord) {
  const SiteCase& c = Case();
  TempDir plainDir;
  MemoryContext plain{site(), settings, GbkPathText(plainDir.path()) + "\\"};
  plain.pages = ctx.pages;
  ASSERT_EQ(ExportBook(plain, site(), request).end, ExportEnd::Finished);

  ExportRequest next = request;
  int runs = 0;
  for (ExportEnd end = ExportEnd::Stopped; end == ExportEnd::Stopped && runs < 10; ++runs) {
    std::atomic<bool> stop{false};
    const ExportResult result = ExportBook(
        ctx, site(), next, [&](const ExportStep& step) { stop = step.entry >= c.first + runs; }, &stop);
    end = result.end;
    SCOPED_TRACE(runs);
    std::vector<std::string> listed;
    for (int n = c.first; n < c.first + result.listed; ++n) listed.push_back(std::to_string(n) + ".htm");
    EXPECT_EQ(IndexedPages(Folder()), listed);
    EXPECT_EQ(DeadLinks(Folder()), std::vector<std::string>{});
    const std::optional<ExportRecord> record = ReadExportRecord(ctx.appDir(), site(), request.bookName);
    ASSERT_TRUE(record);  // a chapter of each book cannot be fetched
    next.onlyEntries = record->Unfinished(c.first, static_cast<int>(c.chapters.size()));
  }
  EXPECT_GT(runs, 1);
  const fs::path plainFolder = plainDir.path() / "download" / Utf8Path(site().name) / Utf8Path(Gbk("书"));
  EXPECT_EQ(test::FilesBelow(Folder()), test::FilesBelow(plainFolder));
  for (const std::string& file : test::FilesBelow(plainFolder))
    EXPECT_EQ(ReadFile(Folder() / file), ReadFile(plainFolder / file)) << file;
  EXPECT_EQ(ReadExportRecord(ctx.appDir(), site(), request.bookName)->unwrittenFrom, std::nullopt);
}

// Finishing from the record a book whose folder was emptied meanwhile
// writes the missing pages too: the book is complete and whole.
TEST_P(ExportSiteTest, FinishingABookWhoseFolderWasEmptiedWritesItAll) {
  const SiteCase& c = Case();
  std::atomic<bool> stop{false};
  ASSERT_EQ(ExportBook(
                ctx, site(), request, [&](const ExportStep&) { stop = true; }, &stop)
                .end,
            ExportEnd::Stopped);
  fs::remove_all(Folder());
  ExportRequest rest = request;
  rest.onlyEntries = ReadExportRecord(ctx.appDir(), site(), request.bookName)
                         ->Unfinished(c.first, static_cast<int>(c.chapters.size()));
  const ExportResult result = ExportBook(ctx, site(), rest);
  EXPECT_EQ(result.end, ExportEnd::Finished);
  EXPECT_EQ(result.listed, result.total);
  EXPECT_EQ(static_cast<int>(IndexedPages(Folder()).size()), result.total);
  EXPECT_EQ(DeadLinks(Folder()), std::vector<std::string>{});
}

// An export again whose contents came back without a chapter (a contents page
// that failed) changes no file of the book exported before, and a stop before
// the first page of a new export changes none either.
TEST_P(ExportSiteTest, NothingExportedChangesNoFile) {
  const SiteCase& c = Case();
  ASSERT_EQ(ExportBook(ctx, site(), request).end, ExportEnd::Finished);
  const fs::path record = RealPath(ExportFailuresFile(ctx.appDir(), site(), request.bookName));
  std::map<std::string, std::string> before;
  for (const std::string& file : test::FilesBelow(Folder())) before[file] = ReadFile(Folder() / file);
  before["record"] = ReadFile(record);
  const auto unchanged = [&] {
    std::map<std::string, std::string> now;
    for (const std::string& file : test::FilesBelow(Folder())) now[file] = ReadFile(Folder() / file);
    now["record"] = ReadFile(record);
    return now == before;
  };
  ctx.fetched.clear();

  ExportRequest empty = request;
  empty.chapters.names.resize(static_cast<size_t>(c.first));  // what a failed contents page leaves
  empty.chapters.addresses.resize(static_cast<size_t>(c.first));
  EXPECT_EQ(ExportBook(ctx, site(), empty).end, ExportEnd::NoChapters);
  EXPECT_TRUE(unchanged());
  EXPECT_TRUE(ctx.fetched.empty());

  std::atomic<bool> stop{true};
  const ExportResult stopped = ExportBook(ctx, site(), request, {}, &stop);
  EXPECT_EQ(stopped.end, ExportEnd::Stopped);
  EXPECT_EQ(stopped.pages, 0);
  EXPECT_TRUE(unchanged());
}

// A 飞库 chapter in two blocks of a picture, well past the first 100 bytes.
const std::string kFeikuTwoBlocks = std::string(109, ' ') + std::string(shapes::feiku::kPictureBlock) + ">" +
                                    std::string(shapes::feiku::kPictureBody) + "块一</div></div>" +
                                    std::string(shapes::feiku::kPictureBlock) + ">" +
                                    std::string(shapes::feiku::kPictureBody) + "块二</div></div>";

INSTANTIATE_TEST_SUITE_P(
    Sites, ExportSiteTest,
    ::testing::Combine(::testing::Values(
        // 多玩 and 飞库 export from entry 0; a 飞库 chapter in blocks is cut as the reader cuts it.
        SiteCase{"Duowan",
                 1,
                 0,
                 DuowanPage,
                 {{"第一章", "正文一<br>", "正文一<br>"}, {"第二章", nullptr, nullptr}, {"第三章", "正文三", "正文三"}},
                 true,
                 true,
                 false,
                 "连接失败，请尝试刷新或重新运行程序"},
        SiteCase{"Feiku",
                 4,
                 0,
                 FeikuPage,
                 {{"第一章", "正文一", "正文一"},
                  {"第二章", kFeikuTwoBlocks.c_str(), "块一块二", true},
                  {"第三章", nullptr, nullptr}},
                 false,
                 true,
                 true,
                 "连接失败，请尝试刷新或重新运行程序"},
        // Entry 0 of these two is the book itself.
        SiteCase{"Yuedu",
                 2,
                 1,
                 YueduPage,
                 {{"书", "书页", "书页"},
                  {"第一章", "正文一", "正文一"},
                  {"第二章", nullptr, nullptr},
                  {"第三章", "正文三", "正文三"}},
                 true,
                 false,
                 true,
                 "连接超时。。。请稍候访问"},
        SiteCase{"Yanqing",
                 3,
                 1,
                 YanqingPage,
                 {{"书", "书页", "书页"},
                  {"第一章", "正文一", "正文一"},
                  {"第二章", nullptr, nullptr},
                  {"第三章", "正文三", "正文三"}},
                 false,
                 false,
                 true,
                 "连接失败，请尝试刷新或重新运行程序"}),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "Beside" : "InTurn");
    });

// ---- the 多玩 pictures ----

// In turn, and with the chapters requested ahead on a thread of their own while
// the pictures are fetched on the caller's.
class ExportPicturesTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ctx.beside = GetParam();
    const std::vector<std::string> bodies = {
        "<img src='http://pages.test/pics/a/1.jpg'>文<img src='http://pages.test/pics/b/1.jpg'>",
        "<img src='http://pages.test/pics/a/1.jpg'><img src='http://pages.test/pics/gone.jpg'>"};
    for (size_t n = 0; n < bodies.size(); ++n) {
      const std::string url = "http://pages.test/ch/" + std::to_string(n) + ".html";
      request.chapters.names.push_back(Gbk("第" + std::to_string(n) + "章"));
      request.chapters.addresses.push_back(url);
      ctx.pages[url] = DuowanPage(bodies[n]);
    }
    ctx.pages["http://pages.test/pics/a/1.jpg"] = "GIF-A";
    ctx.pages["http://pages.test/pics/b/1.jpg"] = "GIF-B";
    request.bookName = Gbk("图");
    request.appearance = DefaultAppearance(settings);
  }
  fs::path Folder() const { return dir.path() / "download" / GbkToUtf8(site.name) / GbkToUtf8(Gbk("图")); }

  TempDir dir;
  Settings settings = ExportSettings();
  const Site& site = *SiteByCode(1);
  ExportRequest request;
  MemoryContext ctx{site, settings, GbkPathText(dir.path()) + "\\"};
};

// F10 saves each picture once beside the pages, under distinct names when two
// addresses end alike, and points the tags at the files; a picture that cannot
// be fetched stays on the web. Every local link resolves.
TEST_P(ExportPicturesTest, F10SavesThePicturesUnderDistinctNames) {
  request.pictures = true;
  ASSERT_EQ(ExportBook(ctx, site, request).end, ExportEnd::Finished);
  EXPECT_EQ(ReadFile(Folder() / "1.gif"), "GIF-A");
  EXPECT_EQ(ReadFile(Folder() / "1_2.gif"), "GIF-B");
  EXPECT_EQ(std::count(ctx.fetched.begin(), ctx.fetched.end(), "http://pages.test/pics/a/1.jpg"), 2);
  const std::string page0 = ReadFile(Folder() / "0.htm");
  const std::string page1 = ReadFile(Folder() / "1.htm");
  EXPECT_NE(page0.find("<img src='1.gif'>" + Gbk("文") + "<img src='1_2.gif'>"), std::string::npos) << page0;
  EXPECT_NE(page1.find("<img src='1.gif'><img src='http://pages.test/pics/gone.jpg'>"), std::string::npos) << page1;
  EXPECT_EQ(test::FilesBelow(Folder()), (std::vector<std::string>{"0.htm", "1.gif", "1.htm", "1_2.gif", "index.htm"}));
  for (const std::string& page : {page0, page1})
    for (const std::string& link : LocalLinks(page)) EXPECT_TRUE(fs::is_regular_file(Folder() / link)) << link;
}

// A long book whose every chapter has a picture: the pictures are fetched
// while the chapters after them are being requested, yet never two fetches
// through the context at once, and each page and picture comes out whole.
TEST_P(ExportPicturesTest, EveryChapterWithAPictureOfItsOwn) {
  ctx.fetchTime = std::chrono::microseconds(200);
  request.chapters = {};
  constexpr int kChapters = 150;
  for (int n = 0; n < kChapters; ++n) {
    const std::string url = "http://pages.test/ch/" + std::to_string(n) + ".html";
    const std::string picture = "http://pages.test/pics/p" + std::to_string(n) + ".jpg";
    request.chapters.names.push_back(Gbk("第" + std::to_string(n) + "章"));
    request.chapters.addresses.push_back(url);
    ctx.pages[url] = DuowanPage("<img src='" + picture + "'>" + std::to_string(n));
    ctx.pages[picture] = "GIF-" + std::to_string(n);
  }
  request.pictures = true;
  ASSERT_EQ(ExportBook(ctx, site, request).end, ExportEnd::Finished);
  EXPECT_FALSE(ctx.overlapped);
  EXPECT_EQ(ctx.fetched.size(), 2u * kChapters);
  for (int n = 0; n < kChapters; ++n) {
    const std::string name = "p" + std::to_string(n) + ".gif";
    EXPECT_EQ(ReadFile(Folder() / name), "GIF-" + std::to_string(n));
    EXPECT_NE(ReadFile(Folder() / (std::to_string(n) + ".htm")).find("<img src='" + name + "'>" + std::to_string(n)),
              std::string::npos)
        << n;
  }
}

// With export.ahead=0 nothing is requested ahead, beside or not: each
// chapter's request comes right before its picture's.
TEST_P(ExportPicturesTest, NoRequestsAheadWithExportAheadZero) {
  settings.exportAhead = "0";
  MemoryContext inTurn{site, settings, ctx.appDir()};
  inTurn.beside = GetParam();
  inTurn.pages = ctx.pages;
  request.pictures = true;
  ASSERT_EQ(ExportBook(inTurn, site, request).end, ExportEnd::Finished);
  EXPECT_EQ(inTurn.fetched, (std::vector<std::string>{
                                "http://pages.test/ch/0.html", "http://pages.test/pics/a/1.jpg",
                                "http://pages.test/pics/b/1.jpg", "http://pages.test/ch/1.html",
                                "http://pages.test/pics/a/1.jpg", "http://pages.test/pics/gone.jpg"}));
}

// F11 leaves the tags pointing at the web and saves no picture.
TEST_P(ExportPicturesTest, F11LeavesThePicturesOnTheWeb) {
  request.pictures = false;
  ASSERT_EQ(ExportBook(ctx, site, request).end, ExportEnd::Finished);
  EXPECT_EQ(test::FilesBelow(Folder()), (std::vector<std::string>{"0.htm", "1.htm", "index.htm"}));
  EXPECT_NE(ReadFile(Folder() / "0.htm").find("<img src='http://pages.test/pics/b/1.jpg'>"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Walks, ExportPicturesTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Beside" : "InTurn"); });

// ---- the 多玩 export's own cut ----

// A 多玩 page that arrived is written with what the export's cut gives, its
// pictures saved, even where the reader's cut shows its failure text (no text
// marker, or an empty cut); only a page that did not arrive, or the length
// check where it is on, makes it a failure.
struct DuowanCutCase {
  const char* name;
  const char* page;  // the chapter page (UTF-8, after the 120 bytes of padding); nullptr: not fetched
  const char* minChars;
  const char* content;  // what its export page shows (UTF-8); nullptr: the failure text
  bool picture;         // 1.gif is saved beside it
};

void PrintTo(const DuowanCutCase& c, std::ostream* os) { *os << c.name; }

class DuowanExportCutTest : public ::testing::TestWithParam<DuowanCutCase> {};

TEST_P(DuowanExportCutTest, OnlyAFailedFetchOrTheChecksFail) {
  const DuowanCutCase& c = GetParam();
  TempDir dir;
  Settings settings = ExportSettings();
  settings.chapterMinChars = c.minChars;
  const Site& site = *SiteByCode(1);
  MemoryContext ctx{site, settings, GbkPathText(dir.path()) + "\\"};
  ExportRequest request;
  request.bookName = Gbk("书");
  request.appearance = DefaultAppearance(settings);
  request.pictures = true;
  request.chapters = {{Gbk("第一章")}, {"http://pages.test/ch/0.html"}};
  if (c.page) ctx.pages["http://pages.test/ch/0.html"] = kPad + c.page;
  ctx.pages["http://pages.test/pics/a/1.jpg"] = "GIF-A";
  const ExportResult result = ExportBook(ctx, site, request);
  ASSERT_EQ(result.end, ExportEnd::Finished);
  EXPECT_EQ(result.failedEntries, c.content ? std::vector<int>{} : std::vector<int>{0});
  const fs::path folder = dir.path() / "download" / GbkToUtf8(site.name) / GbkToUtf8(Gbk("书"));
  const std::string page = ReadFile(folder / "0.htm");
  const std::string shown = Gbk(c.content ? c.content : "连接失败，请尝试刷新或重新运行程序");
  EXPECT_NE(page.find("<h1>" + Gbk("第一章") + "</h1>" + shown + "<table"), std::string::npos) << GbkToUtf8(page);
  EXPECT_EQ(fs::exists(folder / "1.gif"), c.picture);
}

// A text block that holds only its heading.
const std::string kDuowanEmptyText = std::string(shapes::duowan::kChapterText) + "<h1>x</h1></div>";

INSTANTIATE_TEST_SUITE_P(
    Pages, DuowanExportCutTest,
    ::testing::Values(
        DuowanCutCase{"NoTextMarker",
                      "<div id=\"other\"><h1>x</h1>正文<img src='http://pages.test/pics/a/1.jpg'></div>", "0",
                      "正文<img src='1.gif'>", true},
        DuowanCutCase{
            "NoTextMarkerWithTheLengthCheck",
            "<div id=\"other\"><h1>x</h1>一段足够长的正文，比五十个字还要长得多。一段足够长的正文，比五十个字还要长"
            "得多。一段足够长的正文，比五十个字还要长得多。<img src='http://pages.test/pics/a/1.jpg'></div>",
            "50",
            "一段足够长的正文，比五十个字还要长得多。一段足够长的正文，比五十个字还要长得多。一段足够长的正文，比五十个"
            "字"
            "还要长得多。<img src='1.gif'>",
            true},
        DuowanCutCase{"EmptyCut", kDuowanEmptyText.c_str(), "0", "", false},
        DuowanCutCase{"NothingToCut", "<p>no heading, no division</p>", "0", "", false},
        DuowanCutCase{"EmptyCutWithTheLengthCheck", kDuowanEmptyText.c_str(), "50",
                      nullptr, false},
        DuowanCutCase{"NotFetched", nullptr, "0", nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExportPictureNames, OneFilePerAddressAndNoTwoAlike) {
  ExportPictures pictures;
  EXPECT_EQ(pictures.FileFor("http://h/a/12345.jpg"), "12345.gif");
  EXPECT_EQ(pictures.FileFor("http://h/b/12345.png"), "12345_2.gif");
  EXPECT_EQ(pictures.FileFor("http://h/c/12345.jpg"), "12345_3.gif");
  EXPECT_EQ(pictures.FileFor("http://h/a/12345.jpg"), "12345.gif");
  EXPECT_EQ(pictures.FileFor("http://h/d/12345_2.jpg"), "12345_2_2.gif");
}

struct NameCase {
  const char* name;
  const char* given;     // UTF-8
  const char* expected;  // UTF-8
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class LocalPictureNameTest : public ::testing::TestWithParam<NameCase> {};
TEST_P(LocalPictureNameTest, IsTheTextBeforeTheLastDot) {
  EXPECT_EQ(GbkToUtf8(LocalPictureName(Gbk(GetParam().given))), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, LocalPictureNameTest,
                         ::testing::Values(NameCase{"Plain", "http://h/pics/12345.jpg", "12345"},
                                           NameCase{"NoDot", "http://h/pics/abc", "abc"},
                                           NameCase{"NoSlash", "pic.jpg", "pic"},
                                           NameCase{"DotInFolder", "http://h/a.b/c", "a"},
                                           NameCase{"Forbidden", "http://h/x/a:b*c?.jpg", "a_b_c_"},
                                           NameCase{"Chinese", "http://h/x/图片.jpg", "图片"},
                                           NameCase{"Empty", "http://h/x/.jpg", "_"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the folder name ----

class ExportFolderNameTest : public ::testing::TestWithParam<NameCase> {};
TEST_P(ExportFolderNameTest, IsOneUsableFolderName) {
  EXPECT_EQ(GbkToUtf8(ExportFolderName(Gbk(GetParam().given))), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, ExportFolderNameTest,
                         ::testing::Values(NameCase{"Colon", "a:b", "a_b"},
                                           NameCase{"EveryForbidden", "1\\2/3:4*5?6<7>8|9\"0", "1_2_3_4_5_6_7_8_9_0"},
                                           NameCase{"DotsOnly", "..", "_"}, NameCase{"Chinese", "斗破苍穹", "斗破苍穹"},
                                           // 乗 ends in the byte of a backslash, which stays part of it.
                                           NameCase{"TrailByteBackslash", "乗:", "乗_"}, NameCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExportNeedsNameTest, AskedForPositionFilesAndNoName) {
  EXPECT_TRUE(ExportNeedsName(""));
  EXPECT_TRUE(ExportNeedsName(Gbk("上次阅读。。")));
  EXPECT_TRUE(ExportNeedsName(Gbk("保存的定位文件。。")));
  EXPECT_FALSE(ExportNeedsName(Gbk("书")));
}

class ExportBookTest : public ::testing::Test {
 protected:
  TempDir dir;
  Settings settings = ExportSettings();
  const Site& site = *SiteByCode(1);
  MemoryContext ctx{site, settings, GbkPathText(dir.path()) + "\\"};
};

// A name with forbidden characters gives its folder with "_" in their place.
TEST_F(ExportBookTest, ANameWithForbiddenCharactersGivesAUsableFolder) {
  ExportRequest request;
  request.bookName = Gbk("a:b?");
  request.chapters = {{Gbk("章")}, {"http://pages.test/ch/0.html"}};
  ctx.pages["http://pages.test/ch/0.html"] = DuowanPage("x");
  const ExportResult result = ExportBook(ctx, site, request);
  ASSERT_EQ(result.end, ExportEnd::Finished);
  EXPECT_EQ(result.folder, ctx.appDir() + "download\\" + site.name + "\\a_b_\\");
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "download" / GbkToUtf8(site.name) / "a_b_" / "0.htm"));
}

// A name too long for a folder name (100 Chinese characters: 300 bytes in
// UTF-8) is cut at a character with a hash of the whole name, so the book can
// be exported at all; two such names that differ only at their ends stay apart.
TEST_F(ExportBookTest, AVeryLongNameStillGivesItsFolder) {
  std::string longName;
  for (int i = 0; i < 99; ++i) longName += "长";
  ExportRequest request;
  request.bookName = Gbk(longName + "甲");
  request.chapters = {{Gbk("章")}, {"http://pages.test/ch/0.html"}};
  ctx.pages["http://pages.test/ch/0.html"] = DuowanPage("x");
  const ExportResult result = ExportBook(ctx, site, request);
  ASSERT_EQ(result.end, ExportEnd::Finished) << result.error;
  const std::string folder = GbkToUtf8(ExportFolderName(request.bookName));
  EXPECT_LE(folder.size(), 180u);
  EXPECT_EQ(folder.rfind("长长长", 0), 0u);
  EXPECT_NE(folder, GbkToUtf8(ExportFolderName(Gbk(longName + "乙"))));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "download" / GbkToUtf8(site.name) / folder / "0.htm"));
}

// A folder that cannot be made fails the export before anything is fetched.
TEST_F(ExportBookTest, AFolderThatCannotBeMadeFails) {
  WriteFile(dir.path() / "download", "a file where the folder goes");
  ExportRequest request;
  request.bookName = Gbk("书");
  request.chapters = {{Gbk("章")}, {"http://pages.test/ch/0.html"}};
  const ExportResult result = ExportBook(ctx, site, request);
  EXPECT_EQ(result.end, ExportEnd::Failed);
  EXPECT_FALSE(result.error.empty());
  EXPECT_TRUE(ctx.fetched.empty());
}

// Three links to a row, each full row followed by an empty one; a short last
// row is left open before the table's end.
TEST(ExportIndexTest, ThreeLinksToARow) {
  const ListPair chapters{{"A", "B", "C", "D"}, {"a", "b", "c", "d"}};
  EXPECT_EQ(ExportIndexText(chapters, 0, "<F>"),
            "<htm><body><table align=center>\r\n"
            "<tr><td align=Center><a href=\"0.htm\">A</a></td>\r\n"
            "<td align=center><a href=\"1.htm\">B</a></td>\r\n"
            "<td align=Center><a href=\"2.htm\">C</a></td></tr><tr></tr>\r\n"
            "<tr><td align=Center><a href=\"3.htm\">D</a></td>\r\n"
            "</table><hr><F></body></htm>\r\n");
  EXPECT_EQ(SplitAtCrLf(ExportIndexText(chapters, 1, "")).at(1), "<tr><td align=Center><a href=\"1.htm\">B</a></td>");
}

// ---- the requests made ahead ----

ExportRequest OneChapter(const std::string& url) {
  ExportRequest request;
  request.chapters = {{Gbk("章")}, {url}};
  return request;
}

// The look-ahead makes the chapter's declared request and nothing else; the
// caller cuts the bytes that came with the site's cutter, and gets what a
// fetch of its own would have given, without a second request. A failed
// request ahead is the chapter that did not arrive.
struct AheadCase {
  const char* name;
  int site;
  std::string page;  // as the site sends it
};
void PrintTo(const AheadCase& c, std::ostream* os) { *os << c.name; }
class ExportAheadTest : public ::testing::TestWithParam<AheadCase> {};

TEST_P(ExportAheadTest, TheCallerCutsTheBytesFetchedAhead) {
  const AheadCase& c = GetParam();
  TempDir dir;
  const Site& site = *SiteByCode(c.site);
  Settings settings = ExportSettings();
  settings.cacheChapters = "off";
  MemoryContext ctx{site, settings, GbkPathText(dir.path()) + "\\"};
  const std::string url = "http://pages.test/ch/0.html";
  ctx.pages[url] = c.page;
  FetchGate gate;
  const ExportRequest request = OneChapter(url);

  const ExportChapter direct = FetchExportChapter(ctx, site, request, 0);
  ctx.fetched.clear();
  FetchedAhead ahead = FetchExportPageAhead(ctx, gate, site, request, 0);
  ASSERT_TRUE(ahead.fetched);
  EXPECT_EQ(ahead.url, url);
  EXPECT_EQ(ctx.fetched, std::vector<std::string>{url});
  const ExportChapter taken = TakeExportChapter(ctx, site, request, 0, std::move(ahead));
  EXPECT_EQ(ctx.fetched.size(), 1u);  // cut from the bytes, not fetched again
  EXPECT_EQ(taken.url, direct.url);
  EXPECT_EQ(taken.cut.kind, direct.cut.kind);
  EXPECT_EQ(taken.cut.text, direct.cut.text);

  const ExportRequest gone = OneChapter("http://pages.test/gone.html");
  const ExportChapter failedDirect = FetchExportChapter(ctx, site, gone, 0);
  ctx.fetched.clear();
  const ExportChapter failed = TakeExportChapter(ctx, site, gone, 0, FetchExportPageAhead(ctx, gate, site, gone, 0));
  EXPECT_EQ(ctx.fetched.size(), 1u);
  EXPECT_EQ(failed.cut.kind, failedDirect.cut.kind);
  EXPECT_EQ(failed.cut.text, failedDirect.cut.text);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, ExportAheadTest,
    ::testing::Values(AheadCase{"Duowan", 1, kPad + std::string(shapes::duowan::kChapterText) + "<h1>t</h1>é¡µé¢</div>"},
                      AheadCase{"Yanqing", 3, Gbk(kPad + "é¡µé¢\nä¸ä¸è¡")},
                      AheadCase{"Feiku", 4, Gbk(kPad + std::string(shapes::feiku::kChapterText) + "é¡µé¢</div>")}),
    [](const auto& info) { return std::string(info.param.name); });

// The stop is the one of the moment the request ahead ended: a page whose
// request was made before the stop is still written, unless it makes a
// request of its own afterwards.
TEST(ExportAheadStopTest, APageFetchedBeforeTheStopIsStillComposed) {
  TempDir dir;
  const Site& site = *SiteByCode(4);
  MemoryContext ctx{site, ExportSettings(), GbkPathText(dir.path()) + "\\"};
  const std::string url = "http://pages.test/ch/0.html";
  ctx.pages[url] = Gbk(kPad + std::string(shapes::feiku::kChapterText) + "x</div>");
  FetchGate gate;
  const ExportRequest request = OneChapter(url);
  FetchedAhead ahead = FetchExportPageAhead(ctx, gate, site, request, 0);
  ASSERT_FALSE(ahead.stopped);
  ctx.stopped = true;  // the window closed after the request
  const ExportChapter chapter = TakeExportChapter(ctx, site, request, 0, std::move(ahead));
  EXPECT_TRUE(chapter.requested);
  EXPECT_FALSE(chapter.stopped);
  ExportPictures pictures;
  const ExportPage page = BuildExportPage(ctx, site, request, 0, ctx.appDir(), "<B>", pictures, chapter);
  EXPECT_FALSE(page.stopped);
  EXPECT_NE(page.page.find("x"), std::string::npos);
}

// A chapter the cache holds is not requested ahead: it is read from the cache
// and cut there instead. Asked to refresh, it is requested.
TEST(AheadContextTest, LeavesCachedChaptersToTheCacheUnlessRefreshing) {
  TempDir dir;
  const Site& site = *SiteByCode(4);
  Settings settings = ExportSettings();
  settings.cacheChapters = "on";
  MemoryContext ctx{site, settings, GbkPathText(dir.path()) + "\\"};
  const std::string url = "http://pages.test/ch/0.html";
  ctx.pages[url] = kPad + "x";
  ExportRequest request = OneChapter(url);
  request.bookAddress = "book/7";
  const std::string cache = ChapterCacheFile(ChapterCacheFolder(ctx.appDir(), site, request.bookAddress), url);
  EnsureFolder(cache.substr(0, cache.rfind('\\') + 1));
  ASSERT_TRUE(WriteFileAtomic(RealPath(cache), EncodeCacheEntry(url, ctx.pages[url])));
  FetchGate gate;
  const FetchedAhead cached = FetchExportPageAhead(ctx, gate, site, request, 0);
  EXPECT_FALSE(cached.fetched);
  ASSERT_TRUE(cached.chapter);  // fetched from the cache and cut there
  EXPECT_EQ(cached.chapter->url, url);
  EXPECT_TRUE(ctx.fetched.empty());
  request.refresh = true;
  EXPECT_TRUE(FetchExportPageAhead(ctx, gate, site, request, 0).fetched);
  EXPECT_EQ(ctx.fetched, std::vector<std::string>{url});
}

}  // namespace
}  // namespace qb
