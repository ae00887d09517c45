// HarvestChapterList and HarvestCategories against site
// pages served from tests/fixtures/chapters/<site>/ by the loopback server,
// through a HarvestContext over one HTTP client that records the bar.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/catalogue_files.h"
#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/categories.h"
#include "harvest/chapters.h"
#include "harvest/harvest.h"
#include "harvest/scan.h"
#include "harvest/shapes/duowan_shape.h"
#include "harvest/shapes/feiku_shape.h"
#include "harvest/shapes/yanqing_shape.h"
#include "harvest/shapes/yuedu_shape.h"
#include "net/fetch.h"
#include "net/http_client.h"
#include "support/loopback_server.h"
#include "support/test_files.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::ClosedPort;
using test::FilesBelow;
using test::LoopbackServer;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Opens the same files the loopback server sends, so a test can compute expected bar values from
// the page itself. The path starts at the site's folder, as in "duowan/book/77/index.html",
// without the "/site1" prefix of the URL.
fs::path Fixture(std::string_view relative) { return fs::path(QB_CHAPTER_FIXTURES) / std::string(relative); }

// Starts from the chapter list options and changes just the two timeouts, so the failure tests
// give up after two seconds.
HttpOptions Short() {
  HttpOptions options = HttpOptions::ChapterList();
  options.readTimeoutMs = 2000;
  options.connectTimeoutMs = 2000;
  return options;
}

// A harvest context over one HTTP client. It records every bar call, and can
// be stopped before the harvest, during a fetch or after some bar steps.
class RecordingContext final : public HarvestContext {
 public:
  // The client and settings are held by reference and the site by pointer, so all three must
  // outlive the context. The fixture relies on this to switch the site addresses between harvests.
  RecordingContext(HttpClient& client, const Site* site, const Settings& settings, std::string appDir)
      : client_(client), site_(site), settings_(settings), appDir_(std::move(appDir)) {}

  // With stopDuringFetch the flag is raised before the throw, so by the time the harvest handles
  // the FetchError, Stopped() already answers true. That is what tells an aborted fetch from a
  // failed one, which throws with the flag still down.
  void FetchPage(const std::string& url, std::string& page) override {
    ++fetches;
    if (stopDuringFetch) {
      stopped = true;
      throw FetchError("stopped");
    }
    FetchSitePage(client_, url, site_, page);
  }
  void FetchRaw(const std::string& url, std::string& body) override {
    ++fetches;
    client_.Get(url, body);
  }
  // Counted apart from fetches, so a test can tell which route a site's page took. The qb:: is
  // needed because this member hides the free function of the same name. stopDuringFetch has no
  // effect on this route.
  bool SaveUrlToFile(const std::string& url, const std::string& gbkFile) override {
    ++downloads;
    return qb::SaveUrlToFile(client_, url, gbkFile);
  }

  void SetBarMax(int max) override {
    barMax = max;
    calls.push_back("max " + std::to_string(max));
  }
  void SetBarPosition(int position) override {
    barPosition = position;
    calls.push_back("position " + std::to_string(position));
  }
  // steps counts calls, not distance: StepBar(30) adds 30 to the position but 1 to steps. The step
  // that reaches stopAfterSteps is still recorded before the stop takes hold. With -1 the
  // comparison cannot match, as steps counts up from 0.
  void StepBar(int by) override {
    barPosition += by;
    calls.push_back("step " + std::to_string(by));
    if (++steps == stopAfterSteps) stopped = true;
  }
  bool Stopped() const override { return stopped; }
  const Settings& settings() const override { return settings_; }
  const std::string& appDir() const override { return appDir_; }

  // Starts at a value other than the -1 expected after an empty Duowan page, so that test can tell
  // a maximum that was set from one left untouched.
  int barMax = 100;
  int barPosition = 0;
  int steps = 0;
  int fetches = 0;
  int downloads = 0;
  std::vector<std::string> calls;
  int stopAfterSteps = -1;  // the step that stops the worker; -1 never
  bool stopDuringFetch = false;
  bool stopped = false;

 private:
  HttpClient& client_;
  const Site* site_;
  const Settings& settings_;
  std::string appDir_;
};

// Expected titles are written in UTF-8 here, while the harvest delivers GBK bytes; without the
// conversion the comparisons would fail on Chinese text.
Lines GbkLines(const std::vector<std::string>& utf8) {
  Lines lines;
  for (const auto& line : utf8) lines.push_back(Gbk(line));
  return lines;
}

class HarvestTest : public ::testing::Test {
 protected:
  HarvestTest() { PointSitesAt(server); }

  void PointSitesAt(const LoopbackServer& s) {
    settings.site1Base = s.Url("/site1");
    settings.site2Base = s.Url("/site2");
    settings.site3Base = s.Url("/site3");
    settings.site4Base = s.Url("/site4");
  }
  // Gives all four sites one base, so whichever site is harvested next meets the same failure.
  void PointSitesAt(const std::string& base) {
    settings.site1Base = settings.site2Base = settings.site3Base = settings.site4Base = base;
  }

  // Replaces the previous context, so the counters, recorded calls and stop flags start afresh. A
  // reference from an earlier call dangles afterwards.
  RecordingContext& Context(int siteCode) {
    context_ = std::make_unique<RecordingContext>(client, SiteByCode(siteCode), settings, dir.gbk());
    return *context_;
  }

  // Makes a new context on each call, so a stop flag set on an earlier one is lost; tests that
  // need one call Context() and HarvestChapterList themselves. chapters is not cleared here, which
  // lets tests see what the harvest does with old entries.
  ChapterListEnd Harvest(int mode, std::string_view address, std::string_view name = "书名") {
    return HarvestChapterList(Context(mode), *SiteByCode(mode), Gbk(address), Gbk(name), chapters);
  }
  // The context of the latest Harvest() or Context() call; there is none before the first.
  RecordingContext& ctx() { return *context_; }

  LoopbackServer server{{{"/site1", "chapters/duowan"},
                         {"/site2", "chapters/yuedu"},
                         {"/site3", "chapters/yanqing"},
                         {"/site4", "chapters/feiku"}}};
  ClosedPort closed;
  TempDir dir;
  Settings settings;
  HttpClient client{Short()};
  ListPair chapters;

 private:
  // Declared last and so destroyed first, before the client and settings it refers to.
  std::unique_ptr<RecordingContext> context_;
};

// ---- Chapter lists ----

class ChapterHarvestTest : public HarvestTest {};

TEST_F(ChapterHarvestTest, DuowanFromTheDecodedPage) {
  EXPECT_EQ(Harvest(1, "book/77/"), ChapterListEnd::Finished);
  EXPECT_EQ(chapters.names, GbkLines({"第一章重生", "第二章 少年", "第三章归来"}));
  EXPECT_EQ(chapters.addresses, (Lines{"1001.html", "1002.html", "1003.html"}));
  EXPECT_EQ(server.Targets(), std::vector<std::string>{"/site1/book/77/index.html"});
  // The bar: up to the end marker of the decoded page, standing on the last "<li>".
  const std::string page = DecodeUtf8Page(ReadFile(Fixture("duowan/book/77/index.html")));
  // The search starts at offset 100, so a marker in the first hundred bytes is not taken.
  const int list = FindFrom(shapes::duowan::kContentsList, page, 100);
  EXPECT_EQ(ctx().barMax, FindFrom(shapes::duowan::kContentsEnd, page, 0));
  // Going back 20 bytes from the last address lands before the "<li>" that opens its entry. A
  // search from the address itself would miss that tag, since it stands in front of the link.
  EXPECT_EQ(ctx().barPosition, FindFrom("<li>", page, FindFrom("1003.html", page, list) - 20));
  EXPECT_EQ(ctx().calls.front(), "max " + std::to_string(ctx().barMax));
}

TEST_F(ChapterHarvestTest, DuowanFailedFetchGivesAnEmptyList) {
  // Two kinds of failure: a server that answers with an error status, and a port where no
  // connection can be made. Duowan turns both into an empty list that still ends as Finished.
  for (const std::string& base : {server.Url("/status/500"), closed.Url("/site1")}) {
    SCOPED_TRACE(base);
    PointSitesAt(base);
    // Old entries are put back on each pass, so the empty lists below show that the harvest
    // cleared them even though its fetch failed.
    chapters = {{"old"}, {"old"}};
    EXPECT_EQ(Harvest(1, "book/77/"), ChapterListEnd::Finished);
    EXPECT_TRUE(chapters.names.empty());
    EXPECT_TRUE(chapters.addresses.empty());
    // The empty page has no end marker: the maximum is -1.
    EXPECT_EQ(ctx().barMax, -1);
    EXPECT_EQ(ctx().barPosition, 0);
  }
}

TEST_F(ChapterHarvestTest, DuowanMissingPageGivesAnEmptyList) {
  EXPECT_EQ(Harvest(1, "nosuch/1/"), ChapterListEnd::Finished);
  EXPECT_TRUE(chapters.names.empty());
}

TEST_F(ChapterHarvestTest, YueduFirstEntryIsTheBookAndLinksPastTheEndMarkerCount) {
  EXPECT_EQ(Harvest(2, "4321", "宫墙柳"), ChapterListEnd::Finished);
  const std::string contents = server.Url("/site2/partlist/4321/");
  // The last link has no title but is kept with an empty name, so the titles stay in step with the
  // addresses. The book's own entry is absolute, while the chapter links stay relative to the
  // site, as the page gave them.
  EXPECT_EQ(chapters.names, GbkLines({"宫墙柳", "第一章 入宫", "第二章 初见", "番外 春日", ""}));
  EXPECT_EQ(chapters.addresses, (Lines{contents, "/chapter/4321/1.html", "/chapter/4321/2.html", "/chapter/4321/3.html",
                                       "/chapter/4321/4.html"}));
  // Read as raw bytes, not decoded as for Duowan: this page is searched in GBK, so the Chinese end
  // marker is converted before the search.
  const std::string page = ReadFile(Fixture("yuedu/partlist/4321/index.html"));
  const int mulu = FindFrom(shapes::yuedu::kContentsList, page, 100);
  // The bar counts from the list marker, not from the start of the page. With the list at 500 and
  // the end marker at 1500, the maximum is 1500 + 1 - 500 = 1001.
  EXPECT_EQ(ctx().barMax, FindFrom(Gbk(shapes::yuedu::kContentsEnd), page, 100) + 1 - mulu);
  EXPECT_EQ(ctx().barPosition, FindFrom("\"", page, FindFrom("/chapter/4321/4.html", page, 0)) - mulu);
}

TEST_F(ChapterHarvestTest, YueduFailedFetchEscapesWithTheFirstEntry) {
  for (const std::string& base : {server.Url("/status/500"), closed.Url("/site2")}) {
    SCOPED_TRACE(base);
    PointSitesAt(base);
    // The book's own entry is appended before the fetch and so survives the exception. The bar is
    // first touched after the fetch, hence no calls.
    EXPECT_THROW(Harvest(2, "4321", "宫墙柳"), FetchError);
    EXPECT_EQ(chapters.names, GbkLines({"宫墙柳"}));
    EXPECT_EQ(chapters.addresses, Lines{base + "/partlist/4321/"});
    EXPECT_TRUE(ctx().calls.empty());
  }
}

TEST_F(ChapterHarvestTest, YanqingThroughTheScratchFile) {
  const fs::path scratch = dir.path() / "tmp" / "tmp.htm";
  // The folder must be missing at first, so the harvest is shown to create it.
  ASSERT_FALSE(fs::exists(dir.path() / "tmp"));
  EXPECT_EQ(Harvest(3, "5678", "将军府的嫡女"), ChapterListEnd::Finished);
  const std::string contents = server.Url("/site3/love/5678/index.html");
  // The link inside the comment is skipped, the one after it in the same
  // comment is taken; the one after the last comment is not.
  EXPECT_EQ(chapters.names, GbkLines({"将军府的嫡女", "第一章雨夜", "第二章书生", "第三章重逢", "第四章别离"}));
  const std::string base = server.Url("/site3");
  EXPECT_EQ(chapters.addresses, (Lines{contents, base + "/love/5678/1.html", base + "/love/5678/2.html",
                                       base + "/love/5678/3.html", base + "/love/5678/4.html"}));
  EXPECT_EQ(ctx().downloads, 1);
  EXPECT_EQ(ctx().fetches, 0);
  // The page stays in tmp\tmp.htm, as it came; it is cut with CR LF breaks.
  const std::string file = ReadFile(Fixture("yanqing/love/5678/index.html"));
  // The fixture has to have bare LF breaks, or the conversion below would prove nothing. Each
  // break gains one byte, so a marker after 40 line breaks lies 40 bytes further on in the
  // converted page than in the file, and the bar must follow the converted offsets.
  ASSERT_EQ(file.find('\r'), std::string::npos) << "the fixture has LF breaks";
  EXPECT_EQ(ReadFile(scratch), file);
  const std::string page = WithCrLfBreaks(file);
  EXPECT_EQ(ctx().barMax, FindFrom("</body>", page, 0));
  EXPECT_EQ(ctx().barPosition, ctx().barMax);
  // Entry 0 is the maximum. The bar stands at 0 then, so the first step equals the heading's
  // offset in the page.
  EXPECT_EQ(ctx().calls.at(1), "step " + std::to_string(FindFrom(Gbk(shapes::yanqing::kIntroHeading), page, 100)));
}

TEST_F(ChapterHarvestTest, YanqingFailedDownloadKeepsOnlyTheFirstEntry) {
  // A file left from before must not stand in for the page.
  WriteFile(dir.path() / "tmp" / "tmp.htm", ReadFile(Fixture("yanqing/love/5678/index.html")));
  // The first base is reachable but has no book 0000. The old file is written once, before the
  // loop, so this first pass shows that it is removed; the later passes show that a failed
  // download leaves no file behind.
  for (const std::string& base : {server.Url("/site3"), server.Url("/status/500"), closed.Url("/site3")}) {
    SCOPED_TRACE(base);
    PointSitesAt(base);
    EXPECT_EQ(Harvest(3, "0000", "无"), ChapterListEnd::DownloadFailed);
    EXPECT_EQ(chapters.names, GbkLines({"无"}));
    EXPECT_EQ(chapters.addresses, Lines{base + "/love/0000/index.html"});
    EXPECT_TRUE(ctx().calls.empty());
    EXPECT_FALSE(fs::exists(dir.path() / "tmp" / "tmp.htm"));
  }
}

TEST_F(ChapterHarvestTest, FeikuUpToTheLastEndMarker) {
  EXPECT_EQ(Harvest(4, "books/9876"), ChapterListEnd::Finished);
  const std::string base = server.Url("/site4/books/9876/");
  EXPECT_EQ(chapters.names, GbkLines({"第一章 降临", "第二章 逃亡", "第三章 求生"}));
  EXPECT_EQ(chapters.addresses, (Lines{base + "1.shtm", base + "2.shtm", base + "3.shtm"}));
  const std::string page = ReadFile(Fixture("feiku/books/9876/List.shtm"));
  const int list = FindFrom(shapes::feiku::kContentsList, page, 100);
  // Searches backwards, because the page may hold several end markers and the list runs to the
  // last one.
  const int lastEnd = static_cast<int>(page.rfind(shapes::feiku::kContentsEnd));
  // Measured from the list marker: with the list at 300 and the last end marker at 900, the
  // maximum is 900 + 22 - 300 = 622.
  EXPECT_EQ(ctx().barMax, lastEnd + 22 - list);
  EXPECT_EQ(ctx().barPosition, ctx().barMax);
}

TEST_F(ChapterHarvestTest, FeikuFailedFetchEscapes) {
  for (const std::string& base : {server.Url("/status/500"), closed.Url("/site4")}) {
    SCOPED_TRACE(base);
    PointSitesAt(base);
    EXPECT_THROW(Harvest(4, "books/9876"), FetchError);
    // Feiku adds no entry for the book itself, so unlike Yuedu nothing is left after the failure.
    EXPECT_TRUE(chapters.names.empty());
    EXPECT_TRUE(ctx().calls.empty());
  }
  PointSitesAt(server);
  // With a working server, a missing page raises the same error, where Duowan would end as
  // Finished with an empty list.
  EXPECT_THROW(Harvest(4, "books/0000"), FetchError);
}

// Every list harvested stays a pair: as many titles as addresses.
TEST_F(ChapterHarvestTest, ListsStayInStep) {
  for (const auto& [mode, address] :
       std::vector<std::pair<int, const char*>>{{1, "book/77/"}, {2, "4321"}, {3, "5678"}, {4, "books/9876"}}) {
    SCOPED_TRACE(mode);
    Harvest(mode, address);
    EXPECT_EQ(chapters.names.size(), chapters.addresses.size());
    // For sites 2 and 3 the book's own entry counts towards the three.
    EXPECT_GE(chapters.names.size(), 3u);
  }
}

TEST_F(ChapterHarvestTest, StoppedBeforeTheStartChangesNothing) {
  for (const int mode : {1, 2, 3, 4}) {
    SCOPED_TRACE(mode);
    // The stop is checked before the lists are emptied, so the old entries must still be there
    // afterwards.
    chapters = {{"keep"}, {"keep"}};
    RecordingContext& c = Context(mode);
    c.stopped = true;
    EXPECT_EQ(HarvestChapterList(c, *SiteByCode(mode), "5678", "x", chapters), ChapterListEnd::Nothing);
    EXPECT_EQ(chapters.names, Lines{"keep"});
    EXPECT_TRUE(c.calls.empty());
  }
  EXPECT_TRUE(server.Targets().empty());
}

// A stop that aborts the fetch is not an error of the harvest.
TEST_F(ChapterHarvestTest, StoppedDuringTheFetchEndsQuietly) {
  // Site 3 is left out because it downloads through SaveUrlToFile, which does not act on
  // stopDuringFetch.
  for (const int mode : {1, 2, 4}) {
    SCOPED_TRACE(mode);
    RecordingContext& c = Context(mode);
    c.stopDuringFetch = true;
    EXPECT_EQ(HarvestChapterList(c, *SiteByCode(mode), "4321", Gbk("书"), chapters), ChapterListEnd::Nothing);
    EXPECT_TRUE(c.calls.empty());
    // chapters carries over between passes: site 2 leaves its book entry, which site 4 must clear
    // even though its own fetch is aborted.
    EXPECT_EQ(chapters.names.size(), mode == 2 ? 1u : 0u);
  }
}

TEST_F(ChapterHarvestTest, StoppedBetweenEntriesKeepsWhatWasAppended) {
  RecordingContext& c = Context(4);
  // An entry is appended before its step, so a stop at the second step leaves two complete pairs.
  c.stopAfterSteps = 2;
  EXPECT_EQ(HarvestChapterList(c, *SiteByCode(4), "books/9876", "x", chapters), ChapterListEnd::Nothing);
  EXPECT_EQ(chapters.names, GbkLines({"第一章 降临", "第二章 逃亡"}));
  EXPECT_EQ(chapters.addresses.size(), 2u);
  EXPECT_EQ(c.steps, 2);  // nothing moved after the stop

  // This destroys the context behind c, so c must not be used from here on.
  RecordingContext& y = Context(3);
  // This step comes before any chapter is read, which is why only the book's own entry remains.
  y.stopAfterSteps = 1;  // the step to the heading
  EXPECT_EQ(HarvestChapterList(y, *SiteByCode(3), "5678", Gbk("书"), chapters), ChapterListEnd::Nothing);
  EXPECT_EQ(chapters.names, GbkLines({"书"}));
  EXPECT_EQ(y.steps, 1);
}

TEST_F(ChapterHarvestTest, EachModeEmptiesTheListsFirst) {
  chapters = {{"old", "old"}, {"old", "old"}};
  Harvest(4, "books/9876");
  EXPECT_EQ(chapters.names.front(), Gbk("第一章 降临"));
  chapters = {{"old"}, {"old"}};
  Harvest(2, "4321", "宫墙柳");
  EXPECT_EQ(chapters.names.front(), Gbk("宫墙柳"));
}

// ---- Categories ----

class CategoryHarvestTest : public HarvestTest {
 protected:
  bool HarvestSite(int code) { return HarvestCategories(Context(code), *SiteByCode(code), categories); }
  ListPair categories;
};

TEST_F(CategoryHarvestTest, DuowanAllFirstThenThePage) {
  EXPECT_TRUE(HarvestSite(1));
  // The first entry does not come from the page: it is added beforehand, and its address is also
  // the page that is fetched for the others.
  EXPECT_EQ(categories.names, GbkLines({"所有分类", "玄幻奇幻", "武侠仙侠", "都市言情"}));
  const std::string finish = server.Url("/site1/include/finish/");
  EXPECT_EQ(categories.addresses, (Lines{finish + "all_1.html", finish + "xuanhuan_1.html", finish + "wuxia_1.html",
                                         finish + "dushi_1.html"}));
  EXPECT_EQ(server.Targets(), std::vector<std::string>{"/site1/include/finish/all_1.html"});
}

TEST_F(CategoryHarvestTest, DuowanFailedFetchLeavesAllCategories) {
  for (const std::string& base : {server.Url("/status/500"), closed.Url("/site1")}) {
    SCOPED_TRACE(base);
    PointSitesAt(base);
    categories = {};
    // A false result does not mean an empty list here: the entry for all categories stays usable
    // without the page.
    EXPECT_FALSE(HarvestSite(1));
    EXPECT_EQ(categories.names, GbkLines({"所有分类"}));
    EXPECT_EQ(categories.addresses, Lines{base + "/include/finish/all_1.html"});
  }
}

TEST_F(CategoryHarvestTest, YueduEleven) {
  EXPECT_TRUE(HarvestSite(2));
  EXPECT_EQ(categories.names,
            GbkLines({"玄幻", "奇幻", "武侠", "仙侠", "都市", "言情", "历史", "军事", "游戏", "科幻", "全部作品"}));
  // Must stop the test on a mismatch, because front() and back() on an empty list are undefined.
  ASSERT_EQ(categories.addresses.size(), 11u);
  EXPECT_EQ(categories.addresses.front(), server.Url("/site2/ch/all/1.html"));
  EXPECT_EQ(categories.addresses.back(), server.Url("/site2/ch/all/all.html"));
}

TEST_F(CategoryHarvestTest, FeikuThreeGroups) {
  EXPECT_TRUE(HarvestSite(4));
  // Each name carries its group in front, so the three groups fit in one flat list. The addresses
  // are bare codes, not URLs.
  EXPECT_EQ(categories.names, GbkLines({"网络原创-玄幻", "网络原创-武侠", "网络原创-都市", "经典文学-名著",
                                        "经典文学-散文", "生活科教-科普", "生活科教-养生", "生活科教-教育"}));
  EXPECT_EQ(categories.addresses, (Lines{"12", "13", "14", "21", "22", "31", "32", "33"}));
}

TEST_F(CategoryHarvestTest, FailedFetchLeavesNothing) {
  for (const int code : {2, 4}) {
    for (const std::string& base : {server.Url("/status/500"), closed.Url("/site")}) {
      SCOPED_TRACE(base);
      PointSitesAt(base);
      categories = {};
      EXPECT_FALSE(HarvestSite(code));
      EXPECT_TRUE(categories.names.empty());
      EXPECT_TRUE(categories.addresses.empty());
    }
  }
}

TEST_F(CategoryHarvestTest, YanqingHasNoCategoryPage) {
  // Returns false without sending any request, so here false does not point to a failed fetch.
  EXPECT_FALSE(HarvestSite(3));
  EXPECT_TRUE(categories.names.empty());
  EXPECT_TRUE(server.Targets().empty());
}

// The harvest writes no file; the window's common ending writes both.
TEST_F(CategoryHarvestTest, WritesNothingAndTheCommonEndingWritesBoth) {
  ASSERT_TRUE(HarvestSite(4));
  // Has to come before the folder and files are made below, or it would no longer show that the
  // harvest itself wrote nothing.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  const Site& feiku = *SiteByCode(4);
  ASSERT_TRUE(EnsureFolder(SiteFolder(dir.gbk(), feiku)));
  ASSERT_TRUE(SaveCategoryFiles(dir.gbk(), feiku, categories));
  // One address per line in GBK order of the list, each ended by CR LF, the last one included.
  EXPECT_EQ(ReadFile(dir.path() / "飞库" / "fenlei.ml.list"), "12\r\n13\r\n14\r\n21\r\n22\r\n31\r\n32\r\n33\r\n");
  const auto loaded = LoadCategoryFiles(dir.gbk(), feiku);
  // Stops the test before loaded is dereferenced without a value.
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->names, categories.names);
}

}  // namespace
}  // namespace qb
