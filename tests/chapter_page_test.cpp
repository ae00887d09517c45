// The reader's chapter pages: each site's page routine and its cutters on the
// pages of tests/fixtures/pages_cut/<site>/, the composition around the text,
// the failure texts, the paragraph spacing and the word filter on Chinese
// text, the addresses chapters are fetched from, and the page file. The pages
// are served by a context that reads the fixture files: the core library alone.
#include "harvest/chapter_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/appearance.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/duowan.h"
#include "harvest/feiku.h"
#include "harvest/harvest.h"
#include "harvest/shapes/feiku_shape.h"
#include "harvest/shapes/yuedu_shape.h"
#include "harvest/site_driver.h"
#include "harvest/yanqing.h"
#include "harvest/yuedu.h"
#include "support/test_files.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

constexpr std::string_view kOrigin = "http://pages.test/";

// A harvest context whose pages are the fixture files: "http://pages.test/X"
// is tests/fixtures/pages_cut/X (X + "index.html" for a folder). It records what was fetched and every bar call,
// and can be stopped during a fetch.
class PageContext final : public HarvestContext {
 public:
  PageContext(const Site& site, const Settings& settings, std::string appDir)
      : site_(site), settings_(settings), appDir_(std::move(appDir)) {}

  void FetchPage(const std::string& url, std::string& page) override {
    const std::optional<std::string> bytes = Fetch(url);
    if (!bytes) throw FetchError("no such page: " + url);
    if (!bytes->empty()) page = site_.driver->sendsUtf8 ? DecodeUtf8Page(*bytes) : *bytes;
  }
  void FetchRaw(const std::string& url, std::string& body) override {
    const std::optional<std::string> bytes = Fetch(url);
    if (!bytes) throw FetchError("no such page: " + url);
    if (!bytes->empty()) body = *bytes;
  }
  bool SaveUrlToFile(const std::string& url, const std::string& gbkFile) override {
    RemoveFile(gbkFile);
    const std::optional<std::string> bytes = Fetch(url);
    return bytes && WriteFileAtomic(RealPath(gbkFile), *bytes);
  }
  void SetBarMax(int max) override { calls.push_back("max " + std::to_string(max)); }
  void SetBarPosition(int position) override { calls.push_back("position " + std::to_string(position)); }
  void StepBar(int by) override { calls.push_back("step " + std::to_string(by)); }
  bool Stopped() const override { return stopped; }
  const Settings& settings() const override { return settings_; }
  const std::string& appDir() const override { return appDir_; }

  std::vector<std::string> fetched;
  std::vector<std::string> calls;
  bool stopDuringFetch = false;
  bool stopped = false;

 private:
  std::optional<std::string> Fetch(const std::string& url) {
    fetched.push_back(url);
    if (stopDuringFetch) {
      stopped = true;
      return std::nullopt;
    }
    if (url.compare(0, kOrigin.size(), kOrigin) != 0) return std::nullopt;
    std::string path = url.substr(kOrigin.size());
    if (path.empty() || path.back() == '/') path += "index.html";
    return ReadFileBytes(fs::path(QB_PAGES_CUT_FIXTURES) / path);
  }

  const Site& site_;
  const Settings& settings_;
  std::string appDir_;
};

Settings PageSettings() {
  Settings s = DefaultSettings();
  s.site1Base = std::string(kOrigin) + "duowan";
  s.site2Base = std::string(kOrigin) + "yuedu";
  s.site3Base = std::string(kOrigin) + "yanqing";
  s.site4Base = std::string(kOrigin) + "feiku";
  s.site3ForumHost = "bbs.example.cn";
  // The fixtures' chapters are a few lines on tiny pages, which the bad-chapter
  // length check would take for block pages (it has tests of its own).
  s.chapterMinChars = "0";
  return s;
}

// The reader's defaults, or a page styled through the menu commands: colours,
// size and face, left-aligned, two extra breaks, and the filter on.
Appearance Styled(const Settings& s, bool styled) {
  Appearance a = DefaultAppearance(s);
  if (!styled) return a;
  SetColor(a, 1, ColorValue(0xFF, 0xFF, 0xEE));
  SetColor(a, 0, ColorValue(0x11, 0x22, 0x33));
  SetFontSize(a, 4);
  SetFontFace(a, Gbk("宋体"));
  SetAlignment(a, 0);
  SetSpacing(a, 2);
  SetFilterWord(a, Gbk("某站发布"));
  return a;
}

const std::string kBanner = Gbk("<i>公告</i><br>");

enum class FileAfter { Page, Previous, Absent };

struct PageCase {
  const char* name;
  int site;
  const char* bookAddress;
  const char* address;  // as the contents page gave it
  int index;            // its entry; the entries before it are other chapters
  const char* title;
  bool styled;
  const char* fetched;  // the address fetched
  ChapterPageEnd end;
  bool failureText;
  const char* page;  // the composed page (UTF-8)
  FileAfter file;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class ChapterPageTest : public ::testing::TestWithParam<PageCase> {
 protected:
  Settings settings = PageSettings();
  TempDir dir;
};

// The page is composed from the site's page, written byte for byte to
// tmp/tmp.htm, and the bar moves through the steps to 100; a page that
// cannot be shown leaves the file and the bar alone.
TEST_P(ChapterPageTest, BuildsThePageOfTheEntry) {
  const PageCase& c = GetParam();
  const Site& site = *SiteByCode(c.site);
  const fs::path file = dir.path() / "tmp" / "tmp.htm";
  WriteFile(file, "previous");
  PageContext ctx(site, settings, dir.gbk());

  ChapterPageRequest request;
  for (int i = 0; i < c.index; ++i) {
    request.chapters.names.push_back(Gbk("前一章"));
    request.chapters.addresses.push_back("other.html");
  }
  request.chapters.names.push_back(Gbk(c.title));
  request.chapters.addresses.push_back(c.address);
  request.index = c.index;
  request.bookAddress = c.bookAddress;
  request.bookName = Gbk("书名");
  request.appearance = Styled(settings, c.styled);
  request.banner = kBanner;

  const ChapterPageResult result = BuildChapterPage(ctx, site, request);
  EXPECT_EQ(result.end, c.end);
  EXPECT_EQ(result.failureText, c.failureText);
  EXPECT_EQ(GbkToUtf8(result.page), c.page);
  EXPECT_EQ(result.file, dir.gbk() + "tmp\\tmp.htm");
  EXPECT_EQ(ctx.fetched, std::vector<std::string>{c.fetched});
  switch (c.file) {
    case FileAfter::Page:
      EXPECT_EQ(ReadFile(file), result.page);
      EXPECT_EQ(ctx.calls,
                (std::vector<std::string>{"step 30", "step 10", "step 10", "step 10", "step 10", "position 100"}));
      break;
    case FileAfter::Previous:
      EXPECT_EQ(ReadFile(file), "previous");
      EXPECT_TRUE(ctx.calls.empty());
      break;
    case FileAfter::Absent:
      EXPECT_FALSE(fs::exists(file));
      EXPECT_TRUE(ctx.calls.empty());
      break;
  }
}

// The styled pieces as they stand in the pages below.
#define STYLED_BODY "<body bgcolor=#FFFFEE><font color=#112233 Size=4 face=宋体>"
#define STYLED_BREAK "<br><font color=#112233 Size=4 face=宋体>"
#define STYLED_HEAD STYLED_BODY "<table><td width=800>" STYLED_BREAK
#define PLAIN_HEAD "<body><center><table><td width=800><br>"
#define TAIL "</td></table><hr><i>公告</i><br></font>"

INSTANTIATE_TEST_SUITE_P(
    Sites, ChapterPageTest,
    ::testing::Values(
        // 多玩: the relative link resolved against the contents page; the text
        // after the heading, pictures kept, filtered, with the title and the
        // spacing over the whole head (the break after the column too).
        PageCase{"DuowanChapter", 1, "book/77/", "1001.html", 0, "第一章 重生", true,
                 "http://pages.test/duowan/book/77/1001.html", ChapterPageEnd::Written, false,
                 "<htm><base target=_Blank>" STYLED_BODY "<table><td width=800><br><br><br>"
                 "<font color=#112233 Size=4 face=宋体><h1>第一章 重生</h1>\r\n"
                 "　　山风吹过竹林。<br /><br><br>\r\n"
                 "　　他推开木门，屋里一盏灯。<br><br><br>\r\n"
                 "<img src='http://pages.test/duowan/pics/1.png'><br/><br><br>\r\n"
                 "　　本章由完。" TAIL "<body></htm>",
                 FileAfter::Page},
        // 多玩 with two malformed UTF-8 sequences in the text (a stray byte and
        // a character that breaks off): the text is shown, each one marked "?".
        PageCase{"DuowanChapterWithMalformedUtf8", 1, "book/77/", "1003.html", 0, "第三章 残字", false,
                 "http://pages.test/duowan/book/77/1003.html", ChapterPageEnd::Written, false,
                 "<htm><base target=_Blank><body><center><table><td width=800><br><br><h1>第三章 残字</h1>\r\n"
                 "　　山风?吹过竹林。<br /><br>\r\n"
                 "　　他推开木门?，屋里一盏灯。" TAIL "<body></htm>",
                 FileAfter::Page},
        // 小说阅读网: a site-relative link taken from the site's root; the text
        // after the advertisement frame, filtered, spaced alone, no title.
        PageCase{"YueduChapter", 2, "4321", "/novel/4321/1.html", 1, "第一章 入宫", true,
                 "http://pages.test/yuedu/novel/4321/1.html", ChapterPageEnd::Written, false,
                 "<htm><base target=_Blank>" STYLED_HEAD "\r\n"
                 "　　宫墙很高。<br><br><br>\r\n"
                 "　　柳絮飞。<br><br><br>" TAIL "<body></htm>",
                 FileAfter::Page},
        // 小说阅读网, the book's own entry: only the notice, never filtered.
        PageCase{"YueduBookEntryIsTheNotice", 2, "4321", "http://pages.test/yuedu/partlist/4321/", 0, "宫墙柳", true,
                 "http://pages.test/yuedu/partlist/4321/", ChapterPageEnd::Written, false,
                 "<htm><base target=_Blank>" STYLED_HEAD "本书公告：<br><br><br>某站发布请勿相信。" TAIL "<body></htm>",
                 FileAfter::Page},
        // 言情小说吧: downloaded into tmp.htm (bare LF read back as CR LF), cut up
        // to the forum's link, filtered; the composed page replaces the download.
        PageCase{"YanqingChapter", 3, "555", "http://pages.test/yanqing/love/555/1.html", 1, "第一章 春雨", true,
                 "http://pages.test/yanqing/love/555/1.html", ChapterPageEnd::Written, false,
                 "<base target=_Blank>" STYLED_HEAD "<h2>第一章 春雨</h2></td></tr>\r\n"
                 "<tr><td>　　春雨落在窗台。<br><br><br>\r\n"
                 "　　她合上书，。</td></tr></table>\r\n"
                 "<div>欢迎到" TAIL,
                 FileAfter::Page},
        // 言情小说吧, the book's own entry: the introduction without its tags.
        PageCase{"YanqingBookEntryIsTheIntroduction", 3, "555", "http://pages.test/yanqing/love/555/index.html", 0,
                 "春天", false, "http://pages.test/yanqing/love/555/index.html", ChapterPageEnd::Written, false,
                 "<base target=_Blank>" PLAIN_HEAD "一个春天的故事。\r\n第二行。" TAIL, FileAfter::Page},
        // 飞库 in blocks: a site-relative picture made absolute, a block without
        // a picture and one that names the site's host kept as they are; the
        // title and the text spaced together.
        PageCase{"FeikuBlocks", 4, "wuxia/9", "http://pages.test/feiku/wuxia/9/3.shtm", 2, "第三章 插图", true,
                 "http://pages.test/feiku/wuxia/9/3.shtm", ChapterPageEnd::Written, false,
                 "<base target=_Blank>" STYLED_HEAD "<h1>第三章 插图</h1>"
                 "<img src=\"http://pages.test/feiku/pic/9_3_1.png\" border=\"0\"><br><br><br>　　第一段。"
                 "　　第二段，。<br><br><br>"
                 "<img src=\"http://pages.test/feiku/pic/9_3_2.png\">" TAIL,
                 FileAfter::Page},
        // 飞库 in one piece, with the defaults: one extra break, no filter.
        PageCase{"FeikuBookText", 4, "wuxia/9", "http://pages.test/feiku/wuxia/9/1.shtm", 0, "第一章 山门", false,
                 "http://pages.test/feiku/wuxia/9/1.shtm", ChapterPageEnd::Written, false,
                 "<base target=_Blank>" PLAIN_HEAD
                 "<h1>第一章 山门</h1>　　山门前的石阶。<br /><br>\r\n　　某站发布" TAIL,
                 FileAfter::Page}),
    [](const auto& info) { return std::string(info.param.name); });

// What a page shows when its chapter cannot be had.
INSTANTIATE_TEST_SUITE_P(
    Failures, ChapterPageTest,
    ::testing::Values(
        PageCase{"DuowanWithoutTheTextMarker", 1, "book/77/", "1002.html", 1, "第二章 归来", false,
                 "http://pages.test/duowan/book/77/1002.html", ChapterPageEnd::Written, true,
                 "<htm><base target=_Blank><body><center><table><td width=800><br><br><h1>第二章 归来</h1>"
                 "连接失败，请尝试刷新或重新运行程序" TAIL "<body></htm>",
                 FileAfter::Page},
        PageCase{"DuowanFetchFailed", 1, "book/77/", "9999.html", 0, "第九章", false,
                 "http://pages.test/duowan/book/77/9999.html", ChapterPageEnd::Written, true,
                 "<htm><base target=_Blank><body><center><table><td width=800><br><br><h1>第九章</h1>"
                 "连接失败，请尝试刷新或重新运行程序" TAIL "<body></htm>",
                 FileAfter::Page},
        PageCase{"YueduFetchFailed", 2, "4321", "/novel/4321/9.html", 1, "第九章", false,
                 "http://pages.test/yuedu/novel/4321/9.html", ChapterPageEnd::Written, true,
                 "<htm><base target=_Blank>" PLAIN_HEAD "连接超时。。。请稍候访问" TAIL "<body></htm>",
                 FileAfter::Page},
        // The whole page, spaced but neither cut nor filtered.
        PageCase{"YueduPageSpeakingOfATimeOut", 2, "4321", "/novel/4321/2.html", 2, "第二章", true,
                 "http://pages.test/yuedu/novel/4321/2.html", ChapterPageEnd::Written, true,
                 "<htm><base target=_Blank>" STYLED_HEAD
                 "<html><body>服务器超时，请稍后再来。<br><br><br>某站发布</body></html>\r\n" TAIL "<body></htm>",
                 FileAfter::Page},
        PageCase{"YanqingDownloadFailed", 3, "555", "http://pages.test/yanqing/love/555/9.html", 1, "第九章", false,
                 "http://pages.test/yanqing/love/555/9.html", ChapterPageEnd::Blank, false, "", FileAfter::Absent},
        PageCase{"FeikuFetchFailed", 4, "wuxia/9", "http://pages.test/feiku/wuxia/9/9.shtm", 0, "第九章", false,
                 "http://pages.test/feiku/wuxia/9/9.shtm", ChapterPageEnd::Blank, false, "", FileAfter::Previous},
        PageCase{"FeikuBlockMarkerOnlyInTheFirstHundredBytes", 4, "wuxia/9", "http://pages.test/feiku/wuxia/9/4.shtm",
                 0, "第四章", false, "http://pages.test/feiku/wuxia/9/4.shtm", ChapterPageEnd::Written, true,
                 "<base target=_Blank>" PLAIN_HEAD "<h1>第四章</h1>解码失败，请与软件作者联系" TAIL, FileAfter::Page},
        PageCase{"FeikuBlockWithoutItsEnd", 4, "wuxia/9", "http://pages.test/feiku/wuxia/9/5.shtm", 0, "第五章", false,
                 "http://pages.test/feiku/wuxia/9/5.shtm", ChapterPageEnd::Written, true,
                 "<base target=_Blank>" PLAIN_HEAD "<h1>第五章</h1>解码失败，请与软件作者联系" TAIL, FileAfter::Page}),
    [](const auto& info) { return std::string(info.param.name); });

class ChapterPageFileTest : public ::testing::Test {
 protected:
  ChapterPageRequest Request(std::string address, std::string bookAddress) {
    ChapterPageRequest r;
    r.chapters = {{Gbk("第一章 重生")}, {std::move(address)}};
    r.index = 0;
    r.bookAddress = std::move(bookAddress);
    r.appearance = DefaultAppearance(settings);
    r.banner = kBanner;
    return r;
  }
  Settings settings = PageSettings();
  TempDir dir;
  const Site& duowan = *SiteByCode(1);
};

TEST_F(ChapterPageFileTest, TheFolderIsMadeWhenMissing) {
  PageContext ctx(duowan, settings, dir.gbk());
  const ChapterPageResult result = BuildChapterPage(ctx, duowan, Request("1001.html", "book/77/"));
  ASSERT_EQ(result.end, ChapterPageEnd::Written);
  EXPECT_EQ(ReadFile(dir.path() / "tmp" / "tmp.htm"), result.page);
}

// A page file that cannot be replaced is reported; the page is composed all the same.
TEST_F(ChapterPageFileTest, AFileThatCannotBeWrittenIsReported) {
  fs::create_directories(dir.path() / "tmp" / "tmp.htm");
  PageContext ctx(duowan, settings, dir.gbk());
  const ChapterPageResult result = BuildChapterPage(ctx, duowan, Request("1001.html", "book/77/"));
  EXPECT_EQ(result.end, ChapterPageEnd::WriteFailed);
  EXPECT_EQ(result.file, dir.gbk() + "tmp\\tmp.htm");
  EXPECT_NE(GbkToUtf8(result.page).find("山风吹过竹林"), std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir.path() / "tmp" / "tmp.htm"));
}

// A worker stopped during the fetch writes nothing and moves no bar.
TEST_F(ChapterPageFileTest, AStopDuringTheFetchWritesNothing) {
  for (const int code : {1, 2, 3, 4}) {
    SCOPED_TRACE(code);
    const Site& site = *SiteByCode(code);
    WriteFile(dir.path() / "tmp" / "tmp.htm", "previous");
    PageContext ctx(site, settings, dir.gbk());
    ctx.stopDuringFetch = true;
    const ChapterPageResult result = BuildChapterPage(ctx, site, Request(std::string(kOrigin) + "x.html", "b"));
    EXPECT_EQ(result.end, ChapterPageEnd::Stopped);
    EXPECT_TRUE(ctx.calls.empty());
    // The previous page, or none where the site downloads into the file.
    const std::string after = ReadFile(dir.path() / "tmp" / "tmp.htm");
    EXPECT_TRUE(after == "previous" || after.empty()) << after;
  }
}

TEST_F(ChapterPageFileTest, AStoppedWorkerFetchesNothing) {
  PageContext ctx(duowan, settings, dir.gbk());
  ctx.stopped = true;
  EXPECT_EQ(BuildChapterPage(ctx, duowan, Request("1001.html", "book/77/")).end, ChapterPageEnd::Stopped);
  EXPECT_TRUE(ctx.fetched.empty());
}

TEST_F(ChapterPageFileTest, AnEntryOutsideTheListShowsABlankPage) {
  PageContext ctx(duowan, settings, dir.gbk());
  for (const int index : {-1, 1}) {
    ChapterPageRequest request = Request("1001.html", "book/77/");
    request.index = index;
    EXPECT_EQ(BuildChapterPage(ctx, duowan, request).end, ChapterPageEnd::Blank);
  }
  EXPECT_TRUE(ctx.fetched.empty());
}

// ---- the addresses chapters are fetched from ----

struct AddressCase {
  const char* name;
  const char* address;
  const char* resolved;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class ResolveAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ResolveAddressTest, AgainstTheContentsPage) {
  const AddressCase& c = GetParam();
  EXPECT_EQ(ResolveChapterAddress("http://h.test/site", "http://h.test/site/book/77/index.html?x=1#top", c.address),
            c.resolved);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ResolveAddressTest,
    ::testing::Values(AddressCase{"Absolute", "http://other.test/a/1.html", "http://other.test/a/1.html"},
                      AddressCase{"OtherScheme", "HTTPS://other.test/1.html", "HTTPS://other.test/1.html"},
                      AddressCase{"SchemeRelative", "//cdn.test/1.html", "http://cdn.test/1.html"},
                      AddressCase{"FromTheSiteRoot", "/novel/1.html", "http://h.test/site/novel/1.html"},
                      AddressCase{"InTheContentsFolder", "1001.html", "http://h.test/site/book/77/1001.html"},
                      AddressCase{"InASubfolder", "vip/2.html", "http://h.test/site/book/77/vip/2.html"},
                      AddressCase{"AColonAfterASlashIsNoScheme", "a/b:c.html", "http://h.test/site/book/77/a/b:c.html"},
                      AddressCase{"AQuery", "?page=2", "http://h.test/site/book/77/index.html?page=2"},
                      AddressCase{"AFragment", "#end", "http://h.test/site/book/77/index.html?x=1#end"},
                      AddressCase{"Empty", "", "http://h.test/site/book/77/index.html?x=1#top"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveAddress, AContentsPageWithoutAPath) {
  EXPECT_EQ(ResolveChapterAddress("http://h.test", "http://h.test", "1.html"), "http://h.test/1.html");
  EXPECT_EQ(ResolveChapterAddress("http://h.test", "http://h.test/", "1.html"), "http://h.test/1.html");
}

// ---- paragraph spacing ----

struct SpacingCase {
  const char* name;
  int spacing;
  const char* text;  // UTF-8
  const char* spaced;
};

void PrintTo(const SpacingCase& c, std::ostream* os) { *os << c.name; }

class SpaceParagraphsTest : public ::testing::TestWithParam<SpacingCase> {};

TEST_P(SpaceParagraphsTest, AddsBreaksAfterBreakTags) {
  const SpacingCase& c = GetParam();
  std::string text = Gbk(c.text);
  SpaceParagraphs(text, c.spacing);
  EXPECT_EQ(text, Gbk(c.spaced));
}

INSTANTIATE_TEST_SUITE_P(
    Spacing, SpaceParagraphsTest,
    ::testing::Values(
        SpacingCase{"NoneForZero", 0, "a<br>b", "a<br>b"}, SpacingCase{"OneForOne", 1, "a<br>b", "a<br><br>b"},
        SpacingCase{"TwoForTwo", 2, "a<br>b", "a<br><br><br>b"},
        SpacingCase{"ThreeForThree", 3, "a<br>b", "a<br><br><br><br>b"},
        SpacingCase{"OneWhenNoneIsChecked", -1, "a<br>b", "a<br><br>b"},
        SpacingCase{"EveryBreakForm", 1, "a<br/>b<br />c</br>d< b r >", "a<br/><br>b<br /><br>c</br><br>d< b r ><br>"},
        SpacingCase{"RepeatedLetters", 1, "<bbrr>>x", "<bbrr>><br>x"},
        SpacingCase{"AfterTheLastCloseOfARun", 1, "<br> >x", "<br> ><br>x"},
        SpacingCase{"NotUpperCaseOrBold", 1, "<BR>x<b>y<bold>z<r>", "<BR>x<b>y<bold>z<r>"},
        SpacingCase{"NotATagWithAttributes", 1, "<br Size=3>x", "<br Size=3>x"},
        SpacingCase{"UnclosedAtTheEnd", 1, "x<br", "x<br"}, SpacingCase{"AnOpeningAtTheLastByte", 1, "x<", "x<"},
        SpacingCase{"ChineseAroundTheTags", 2, "第一段<br>第二段<br/>", "第一段<br><br><br>第二段<br/><br><br>"},
        SpacingCase{"ChineseAfterTheOpening", 1, "<啊br>中<文>", "<啊br>中<文>"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the word filter ----

struct FilterCase {
  const char* name;
  std::string text;    // GBK
  std::string phrase;  // GBK
  std::string filtered;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class RemoveWordTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(RemoveWordTest, DeletesThePhraseCharacterWise) {
  const FilterCase& c = GetParam();
  std::string text = c.text;
  RemoveWord(text, c.phrase);
  EXPECT_EQ(text, c.filtered);
}

INSTANTIATE_TEST_SUITE_P(
    Filter, RemoveWordTest,
    ::testing::Values(FilterCase{"FormedByADeletion", "xaabby", "ab", "xy"},
                      FilterCase{"Overlapping", "aaa", "aa", "a"},
                      FilterCase{"Chinese", Gbk("山风某站发布吹过"), Gbk("某站发布"), Gbk("山风吹过")},
                      FilterCase{"ChineseFormedByADeletion", Gbk("某站某站发布发布。"), Gbk("某站发布"), Gbk("。")},
                      // "啊中" is B0A1 D6D0: its middle bytes A1D6 are "≈", which is not in the text.
                      FilterCase{"NotAcrossTwoCharacters", Gbk("啊中"), Gbk("≈"), Gbk("啊中")},
                      FilterCase{"NotAcrossTwoCharactersEither", Gbk("中啊中"), Gbk("邪"), Gbk("中啊中")},
                      FilterCase{"AnAsciiPhraseInChinese", Gbk("第ab一ab章"), "ab", Gbk("第一章")},
                      FilterCase{"EmptyPhrase", Gbk("不变"), "", Gbk("不变")}, FilterCase{"EmptyText", "", "ab", ""},
                      // Nothing to delete: the bytes stay, also one that is no GBK character.
                      FilterCase{"AbsentPhraseKeepsTheBytes", "x\xFFy", "zz", "x\xFFy"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the composition ----

// Without a text colour the size and face stand in the body and break tags,
// where no extra break follows them.
TEST(ComposeChapterPage, SizeAndFaceWithoutAColourStayAttributes) {
  Appearance a;
  SetFontSize(a, 3);
  SetFontFace(a, "Arial");
  EXPECT_EQ(BodyTag(a), "<body Size=3 face=Arial>");
  EXPECT_EQ(BreakTag(a), "<br Size=3 face=Arial>");
  const ChapterPageShape wholePage{.inHtm = true, .titled = true, .spacingCoversHead = true};
  EXPECT_EQ(ComposeChapterPage(wholePage, a, "T", "x<br>y", "B"),
            "<htm><base target=_Blank><body Size=3 face=Arial><center><table><td width=800>"
            "<br Size=3 face=Arial><h1>T</h1>x<br><br>y</td></table><hr>B</font><body></htm>");
}

// A text colour closes the body tag and opens a font tag: the break after the
// column then gains the extra break where the spacing covers the head.
TEST(ComposeChapterPage, TheHeadIsSpacedOnlyWhereTheShapeSaysSo) {
  Appearance a;
  SetColor(a, 0, ColorValue(0xFF, 0, 0));
  const std::string head = "<base target=_Blank><body><font color=#FF0000><center><table><td width=800><br>";
  EXPECT_EQ(ComposeChapterPage({.spacingCoversHead = true}, a, "T", "x", "B"),
            head + "<br><font color=#FF0000>x</td></table><hr>B</font>");
  EXPECT_EQ(ComposeChapterPage({}, a, "T", "x", "B"), head + "<font color=#FF0000>x</td></table><hr>B</font>");
  EXPECT_EQ(ComposeChapterPage({.titled = true}, a, "T<br>", "x", "B"),
            head + "<font color=#FF0000><h1>T<br><br></h1>x</td></table><hr>B</font>");
}

// ---- the cutters on their own ----

TEST(FeikuChapterCut, ABlockThatCutsNothingNewEndsTheBlocks) {
  // The block has no centre division, so its cut ends at the first "</div>"
  // of the page, a stray one between offset 100 and the block. The next block
  // found from there is the same block again, whose cut ends where the last one did.
  const std::string page = std::string(105, ' ') + "</div>" + std::string(shapes::feiku::kPictureBlock) + ">no centre";
  const ChapterText text = CutFeikuChapterPage(page, "http://f.test");
  EXPECT_EQ(text.kind, ChapterText::Kind::Failure);
  EXPECT_EQ(text.text, DecodeFailedText());
  // The same with the stray "</div>" at offset 100 exactly.
  const std::string exact = std::string(100, ' ') + "</div>" + std::string(shapes::feiku::kPictureBlock) + ">x";
  EXPECT_EQ(CutFeikuChapterPage(exact, "http://f.test").kind, ChapterText::Kind::Failure);
}

TEST(FeikuChapterCut, TheHostOfTheBase) {
  EXPECT_EQ(FeikuHost("http://www.f.test"), "www.f.test");
  EXPECT_EQ(FeikuHost("http://127.0.0.1:47613/feiku"), "127.0.0.1:47613");
  EXPECT_EQ(FeikuHost("f.test/x"), "f.test");
}

TEST(YueduChapterCut, ATimeOutAnywhereGivesThePageWhole) {
  const std::string page =
      Gbk("超时") + std::string(200, ' ') + std::string(shapes::yuedu::kChapterText) + "text</div>";
  for (const bool book : {false, true}) {
    const ChapterText text = CutYueduChapterPage(page, book);
    EXPECT_EQ(text.kind, ChapterText::Kind::Failure);
    EXPECT_EQ(text.text, page);
    EXPECT_FALSE(text.filtered);
  }
}

// ---- the drivers ----

struct DriverCase {
  const char* name;
  int code;
  bool inHtm, titled, spacingCoversHead;
  const char* book;      // a book's address as the catalogue stores it
  const char* contents;  // its contents page
};

void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

class ChapterDriverTest : public ::testing::TestWithParam<DriverCase> {};

TEST_P(ChapterDriverTest, HasItsPageRoutineAndShape) {
  const DriverCase& c = GetParam();
  const SiteDriver& d = *SiteByCode(c.code)->driver;
  ASSERT_NE(d.chapterText, nullptr);
  ASSERT_NE(d.chapterListUrl, nullptr);
  EXPECT_EQ(d.chapterListUrl(PageSettings(), c.book), c.contents);
  EXPECT_EQ(d.chapterPage.inHtm, c.inHtm);
  EXPECT_EQ(d.chapterPage.titled, c.titled);
  EXPECT_EQ(d.chapterPage.spacingCoversHead, c.spacingCoversHead);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, ChapterDriverTest,
    ::testing::Values(
        DriverCase{"Duowan", 1, true, true, true, "book/77/", "http://pages.test/duowan/book/77/index.html"},
        DriverCase{"Yuedu", 2, true, false, false, "4321", "http://pages.test/yuedu/partlist/4321/"},
        DriverCase{"Yanqing", 3, false, false, false, "555", "http://pages.test/yanqing/love/555/index.html"},
        DriverCase{"Feiku", 4, false, true, false, "wuxia/9", "http://pages.test/feiku/wuxia/9/List.shtm"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb
