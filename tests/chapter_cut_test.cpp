// The chapter-list cutters of the four sites, the title cleaning of
// 言情小说吧 and the addresses of the contents pages, on small hand-written pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "harvest/chapters.h"
#include "harvest/duowan.h"
#include "harvest/feiku.h"
#include "harvest/scan.h"
#include "harvest/yanqing.h"
#include "harvest/yuedu.h"
#include "support/page_shapes.h"

namespace qb {
namespace {

// The cutters search from offset 100 on; "@PAD@" in a page stands for a page
// head longer than that, so a marker written after it counts.
constexpr std::string_view kPad = "@PAD@";
// The head is 131 bytes of plain ASCII, so its length is the same in UTF-8 and in GBK. Keep it
// free of the markers the cutters look for, such as "<li>", "mulu" or "·", or rows would match
// inside the padding.
const std::string kHead =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
    "<title>contents</title></head><body class=\"page\">\r\n";

// The GBK page for a UTF-8 row text, the sites' markers put in (WithShapes).
std::string Page(std::string_view utf8) {
  std::string text = test::WithShapes(std::string(utf8));
  for (size_t at; (at = text.find(kPad)) != std::string::npos;) text.replace(at, kPad.size(), kHead);
  return Gbk(text);
}

// Guards the padding itself. With a head of 100 bytes or fewer, markers written right after
// "@PAD@" could fall into the skipped part, and rows would fail for a reason that has nothing to
// do with the cutters.
TEST(ChapterCutTest, PageHeadReachesPastTheFirstHundredBytes) { ASSERT_GT(kHead.size(), 100u); }

// The titles stay in GBK and in page order, and an empty title stays as an empty line, which the
// 小说阅读网 rows rely on.
Lines Titles(const ChapterListCut& cut) {
  Lines titles;
  for (const auto& entry : cut.entries) titles.push_back(entry.title);
  return titles;
}

Lines Addresses(const ChapterListCut& cut) {
  Lines addresses;
  for (const auto& entry : cut.entries) addresses.push_back(entry.address);
  return addresses;
}

// Expected texts are written in UTF-8 and turned to GBK here, because the cutters leave their
// results in the page's encoding. ASCII addresses come through unchanged.
Lines GbkLines(const std::vector<std::string>& utf8) {
  Lines lines;
  for (const auto& line : utf8) lines.push_back(Gbk(line));
  return lines;
}

// Where the bar stands once the whole cut has been played back from 0.
int FinalPosition(const ChapterListCut& cut) {
  // The steps are relative moves, so their sum is the end position. Moves made after the last kept
  // entry, for example by one that failed, must sit in that entry's barAfter or in lastStep to be
  // counted here.
  int position = cut.firstStep;
  for (const auto& entry : cut.entries) position += entry.barBefore + entry.barAfter;
  return position + cut.lastStep;
}

// The offset of the n-th (from 1) occurrence of a UTF-8 marker in a GBK page.
int NthOffset(const std::string& page, std::string_view utf8Marker, int n, int from = 0) {
  const std::string marker = Gbk(test::WithShapes(std::string(utf8Marker)));
  int at = from - 1;
  for (int i = 0; i < n; ++i) at = FindFrom(marker, page, at + 1);
  return at;
}

// One row of a chapter table. The titles and addresses belong together by index, and an empty pair
// of lists means that the cutter must return no entries. The bar steps are not part of a row; the
// separate Bar tests check them.
struct ChapterCase {
  const char* name;
  const char* page;                    // UTF-8, see Page()
  std::vector<std::string> titles;     // UTF-8
  std::vector<std::string> addresses;  // UTF-8
};

// GoogleTest finds this overload by the argument's namespace and prints the row's name in a
// failure message instead of a dump of the struct's bytes.
void PrintTo(const ChapterCase& c, std::ostream* os) { *os << c.name; }

// GoogleTest makes this the suffix of the test's name, so row names must be unique within a table
// and hold only letters, digits and underscores.
std::string RowName(const ::testing::TestParamInfo<ChapterCase>& info) { return info.param.name; }

// ---- Mode 1, 多玩 ----

class DuowanChaptersTest : public ::testing::TestWithParam<ChapterCase> {};

// This cutter is given no site address, so the expected addresses are the bare "1001.html" as
// written in the link.
TEST_P(DuowanChaptersTest, Cuts) {
  const ChapterListCut cut = CutDuowanChapters(Page(GetParam().page));
  EXPECT_EQ(Titles(cut), GbkLines(GetParam().titles));
  EXPECT_EQ(Addresses(cut), GbkLines(GetParam().addresses));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DuowanChaptersTest,
    ::testing::Values(
        ChapterCase{"ListItemsUpToTheEndMarker",
                    "<ul><li><a href=\"/\">首页</a></li></ul>@PAD@@duowan.kContentsList@ class=\"l\"><ul>"
                    "<li><a href=\"1001.html\">第一章</a></li><li><a href=\"1002.html\">第二章</a></li></ul></div>"
                    "@duowan.kContentsEnd@<ul><li><a href=\"about.html\">关于</a></li></ul>",
                    {"第一章", "第二章"},
                    {"1001.html", "1002.html"}},
        // StripNbsp: every "&nbsp;" goes, so the words join; blanks at both ends go.
        ChapterCase{"TitlesStripNbsp",
                    "@PAD@@duowan.kContentsList@><li><a href=\"1.html\">第一章&nbsp;重生</a>"
                    "<li><a href=\"2.html\">  第二章 少年 \r\n</a><li><a href=\"3.html\">&nbsp;第三&nbsp;&nbsp;章</a>"
                    "@duowan.kContentsEnd@",
                    {"第一章重生", "第二章 少年", "第三章"},
                    {"1.html", "2.html", "3.html"}},
        ChapterCase{"NoEndMarker", "@PAD@@duowan.kContentsList@><li><a href=\"1.html\">第一章</a></li>", {}, {}},
        ChapterCase{"EndMarkerBeforeTheList",
                    "@PAD@@duowan.kContentsEnd@@duowan.kContentsList@><li><a href=\"1.html\">第一章</a></li>",
                    {},
                    {}},
        // An entry that cannot be cut whole ends the list and is not added.
        ChapterCase{"EntryWithoutLinkEnd",
                    "@PAD@@duowan.kContentsList@><li><a href=\"1.html\">第一章</a><li><a href=\"2.html\">第二章"
                    "@duowan.kContentsEnd@",
                    {"第一章"},
                    {"1.html"}},
        ChapterCase{"EntryWithoutLink",
                    "@PAD@@duowan.kContentsList@><li><a href=\"1.html\">第一章</a><li>空@duowan.kContentsEnd@",
                    {"第一章"},
                    {"1.html"}},
        // Without its opening marker the page has no list: the scan does not
        // go back to the page start for the site's own links.
        ChapterCase{"NoListMarkerGivesNothing",
                    "<li><a href=\"0.html\">首页</a>@PAD@<li><a href=\"1.html\">第一章</a>@duowan.kContentsEnd@",
                    {},
                    {}},
        ChapterCase{"EmptyPage", "", {}, {}}),
    RowName);

TEST(DuowanChaptersBarTest, MaximumIsTheEndMarkerAndThePositionFollowsEachEntry) {
  const std::string page = Page(
      "@PAD@@duowan.kContentsList@><ul><li><a href=\"1.html\">一</a></li><li><a href=\"2.html\">二</a></li>"
      "<li><a href=\"3.html\">三</a></li></ul>@duowan.kContentsEnd@<li><a href=\"4.html\">四</a>");
  const ChapterListCut cut = CutDuowanChapters(page);
  ASSERT_EQ(cut.entries.size(), 3u);
  EXPECT_TRUE(cut.moveBar);
  EXPECT_EQ(cut.barMax, NthOffset(page, "@duowan.kContentsEnd@", 1));
  EXPECT_EQ(cut.firstStep, 0);
  EXPECT_EQ(cut.entries[0].barBefore, NthOffset(page, "<li>", 1));
  EXPECT_EQ(cut.entries[1].barBefore, NthOffset(page, "<li>", 2) - NthOffset(page, "<li>", 1));
  EXPECT_EQ(FinalPosition(cut), NthOffset(page, "<li>", 3));
}

TEST(DuowanChaptersBarTest, AnEntryThatFailsHasMovedTheBar) {
  const std::string page =
      Page("@PAD@@duowan.kContentsList@><li><a href=\"1.html\">一</a><li><a href=\"2.html\">二@duowan.kContentsEnd@");
  const ChapterListCut cut = CutDuowanChapters(page);
  ASSERT_EQ(cut.entries.size(), 1u);
  EXPECT_EQ(FinalPosition(cut), NthOffset(page, "<li>", 2));
}

TEST(DuowanChaptersBarTest, NoEndMarkerGivesMaximumMinusOne) {
  const ChapterListCut cut = CutDuowanChapters(Page("@PAD@@duowan.kContentsList@><li><a href=\"1.html\">一</a>"));
  EXPECT_TRUE(cut.entries.empty());
  EXPECT_EQ(cut.barMax, -1);
  EXPECT_EQ(FinalPosition(cut), 0);
}

// The page as it arrives, cut in one walk, against the cut of the decoded
// page: the same entries (each made one line, as the harvest makes them),
// the same bar, for pages whose characters change length when decoded.
struct Utf8Case {
  const char* name;
  std::string page;  // UTF-8 bytes as served; "@PAD@" as above
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

std::string Utf8Page(std::string page) {
  for (size_t at; (at = page.find(kPad)) != std::string::npos;) page.replace(at, kPad.size(), kHead);
  return page;
}

class DuowanChaptersUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(DuowanChaptersUtf8Test, CutsAsTheDecodedPageIsCut) {
  const std::string page = Utf8Page(GetParam().page);
  const std::string decoded = DecodeUtf8Page(page);
  ChapterListCut expected = CutDuowanChapters(decoded);
  const LeanChapterListCut cut = CutDuowanChaptersUtf8(page);
  EXPECT_EQ(cut.undecodable, decoded.empty() && !page.empty());
  EXPECT_EQ(cut.barMax, expected.barMax);
  EXPECT_EQ(cut.firstStep, expected.firstStep);
  EXPECT_EQ(cut.lastStep, expected.lastStep);
  ASSERT_EQ(cut.entries.size(), expected.entries.size());
  ASSERT_EQ(cut.steps.size(), expected.entries.size());
  for (size_t i = 0; i < expected.entries.size(); ++i) {
    ChapterListCut::Entry& entry = expected.entries[i];
    MakeOneLine(entry.title);
    MakeOneLine(entry.address);
    EXPECT_EQ(cut.entries.title(i), entry.title) << i;
    EXPECT_EQ(cut.entries.address(i), entry.address) << i;
    EXPECT_EQ(cut.steps[i], entry.barBefore + entry.barAfter) << i;
  }
}

std::string LongList(int n) {
  std::string page = "@PAD@<div id=\"textlist\"><ul>\n";
  for (int i = 1; i <= n; ++i)
    page +=
        "<li><a href=\"/book/1/" + std::to_string(i) + ".html\">第" + std::to_string(i) + "章 山河·旧梦 😀</a></li>\n";
  return page + "</ul></div><!-- end textlist --></body></html>";
}

// Forty Chinese characters: 120 bytes in UTF-8, 80 decoded.
const std::string kWideHead = "<html><head><title>" + [] {
  std::string t;
  for (int i = 0; i < 40; ++i) t += "目";
  return t;
}() + "</title></head>";

INSTANTIATE_TEST_SUITE_P(
    Pages, DuowanChaptersUtf8Test,
    ::testing::Values(
        Utf8Case{"PlainList",
                 "@PAD@<div id=\"textlist\"><ul><li><a href=\"1001.html\">第一章</a></li>"
                 "<li><a href=\"1002.html\">第二章</a></li></ul></div><!-- end textlist -->"
                 "<ul><li><a href=\"about.html\">关于</a></li></ul>"},
        Utf8Case{
            "TitlesStripNbspAndBreaks",
            "@PAD@<div id=\"textlist\"><li><a href=\"1.html\">第一章&nbsp;重生</a>"
            "<li><a href=\"2.html\">  第二章 少年 \r\n</a><li><a href=\"3.html\">&nbsp;第三&nbsp;&nbsp;章</a>"
            "<li><a href=\"4\r\n.html\">第四\r\n章</a><li><a href=\"5.html\">&nb&nbsp;sp;五</a><!-- end textlist -->"},
        // Characters whose decoded length differs: two-byte ones that stay two
        // bytes, a euro sign that becomes one, an emoji that becomes "?".
        Utf8Case{"CharactersOfEveryLength",
                 "@PAD@<p>前言·序€😀</p><div id=\"textlist\"><li><a href=\"卷一/1.html\">第一章·€😀</a>说明😀😀"
                 "<li><a href=\"2.html\">第二章 é</a><!-- end textlist -->"},
        // The list marker at byte 120 of the page but at 80 of the decoded page,
        // before the place the search starts.
        Utf8Case{"ListMarkerBeforeOffset100OfTheDecodedPage",
                 kWideHead + "<div id=\"textlist\"><li><a href=\"1.html\">一</a><!-- end textlist -->"},
        Utf8Case{"ListMarkerJustAfterOffset100OfTheDecodedPage",
                 kWideHead + std::string(20, ' ') +
                     "<div id=\"textlist\"><li><a href=\"1.html\">一</a><!-- end textlist -->"},
        Utf8Case{"EndMarkerBeforeTheList",
                 "@PAD@目录<!-- end textlist --><div id=\"textlist\"><li><a href=\"1.html\">第一章</a></li>"},
        Utf8Case{"NoListButAnEndMarker", "@PAD@目录😀<li><a href=\"1.html\">一</a><!-- end textlist -->"},
        Utf8Case{"NoEndMarker", "@PAD@<div id=\"textlist\"><li><a href=\"1.html\">第一章</a></li>"},
        Utf8Case{"EntryWithoutLinkEnd",
                 "@PAD@<div id=\"textlist\"><li><a href=\"1.html\">第一章</a><li><a href=\"2.html\">第二章"
                 "<!-- end textlist -->"},
        Utf8Case{"FirstEntryWithoutLink",
                 "@PAD@<div id=\"textlist\"><li>空<li><a href=\"1.html\">一</a><!-- end textlist -->"},
        // The last entry's title runs past the end marker.
        Utf8Case{"TitlePastTheEndMarker",
                 "@PAD@<div id=\"textlist\"><li><a href=\"1.html\">一</a><li><a href=\"2.html\">二<!-- end textlist -->"
                 "尾声</a>"},
        Utf8Case{"MalformedBeforeTheList",
                 "@PAD@\xC3(<div id=\"textlist\"><li><a href=\"1.html\">一</a><!-- end textlist -->"},
        Utf8Case{"MalformedInATitle",
                 "@PAD@<div id=\"textlist\"><li><a href=\"1.html\">一\xE4\xB8</a><!-- end textlist -->"},
        Utf8Case{"MalformedAfterTheEndMarker",
                 "@PAD@<div id=\"textlist\"><li><a href=\"1.html\">一</a><!-- end textlist -->\xED\xA0\x80"},
        Utf8Case{"MalformedWithoutAList", "@PAD@\xFF<!-- end textlist -->"}, Utf8Case{"EmptyPage", ""},
        Utf8Case{"ShortPage", "<li><a href=\"1.html\">一</a>"}, Utf8Case{"LongList", LongList(3000)}),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

// The same pages cut while they arrive: split at every byte into two pieces,
// and fed one byte at a time from a buffer that moves each time, the
// cutter gives what the one walk over the whole page gives. The splits fall
// inside every marker, inside every character of two, three and four bytes,
// and inside a malformed sequence.
void ExpectSameCut(const LeanChapterListCut& got, const LeanChapterListCut& want, const std::string& how) {
  EXPECT_EQ(got.undecodable, want.undecodable) << how;
  EXPECT_EQ(got.barMax, want.barMax) << how;
  EXPECT_EQ(got.firstStep, want.firstStep) << how;
  EXPECT_EQ(got.lastStep, want.lastStep) << how;
  EXPECT_EQ(got.steps, want.steps) << how;
  EXPECT_TRUE(got.entries == want.entries)
      << how << ": " << got.entries.size() << " entries, not " << want.entries.size();
}

class DuowanChaptersStreamTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(DuowanChaptersStreamTest, EverySplitCutsAsTheWholePage) {
  const std::string page = Utf8Page(GetParam().page);
  const LeanChapterListCut whole = CutDuowanChaptersUtf8(page);
  const std::string_view view(page);
  if (page.size() > 4096) {
    // A long page: pieces of a few kilobytes, and one byte at a time, from one buffer.
    for (const size_t piece : {size_t{1}, size_t{4093}}) {
      DuowanContentsCutter cutter(page.size());
      for (size_t k = piece; k < page.size(); k += piece) cutter.Feed(view.substr(0, k));
      ExpectSameCut(cutter.Finish(page), whole, "pieces of " + std::to_string(piece));
    }
    return;
  }
  for (size_t k = 0; k <= page.size(); ++k) {
    DuowanContentsCutter cutter;
    cutter.Feed(view.substr(0, k));
    ExpectSameCut(cutter.Finish(page), whole, "split at " + std::to_string(k));
  }
  DuowanContentsCutter cutter(page.size());
  for (size_t k = 1; k < page.size(); ++k) {
    const std::string moved(page, 0, k);  // the bytes so far at a new place each time
    cutter.Feed(moved);
  }
  ExpectSameCut(cutter.Finish(std::string(page)), whole, "one byte at a time");
}

// The page cut in two at every byte: the walk asked to stop at the entry
// whose "<li>" stands there, the rest cut from there and joined. Wherever
// the seam falls (on an entry, inside a field, on a "<li>" the walk skips,
// past the end marker) the joined cut is the one walk's, bar steps and the
// rules around the end marker included; also when the stop is asked for
// while the page still arrives, before or after the walk got there.
TEST_P(DuowanChaptersStreamTest, EverySeamCutsAsTheWholePage) {
  const std::string page = Utf8Page(GetParam().page);
  const LeanChapterListCut whole = CutDuowanChaptersUtf8(page);
  const std::string_view view(page);
  const auto joined = [&](DuowanContentsCutter& cutter, size_t at) {
    LeanChapterListCut first = cutter.Finish(page);
    if (!cutter.StoppedAtEntry()) return first;
    return cutter.Join(std::move(first), DuowanContentsCutter::CutFromEntry(view.substr(at)));
  };
  const bool longPage = page.size() > 4096;
  for (size_t at = 0; at <= page.size(); at += longPage ? 97 : 1) {
    const std::string where = "seam at " + std::to_string(at);
    ExpectSameCut(CutDuowanChaptersInTwo(page, at), whole, where);
    if (longPage) continue;
    // Asked for after part of the page came, in the middle of that part and at its end.
    for (const size_t k : {at / 2, at, at + 1, page.size() / 2}) {
      DuowanContentsCutter cutter(page.size());
      cutter.Feed(view.substr(0, std::min(k, page.size())));
      cutter.StopAtEntry(at);
      if (k < page.size()) cutter.Feed(view.substr(0, (k + page.size()) / 2));
      ExpectSameCut(joined(cutter, at), whole, where + ", asked for after " + std::to_string(k) + " bytes");
    }
    // Asked for first, the page then fed one byte at a time.
    DuowanContentsCutter cutter(page.size());
    cutter.StopAtEntry(at);
    for (size_t k = 1; k < page.size(); ++k) cutter.Feed(view.substr(0, k));
    ExpectSameCut(joined(cutter, at), whole, where + ", asked for first");
  }
}

// In three pieces and more: every pair of seams on the page's markup, and
// every three on its "<li>"s; pieces that begin inside an entry, that stop
// where the walk from their start never comes (and so go on to the end),
// and that hold the end marker.
TEST_P(DuowanChaptersStreamTest, EverySetOfSeamsCutsAsTheWholePage) {
  const std::string page = Utf8Page(GetParam().page);
  const LeanChapterListCut whole = CutDuowanChaptersUtf8(page);
  std::vector<size_t> tags, entries;
  for (size_t at = 0; (at = page.find('<', at)) != std::string::npos; ++at) {
    tags.push_back(at);
    if (page.compare(at, 4, "<li>") == 0) entries.push_back(at);
  }
  if (page.size() > 4096) {
    // A long page: runs of seams on its entries, some a few entries apart, some far.
    for (const size_t stride : {size_t{1}, size_t{7}, size_t{500}}) {
      std::vector<size_t> seams;
      for (size_t k = 3; k < entries.size(); k += stride) seams.push_back(entries[k]);
      ExpectSameCut(CutDuowanChaptersInPieces(page, seams), whole, "every " + std::to_string(stride) + " entries");
    }
    return;
  }
  tags.push_back(page.size());
  for (size_t a = 0; a < tags.size(); ++a)
    for (size_t b = a + 1; b < tags.size(); ++b)
      ExpectSameCut(CutDuowanChaptersInPieces(page, {tags[a], tags[b]}), whole,
                    "seams at " + std::to_string(tags[a]) + ", " + std::to_string(tags[b]));
  for (size_t a = 0; a < entries.size(); ++a)
    for (size_t b = a + 1; b < entries.size(); ++b)
      for (size_t c = b + 1; c < entries.size(); ++c)
        ExpectSameCut(CutDuowanChaptersInPieces(page, {entries[a], entries[b], entries[c]}), whole,
                      "seams at " + std::to_string(entries[a]) + ", " + std::to_string(entries[b]) + ", " +
                          std::to_string(entries[c]));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DuowanChaptersStreamTest, ::testing::ValuesIn([] {
      std::vector<Utf8Case> pages;
      for (const Utf8Case& c :
           {Utf8Case{"PlainList",
                     "@PAD@<div id=\"textlist\"><ul><li><a href=\"1001.html\">第一章</a></li>"
                     "<li><a href=\"1002.html\">第二章</a></li></ul></div><!-- end textlist -->"
                     "<ul><li><a href=\"about.html\">关于</a></li></ul>"},
            Utf8Case{"FieldsFarApartAndBrokenLines",
                     "@PAD@<div id=\"textlist\"><li>  <a  class=x <a href=\"1.html\"  title=\"t\">第一章&nbsp;重生</a>"
                     "<li><a href=\"4\r\n.html\">第四\r\n章</a><li><a href=\"5.html\">&nb&nbsp;sp;五</a><!-- end "
                     "textlist -->"},
            Utf8Case{"CharactersOfEveryLength",
                     "@PAD@<p>前言·序€😀</p><div id=\"textlist\"><li><a href=\"卷一/1.html\">第一章·€😀</a>说明😀😀"
                     "<li><a href=\"2.html\">第二章 é</a><!-- end textlist -->😀"},
            Utf8Case{"ListMarkerNearOffset100OfTheDecodedPage",
                     kWideHead + std::string(20, ' ') +
                         "<div id=\"textlist\"><li><a href=\"1.html\">一</a><!-- end textlist -->"},
            Utf8Case{"ListMarkerBeforeOffset100OfTheDecodedPage",
                     kWideHead + "<div id=\"textlist\"><li><a href=\"1.html\">一</a><!-- end textlist -->"},
            Utf8Case{"EndMarkerBeforeTheList",
                     "@PAD@目录<!-- end textlist --><div id=\"textlist\"><li><a href=\"1.html\">第一章</a></li>"},
            Utf8Case{"NoListButAnEndMarker", "@PAD@目录😀<li><a href=\"1.html\">一</a><!-- end textlist -->"},
            Utf8Case{"NoEndMarker", "@PAD@<div id=\"textlist\"><li><a href=\"1.html\">第一章</a></li><li><a "},
            Utf8Case{"EntryWithoutLinkEnd",
                     "@PAD@<div id=\"textlist\"><li><a href=\"1.html\">第一章</a><li><a href=\"2.html\">第二章"
                     "<!-- end textlist -->"},
            Utf8Case{
                "EntryWithoutClosingQuote",
                "@PAD@<div id=\"textlist\"><li><a href=\"1.html\">第一章</a><li><a href=\"2.html<!-- end textlist -->"},
            Utf8Case{"FirstEntryWithoutLink",
                     "@PAD@<div id=\"textlist\"><li>空<li><a href=\"1.html\">一</a><!-- end textlist -->"},
            Utf8Case{
                "TitlePastTheEndMarker",
                "@PAD@<div id=\"textlist\"><li><a href=\"1.html\">一</a><li><a href=\"2.html\">二<!-- end textlist -->"
                "尾声</a>"},
            Utf8Case{"EndMarkerRightAfterAnEntry",
                     "@PAD@<div id=\"textlist\"><li><a href=\"1.html\">一</a><!-- end textlist --><li><a "
                     "href=\"2.html\">二</a>"},
            Utf8Case{"MalformedBeforeTheList",
                     "@PAD@\xC3(<div id=\"textlist\"><li><a href=\"1.html\">一</a><!-- end textlist -->"},
            Utf8Case{"MalformedInATitle",
                     "@PAD@<div id=\"textlist\"><li><a href=\"1.html\">一\xE4\xB8</a><!-- end textlist -->"},
            Utf8Case{"TruncatedCharacterAtThePageEnd",
                     "@PAD@<div id=\"textlist\"><li><a href=\"1.html\">一</a><!-- end textlist -->\xF0\x9F\x98"},
            // "<li>" where the walk does not take up an entry: in an address, in a
            // title, twice in a row, and an entry whose link comes after another "<li>".
            Utf8Case{"EntryMarksInsideFields",
                     "@PAD@<div id=\"textlist\"><li><a href=\"<li>1.html\">第<li>一章</a></li><li><li><a "
                     "href=\"2.html\">二</a><li>x<li><a href=\"3.html\">三</a><li><a href=\"4.html\">四</a>"
                     "<!-- end textlist -->"},
            Utf8Case{"EmptyPage", ""}, Utf8Case{"ShortPage", "<li><a href=\"1.html\">一</a>"},
            Utf8Case{"LongList", LongList(2000)}})
        pages.push_back(c);
      return pages;
    }()),
    [](const ::testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.name); });

// ---- Mode 2, 小说阅读网 ----

class YueduChaptersTest : public ::testing::TestWithParam<ChapterCase> {};

// As with 多玩, the cutter gets only the page, so the expected addresses keep the site-relative form
// "/c/1.html".
TEST_P(YueduChaptersTest, Cuts) {
  const ChapterListCut cut = CutYueduChapters(Page(GetParam().page));
  EXPECT_EQ(Titles(cut), GbkLines(GetParam().titles));
  EXPECT_EQ(Addresses(cut), GbkLines(GetParam().addresses));
}

INSTANTIATE_TEST_SUITE_P(Pages, YueduChaptersTest,
                         ::testing::Values(
                             // The end marker bounds only the bar: the links after it are chapters too.
                             ChapterCase{"LinksPastTheListEndMarkerAreTaken",
                                         "@PAD@<div class=\"@yuedu.kContentsList@\"><ul><li><a href=\"/c/1.html\">第一章 入宫</a></li>"
                                         "<li><a href=\"/c/2.html\">第二章</a></li></ul>@yuedu.kContentsEnd@"
                                         "<ul><li><a href=\"/c/3.html\">番外</a></li></ul>",
                                         {"第一章 入宫", "第二章", "番外"},
                                         {"/c/1.html", "/c/2.html", "/c/3.html"}},
                             // An empty title is kept and ends the list.
                             ChapterCase{"EmptyTitleEndsTheList",
                                         "@PAD@@yuedu.kContentsList@<li><a href=\"/c/1.html\">甲</a><li><a href=\"/c/2.html\"></a>"
                                         "<li><a href=\"/c/3.html\">乙</a>",
                                         {"甲", ""},
                                         {"/c/1.html", "/c/2.html"}},
                             ChapterCase{"TitleNotCleaned",
                                         "@PAD@@yuedu.kContentsList@<li><a href=\"/c/1.html\"> 第一章&nbsp;甲 </a>",
                                         {" 第一章&nbsp;甲 "},
                                         {"/c/1.html"}},
                             ChapterCase{"LinkWithoutTitleEnd",
                                         "@PAD@@yuedu.kContentsList@<li><a href=\"/c/1.html\">甲</a><li><a href=\"/c/2.html\">乙",
                                         {"甲"},
                                         {"/c/1.html"}},
                             ChapterCase{"LinkWithoutClosingQuote",
                                         "@PAD@@yuedu.kContentsList@<li><a href=\"/c/1.html\">甲</a><li><a href=\"/c/2.html",
                                         {"甲"},
                                         {"/c/1.html"}},
                             ChapterCase{"NoLinks", "@PAD@@yuedu.kContentsList@<ul></ul>@yuedu.kContentsEnd@", {}, {}},
                             ChapterCase{"NoListMarkerGivesNothing",
                                         "<li><a href=\"/index.html\">首页</a>@PAD@<li><a href=\"/c/1.html\">甲</a>",
                                         {},
                                         {}},
                             ChapterCase{
                                 "MarkerInTheFirstHundredBytesIsSkipped",
                                 "@yuedu.kContentsList@<li><a href=\"/early.html\">早</a>@PAD@@yuedu.kContentsList@<li><a href=\"/c/1.html\">甲</a>",
                                 {"甲"},
                                 {"/c/1.html"}},
                             ChapterCase{"EmptyPage", "", {}, {}}),
                         RowName);

TEST(YueduChaptersBarTest, MaximumFromTheListMarkToItsEndAndStepsByTheCursor) {
  const std::string page = Page(
      "@PAD@<div class=\"@yuedu.kContentsList@\"><li><a href=\"/c/1.html\">甲</a><li><a href=\"/c/2.html\">乙</a> "
      "<!--书目录结束--><li><a href=\"/c/3.html\">丙</a>");
  const ChapterListCut cut = CutYueduChapters(page);
  ASSERT_EQ(cut.entries.size(), 3u);
  const int mulu = NthOffset(page, "@yuedu.kContentsList@", 1);
  EXPECT_EQ(cut.barMax, NthOffset(page, "@yuedu.kContentsEnd@", 1) + 1 - mulu);
  // After each address cut the cursor stands on its closing quote.
  const int firstQuote = FindFrom("\"", page, NthOffset(page, "/c/1.html", 1));
  EXPECT_EQ(cut.entries[0].barBefore, firstQuote - mulu);
  EXPECT_EQ(FinalPosition(cut), FindFrom("\"", page, NthOffset(page, "/c/3.html", 1)) - mulu);
}

// ---- Mode 3, 言情小说吧 ----

constexpr std::string_view kYanqing = "http://q.example";

class YanqingChaptersTest : public ::testing::TestWithParam<ChapterCase> {};

// This cutter also takes the site address and puts it in front of the path, so "/love/5678/1.html"
// is expected as a full address.
TEST_P(YanqingChaptersTest, Cuts) {
  const ChapterListCut cut = CutYanqingChapters(Page(GetParam().page), kYanqing);
  EXPECT_EQ(Titles(cut), GbkLines(GetParam().titles));
  EXPECT_EQ(Addresses(cut), GbkLines(GetParam().addresses));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, YanqingChaptersTest,
    ::testing::Values(
        ChapterCase{"LinksBeforeTheFirstCommentCleaned",
                    "·<a href=\"/love/0/0.html\">早</a>@PAD@<td>@yanqing.kIntroHeading@</td>"
                    "·<a href=\"/love/5678/1.html\" class=\"l14\">第一章 雨夜</a>\r\n"
                    "·<a href=\"/love/5678/2.html\">第二章 \"书生\" class=l14</a>\r\n<!-- 尾 --></body>",
                    {"第一章雨夜", "第二章书生"},
                    {"http://q.example/love/5678/1.html", "http://q.example/love/5678/2.html"}},
        // A link inside a comment is skipped; the ones after it are taken up to
        // the next "<!--", even inside the same comment. A link after a comment
        // in which no link was found is skipped, and so is every one after it.
        ChapterCase{
            "CommentRules",
            "@PAD@@yanqing.kIntroHeading@·<a href=\"/love/1/1.html\">甲</a>"
            "<!-- ·<a href=\"/love/1/2.html\">乙</a>·<a href=\"/love/1/3.html\">丙</a> -->"
            "·<a href=\"/love/1/4.html\">丁</a><!-- 空 -->·<a href=\"/love/1/5.html\">戊</a>"
            "·<a href=\"/love/1/6.html\">己</a></body>",
            {"甲", "丙", "丁"},
            {"http://q.example/love/1/1.html", "http://q.example/love/1/3.html", "http://q.example/love/1/4.html"}},
        // The mend: no "<!--" after the heading (the one before it does not
        // count); the literal rule would take none.
        ChapterCase{"NoCommentAfterTheHeadingTakesEveryLink",
                    "<!-- 页头 -->@PAD@@yanqing.kIntroHeading@·<a href=\"/love/1/1.html\">甲</a>·<a "
                    "href=\"/love/1/2.html\">乙</a>"
                    "</body>",
                    {"甲", "乙"},
                    {"http://q.example/love/1/1.html", "http://q.example/love/1/2.html"}},
        // The same where the last comment holds a link: after it no "<!--"
        // follows, so every later link is taken.
        ChapterCase{
            "NoCommentAfterASkippedLinkTakesEveryLaterLink",
            "@PAD@@yanqing.kIntroHeading@·<a href=\"/love/1/1.html\">甲</a><!-- ·<a href=\"/love/1/2.html\">乙</a>"
            "·<a href=\"/love/1/3.html\">丙</a> -->·<a href=\"/love/1/4.html\">丁</a></body>",
            {"甲", "丙", "丁"},
            {"http://q.example/love/1/1.html", "http://q.example/love/1/3.html", "http://q.example/love/1/4.html"}},
        ChapterCase{
            "LinkWithoutTitleEnd",
            "@PAD@@yanqing.kIntroHeading@·<a href=\"/love/1/1.html\">甲</a>·<a href=\"/love/1/2.html\">乙</body>",
            {"甲"},
            {"http://q.example/love/1/1.html"}},
        // The last link needs no "·" after it.
        ChapterCase{"LastLinkWithoutDotAfterIt",
                    "@PAD@@yanqing.kIntroHeading@·<a href=\"/love/1/1.html\">甲</a></body>",
                    {"甲"},
                    {"http://q.example/love/1/1.html"}},
        ChapterCase{"NoDot", "@PAD@@yanqing.kIntroHeading@<a href=\"/love/1/1.html\">甲</a></body>", {}, {}},
        ChapterCase{"NoHeadingGivesNothing",
                    "·<a href=\"/love/index.html\">首页</a>@PAD@·<a href=\"/love/1/1.html\">甲</a></body>",
                    {},
                    {}},
        ChapterCase{"NoLinkAfterTheDot", "@PAD@@yanqing.kIntroHeading@·<a href=\"/book/1.htm\">甲</a></body>", {}, {}},
        ChapterCase{"EmptyPage", "", {}, {}}),
    RowName);

TEST(YanqingChaptersBarTest, FromTheHeadingToEachDotToTheBodyEnd) {
  const std::string page = Page(
      "@PAD@@yanqing.kIntroHeading@·<a href=\"/love/1/1.html\">甲</a>·<a href=\"/love/1/2.html\">乙</a><!-- c -->"
      "·<a href=\"/love/1/3.html\">丙</a></body></html>");
  const ChapterListCut cut = CutYanqingChapters(page, kYanqing);
  ASSERT_EQ(cut.entries.size(), 2u);
  const int heading = NthOffset(page, "@yanqing.kIntroHeading@", 1);
  EXPECT_EQ(cut.barMax, NthOffset(page, "</body>", 1));
  EXPECT_EQ(cut.firstStep, heading);
  EXPECT_EQ(cut.entries[0].barBefore, 0);
  EXPECT_EQ(cut.entries[0].barAfter, NthOffset(page, "·", 2) - heading);
  EXPECT_EQ(FinalPosition(cut), cut.barMax);
}

TEST(YanqingChaptersBarTest, NothingTakenStillEndsAtTheMaximum) {
  const std::string page = Page("@PAD@@yanqing.kIntroHeading@没有章节</body>");
  const ChapterListCut cut = CutYanqingChapters(page, kYanqing);
  EXPECT_TRUE(cut.entries.empty());
  EXPECT_EQ(cut.barMax, NthOffset(page, "</body>", 1));
  EXPECT_EQ(FinalPosition(cut), cut.barMax);
}

// Both texts are turned to GBK before use, since the cleaning works on GBK bytes and some rows
// depend on the value of a character's second byte.
struct CleanCase {
  const char* name;
  const char* title;     // UTF-8
  const char* expected;  // UTF-8
};

void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }

class YanqingTitleTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(YanqingTitleTest, Cleans) {
  EXPECT_EQ(CleanYanqingChapterTitle(Gbk(GetParam().title)), Gbk(GetParam().expected));
}

// In "ccla ssl14" the blank goes first, giving "cclassl14"; taking out "class" leaves "cl14", and
// taking out "l14" leaves "c". In the trail-byte row a plain byte search would find "l14" starting
// in the middle of 卨 and leave half a character behind. The full-width space is a two-byte GBK
// character, not the ASCII blank, so it stays.
INSTANTIATE_TEST_SUITE_P(
    Titles, YanqingTitleTest,
    ::testing::Values(CleanCase{"Spaces", " 第 一 章  雨夜 ", "第一章雨夜"},
                      CleanCase{"QuotesAndBrackets", "\"第一章\">>雨夜", "第一章雨夜"},
                      CleanCase{"WordsBetweenChineseCharacters", "第class一=章l14雨夜", "第一章雨夜"},
                      // Spaces go first, so "cl ass" becomes "class" and goes too.
                      CleanCase{"InOrder", "cl ass=l 14甲", "甲"},
                      // One pass per word, from left to right.
                      CleanCase{"OnePassPerWord", "ccla ssl14", "c"},
                      // A Chinese character whose second byte is "l" (0x6C) before
                      // "14", or whose second byte is "c" before "lass": not a word.
                      CleanCase{"TrailBytesAreNotLetters", "卨14乧lass", "卨14乧lass"},
                      CleanCase{"FullWidthSpaceStays", "第一章　雨夜", "第一章　雨夜"}, CleanCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Mode 4, 飞库 ----

constexpr std::string_view kFeiku = "http://f.example";

class FeikuChaptersTest : public ::testing::TestWithParam<ChapterCase> {};

TEST_P(FeikuChaptersTest, Cuts) {
  const ChapterListCut cut = CutFeikuChapters(Page(GetParam().page), kFeiku, "books/9876");
  EXPECT_EQ(Titles(cut), GbkLines(GetParam().titles));
  EXPECT_EQ(Addresses(cut), GbkLines(GetParam().addresses));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, FeikuChaptersTest,
    ::testing::Values(
        // Up to the last end marker: the link between the two is taken.
        ChapterCase{"UpToTheLastEndMarker",
                    "<li><a href=\"0.shtm\">早</a>@PAD@@feiku.kContentsList@<ul>"
                    "<li><a href=\"1.shtm\">第一章 降临</a></li><li><a href=\"2.shtm\">第二章</a></li></ul>"
                    "@feiku.kContentsEnd@</div><ul><li><a href=\"3.shtm\">第三章</a></li></ul>"
                    "@feiku.kContentsEnd@</div><ul><li><a href=\"4.shtm\">不取</a></li></ul>",
                    {"第一章 降临", "第二章", "第三章"},
                    {"http://f.example/books/9876/1.shtm", "http://f.example/books/9876/2.shtm",
                     "http://f.example/books/9876/3.shtm"}},
        ChapterCase{"TitleNotCleaned",
                    "@PAD@@feiku.kContentsList@<li><a href=\"1.shtm\"> 甲&nbsp;</a>"
                    "@feiku.kContentsEnd@",
                    {" 甲&nbsp;"},
                    {"http://f.example/books/9876/1.shtm"}},
        ChapterCase{"NoEndMarker", "@PAD@@feiku.kContentsList@<li><a href=\"1.shtm\">第一章</a></li>", {}, {}},
        ChapterCase{"NoListMarkerGivesNothing",
                    "<li><a href=\"index.shtm\">首页</a>@PAD@<li><a href=\"1.shtm\">第一章</a>@feiku.kContentsEnd@",
                    {},
                    {}},
        ChapterCase{"EndMarkerOnlyBeforeTheList",
                    "@PAD@@feiku.kContentsEnd@@feiku.kContentsList@<li><a href=\"1.shtm\">第一章</a>",
                    {},
                    {}},
        // The mend: the entry without "</a>" is not added at all, so the two
        // lists stay the same length (literally its address would stay).
        ChapterCase{"EntryWithoutLinkEndIsTakenBack",
                    "@PAD@@feiku.kContentsList@<li><a href=\"1.shtm\">甲</a><li><a href=\"2.shtm\">乙"
                    "@feiku.kContentsEnd@",
                    {"甲"},
                    {"http://f.example/books/9876/1.shtm"}},
        ChapterCase{"EntryWithoutTitleStart",
                    "@PAD@@feiku.kContentsList@<li><a href=\"1.shtm\">甲</a><li><a href=\"2.shtm>乙</a>"
                    "@feiku.kContentsEnd@",
                    {"甲"},
                    {"http://f.example/books/9876/1.shtm"}},
        ChapterCase{"EntryWithoutShtm",
                    "@PAD@@feiku.kContentsList@<li><a href=\"1.shtm\">甲</a><li><a href=\"2.htm\">乙</a>"
                    "@feiku.kContentsEnd@",
                    {"甲"},
                    {"http://f.example/books/9876/1.shtm"}},
        ChapterCase{"EmptyPage", "", {}, {}}),
    RowName);

TEST(FeikuChaptersBarTest, MaximumFromTheListToPastTheLastEndMarker) {
  const std::string page = Page(
      "@PAD@@feiku.kContentsList@<li><a href=\"1.shtm\">甲</a><li><a href=\"2.shtm\">乙</a>"
      "@feiku.kContentsEnd@</div>@feiku.kContentsEnd@</div>tail");
  const ChapterListCut cut = CutFeikuChapters(page, kFeiku, "b");
  ASSERT_EQ(cut.entries.size(), 2u);
  const int list = NthOffset(page, "@feiku.kContentsList@", 1);
  const int end = NthOffset(page, "@feiku.kContentsEnd@", 2) + static_cast<int>(shapes::feiku::kContentsEnd.size());
  EXPECT_TRUE(cut.moveBar);
  EXPECT_EQ(cut.barMax, end - list);
  EXPECT_EQ(cut.entries[0].barBefore, NthOffset(page, "</a>", 1) - list);
  EXPECT_EQ(FinalPosition(cut), cut.barMax);
}

TEST(FeikuChaptersBarTest, NoEndMarkerLeavesTheBarAlone) {
  const ChapterListCut cut = CutFeikuChapters(Page("@PAD@@feiku.kContentsList@"), kFeiku, "b");
  EXPECT_FALSE(cut.moveBar);
  EXPECT_TRUE(cut.entries.empty());
}

// ---- Addresses and line breaks ----

TEST(ChapterListUrlTest, Builds) {
  // Each site gets a different base address, so a builder that reads the wrong setting fails here.
  Settings settings;
  settings.site1Base = "http://s1.example";
  settings.site2Base = "http://s2.example";
  settings.site3Base = "http://s3.example";
  settings.site4Base = "http://s4.example";
  // The 多玩 path brings its own closing slash and only "index.html" is added. The other three are
  // given without one, and the builder supplies it.
  EXPECT_EQ(DuowanChapterListUrl(settings, "abc/123/"), "http://s1.example/abc/123/index.html");
  EXPECT_EQ(YueduChapterListUrl(settings, "12345"), "http://s2.example/partlist/12345/");
  EXPECT_EQ(YanqingChapterListUrl(settings, "5678"), "http://s3.example/love/5678/index.html");
  EXPECT_EQ(FeikuChapterListUrl(settings, "books/9876"), "http://s4.example/books/9876/List.shtm");
}

TEST(ChapterCutTest, CrLfBreaks) {
  // A lone "\n" and a lone "\r" each become one "\r\n", while an existing "\r\n" stays as it is.
  // The two "\n" at the end stay two breaks, so empty lines are kept.
  EXPECT_EQ(WithCrLfBreaks("a\nb\r\nc\rd\n\n"), "a\r\nb\r\nc\r\nd\r\n\r\n");
  // The first "\r" is a break of its own and the second belongs to the "\n" after it, so three
  // bytes give two breaks, not three.
  EXPECT_EQ(WithCrLfBreaks("\r\r\n"), "\r\n\r\n");
  EXPECT_EQ(WithCrLfBreaks(""), "");
}

// The 言情小说吧 pages above write this dot in UTF-8, where it is C2 B7. If the conversion gave other
// bytes, their links would not be found, and this check shows that the cause is Gbk() and not the
// cutter.
TEST(ChapterCutTest, MiddleDotIsTheGbkByte) { EXPECT_EQ(Gbk("·"), "\xA1\xA4"); }

}  // namespace
}  // namespace qb
