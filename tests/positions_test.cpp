// The position list: entry fields, the bookkeeping of a reading through a
// sequence of displays, closings, reopenings and deletions, and position files.
#include "base/positions.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/gbk.h"
#include "harvest/find.h"
#include "temp_dir.h"

namespace qb::test {
namespace {

// Converts line by line so that expected values can stand in this source as UTF-8 literals, while
// the code under test works on GBK bytes.
std::vector<std::string> Utf8(const Lines& gbk) {
  std::vector<std::string> out;
  for (const auto& l : gbk) out.push_back(GbkToUtf8(l));
  return out;
}

// --- entry fields ---------------------------------------------------------------

struct ParseCase {
  const char* label;
  const char* entry;  // UTF-8
  const char* name;
  const char* site;
  const char* address;
  const char* chapter;
  const char* linked;  // LinkedEntry afterwards ("-1" when untouched)
  const char* title = "";  // the trailing fields
  const char* time = "";
  const char* author = "";
};

class ParseEntryTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseEntryTest, SplitsTheFieldsAndTakesThePrefix) {
  const ParseCase& c = GetParam();
  Reading r{"old", "old", "old", "old"};
  Mark m;
  ParseEntry(Gbk(c.entry), r, m);
  EXPECT_EQ(GbkToUtf8(r.BookName), c.name);
  EXPECT_EQ(GbkToUtf8(r.SiteName), c.site);
  EXPECT_EQ(GbkToUtf8(r.BookAddress), c.address);
  EXPECT_EQ(GbkToUtf8(r.ChapterIndex), c.chapter);
  EXPECT_EQ(m.LinkedEntry, c.linked);
  EXPECT_EQ(GbkToUtf8(r.ChapterTitle), c.title);
  EXPECT_EQ(GbkToUtf8(r.ReadAt), c.time);
  EXPECT_EQ(GbkToUtf8(r.Author), c.author);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ParseEntryTest,
    ::testing::Values(
        ParseCase{"BookEntry", "『斗破』『小说阅读网』『20001』『12』", "斗破", "小说阅读网", "20001", "12", "-1"},
        ParseCase{"LastReadEntryGivesItsPrefix", "3『上次阅读。。』『言情小说吧』『b/7』『4』", "上次阅读。。",
                  "言情小说吧", "b/7", "4", "3"},
        ParseCase{"SavedFileEntryHasNoAddress", "『保存的定位文件。。』『飞库』『』『9』", "保存的定位文件。。", "飞库",
                  "", "9", "-1"},
        ParseCase{"NegativePrefix", "-1『上次阅读。。』『多玩』『x』『0』", "上次阅读。。", "多玩", "x", "0", "-1"},
        // 啊 is B0 A1: its trail byte followed by a lead byte BB must not be taken for 』.
        ParseCase{"CharactersNotBytes", "『啊换』『站』『地址』『1』", "啊换", "站", "地址", "1", "-1"},
        ParseCase{"TrailingFields", "『书』『站』『a』『2』『第三章 风起』『1798000000』『林某』", "书", "站", "a", "2", "-1",
                  "第三章 风起", "1798000000", "林某"},
        ParseCase{"TitleOnly", "『书』『站』『a』『2』『第三章』", "书", "站", "a", "2", "-1", "第三章"},
        ParseCase{"LastReadWithTrailingFields", "0『上次阅读。。』『站』『a』『2』『第三章』『7』", "上次阅读。。", "站", "a",
                  "2", "0", "第三章", "7"},
        // Text after the fourth field that is no bracketed field is passed over, as it always was.
        ParseCase{"UnbracketedTailIsNoField", "『书』『站』『a』『2』x『y』", "书", "站", "a", "2", "-1"},
        ParseCase{"UnclosedTrailingField", "『书』『站』『a』『2』『第三", "书", "站", "a", "2", "-1"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(EntryNameTest, NameUpToTheFirstCloseAndPrefixTakenOver) {
  // One Mark serves both calls: the entry without a prefix must leave it at "-1", and the second
  // one must then replace that with "7".
  Mark m;
  EXPECT_EQ(GbkToUtf8(EntryName(Gbk("『书』『站』『a』『1』"), m)), "书");
  EXPECT_EQ(m.LinkedEntry, "-1");
  EXPECT_EQ(GbkToUtf8(EntryName(Gbk("7『上次阅读。。』『站』『a』『1』"), m)), "上次阅读。。");
  EXPECT_EQ(m.LinkedEntry, "7");
}

// Found by fuzz_positions: the name was cut at the bytes A1 BB (』) that the
// trail byte of 啊 (B0 A1) and the lead byte of 换 (BB BB) make, giving half a
// character.
TEST(EntryNameTest, BracketsAreFoundAsCharactersNotBytes) {
  Mark m;
  EXPECT_EQ(GbkToUtf8(EntryName(Gbk("『啊换』『站』『a』『1』"), m)), "啊换");
  EXPECT_EQ(GbkToUtf8(EntryName(Gbk("『x啊换』『站』『a』『1』"), m)), "x啊换");
}

// The bytes of 啊浩　换 hold those of 『啤』 across its characters: a book
// called 啤 is not the book 啊浩　换, and starts an entry of its own.
TEST(UpdateAutoPositionTest, ABookIsFoundByItsNameAsCharacters) {
  Lines list = {MakeEntry(Gbk("啊浩　换"), Gbk("多玩"), "a/", "7")};
  Reading reading{Gbk("啤"), Gbk("多玩"), "b/", ""};
  Mark mark;
  const PositionUpdate u = UpdateAutoPosition(list, reading, mark, 0);
  EXPECT_EQ(u.selectEntry, -1);
  EXPECT_FALSE(u.chapter.has_value());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1], MakeEntry(Gbk("啤"), Gbk("多玩"), "b/", "0"));
  EXPECT_EQ(mark.CurrentEntry, 1);
}

// The result has no number in front of the first bracket; a link such as the 0 in 0『上次阅读。。』 is not
// part of what the four fields give.
TEST(MakeEntryTest, FourBracketedFields) {
  EXPECT_EQ(GbkToUtf8(MakeEntry(Gbk("书"), Gbk("站"), "a", "3")), "『书』『站』『a』『3』");
}

// The trailing fields go up to the last one known, and a bracket of the
// entry's own inside one is written as its corner-bracket twin, so that the
// entry splits back into the same fields.
TEST(MakeEntryTest, TrailingFieldsUpToTheLastKnownAndSplitBack) {
  const auto entry = [](const char* title, const char* time, const char* author) {
    return GbkToUtf8(MakeEntry(Reading{Gbk("书"), Gbk("站"), "a", "3", Gbk(title), time, Gbk(author)}));
  };
  EXPECT_EQ(entry("", "", ""), "『书』『站』『a』『3』");
  EXPECT_EQ(entry("第四章", "", ""), "『书』『站』『a』『3』『第四章』");
  EXPECT_EQ(entry("", "", "林某"), "『书』『站』『a』『3』『』『』『林某』");
  const std::string bracketed = entry("第四章『重逢』", "9", "");
  EXPECT_EQ(bracketed, "『书』『站』『a』『3』『第四章「重逢」』『9』");
  Reading r;
  Mark m;
  ParseEntry(Gbk(bracketed), r, m);
  EXPECT_EQ(GbkToUtf8(r.ChapterTitle), "第四章「重逢」");
  EXPECT_EQ(r.ReadAt, "9");
  EXPECT_EQ(r.ChapterIndex, "3");
}

// The position list shows an entry without its time; the rest, and an entry
// of an earlier version, as they are.
TEST(ShownEntryTest, LeavesTheTimeOut) {
  const struct {
    const char* entry;
    const char* shown;
  } cases[] = {
      {"『书』『站』『a』『3』『第四章』『1798000000』『林某』", "『书』『站』『a』『3』『第四章』『』『林某』"},
      {"『书』『站』『a』『3』『第四章』『1798000000』", "『书』『站』『a』『3』『第四章』"},
      {"『书』『站』『a』『3』", "『书』『站』『a』『3』"},
      {"0『上次阅读。。』『站』『a』『3』", "0『上次阅读。。』『站』『a』『3』"},
      {"『书』『站』『a』『3』x", "『书』『站』『a』『3』x"},
  };
  for (const auto& c : cases) EXPECT_EQ(GbkToUtf8(ShownEntry(Gbk(c.entry))), c.shown) << c.entry;
}

// --- one book on several sites --------------------------------------------------

std::string Folded(std::string_view gbk) { return NormaliseBookKey(GbkToUtf8(gbk)); }

// "name|site|address|chapter|title|time|author" (UTF-8; trailing parts may be
// left out), or a last-read entry "N>site|address|chapter".
std::string E(const std::string& shorthand) {
  std::vector<std::string> f;
  std::string prefix;
  std::string rest = shorthand;
  if (const size_t gt = rest.find('>'); gt != std::string::npos) {
    prefix = rest.substr(0, gt);
    rest = "上次阅读。。|" + rest.substr(gt + 1);
  }
  for (size_t from = 0;;) {
    const size_t bar = rest.find('|', from);
    f.push_back(rest.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  f.resize(7);
  return Gbk(prefix) + MakeEntry(Reading{Gbk(f[0]), Gbk(f[1]), Gbk(f[2]), f[3], Gbk(f[4]), f[5], Gbk(f[6])});
}

struct JoinCase {
  const char* label;
  std::vector<std::string> before;  // in E() shorthand
  std::vector<std::string> after;
};

class JoinBookEntriesTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinBookEntriesTest, OneEntryPerBook) {
  const JoinCase& c = GetParam();
  Lines list, expected;
  for (const auto& shorthand : c.before) list.push_back(E(shorthand));
  for (const auto& shorthand : c.after) expected.push_back(E(shorthand));
  const int gone = JoinBookEntries(list, Folded);
  EXPECT_EQ(Utf8(list), Utf8(expected));
  EXPECT_EQ(gone, static_cast<int>(c.before.size() - c.after.size()));
  // The list is one that loads as it is: every last-read prefix names a book entry or none.
  Lines normalised = list;
  NormaliseEntries(normalised);
  EXPECT_EQ(normalised, list);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, JoinBookEntriesTest,
    ::testing::Values(
        // The later reading wins; its place (site, address, chapter) is the one kept.
        JoinCase{"SameBookOnTwoSitesKeepsTheLaterReading",
                 {"星河|墨香书院|m/1|4|第五章|100", "星河|听雨文库|t/1|9|第十章|200"},
                 {"星河|听雨文库|t/1|9|第十章|200"}},
        JoinCase{"AnEarlierReadingLaterInTheListGoes",
                 {"星河|墨香书院|m/1|4|第五章|300", "星河|听雨文库|t/1|9|第十章|200"},
                 {"星河|墨香书院|m/1|4|第五章|300"}},
        // Entries of an earlier version have no time: the later line is kept.
        JoinCase{"OldFourFieldEntriesKeepTheLaterLine",
                 {"星河|墨香书院|m/1|4", "别的书|多玩|d/1|1", "星河|听雨文库|t/1|9"},
                 {"别的书|多玩|d/1|1", "星河|听雨文库|t/1|9"}},
        JoinCase{"TraditionalAndSimplifiedNamesAreOneBook",
                 {"剑来风云|墨香书院|m/1|4|第五章|100", "劍來風雲|听雨文库|t/1|9|第十章|200"},
                 {"劍來風雲|听雨文库|t/1|9|第十章|200"}},
        JoinCase{"WidthAndPunctuationFold",
                 {"ＡＢ 星河！|墨香书院|m/1|4||100", "ab星河|听雨文库|t/1|9||50"},
                 {"ＡＢ 星河！|墨香书院|m/1|4||100"}},
        JoinCase{"DifferentAuthorsAreDifferentBooks",
                 {"星河|墨香书院|m/1|4||100|林某", "星河|听雨文库|t/1|9||200|沈某"},
                 {"星河|墨香书院|m/1|4||100|林某", "星河|听雨文库|t/1|9||200|沈某"}},
        JoinCase{"AnAuthorOnlyOneKnowsIsKept",
                 {"星河|墨香书院|m/1|4||300|林某", "星河|听雨文库|t/1|9||200"},
                 {"星河|墨香书院|m/1|4||300|林某"}},
        JoinCase{"TheKeptEntryLearnsTheAuthor",
                 {"星河|墨香书院|m/1|4||100|林某", "星河|听雨文库|t/1|9||200"},
                 {"星河|听雨文库|t/1|9||200|林某"}},
        // Two entries of one site stay apart: the reader's own matter.
        JoinCase{"TwoEntriesOfOneSiteStay",
                 {"星河|墨香书院|m/1|4||100", "星河|墨香书院|m/2|9||200"},
                 {"星河|墨香书院|m/1|4||100", "星河|墨香书院|m/2|9||200"}},
        // Without times the last-read entry tells the book read last.
        JoinCase{"WithoutTimesTheLastReadEntrysBookIsKept",
                 {"星河|墨香书院|m/1|4", "星河|听雨文库|t/1|9", "0>墨香书院|m/1|4"},
                 {"星河|墨香书院|m/1|4", "0>墨香书院|m/1|4"}},
        // A later time (a place another machine reached) wins; the last-read entry then names the kept entry.
        JoinCase{"ALaterTimeBeatsTheLastReadEntry",
                 {"星河|墨香书院|m/1|4||100", "星河|听雨文库|t/1|9||200", "0>墨香书院|m/1|4"},
                 {"星河|听雨文库|t/1|9||200", "0>墨香书院|m/1|4"}},
        JoinCase{"AnEntryWithATimeBeatsOneWithout",
                 {"星河|墨香书院|m/1|4||100", "星河|听雨文库|t/1|9"},
                 {"星河|墨香书院|m/1|4||100"}},
        // The last-read entry's index follows its book entry when lines before it go.
        JoinCase{"TheLastReadIndexFollowsItsEntry",
                 {"星河|墨香书院|m/1|4||100", "别的书|多玩|d/1|1||50", "星河|听雨文库|t/1|9||200", "2>听雨文库|t/1|9"},
                 {"别的书|多玩|d/1|1||50", "星河|听雨文库|t/1|9||200", "1>听雨文库|t/1|9"}},
        JoinCase{"TheLastReadIndexOfAnotherBookStays",
                 {"星河|墨香书院|m/1|4||300", "别的书|多玩|d/1|1||50", "星河|听雨文库|t/1|9||200", "1>多玩|d/1|1"},
                 {"星河|墨香书院|m/1|4||300", "别的书|多玩|d/1|1||50", "1>多玩|d/1|1"}},
        JoinCase{"ThreeSitesBecomeOne",
                 {"星河|墨香书院|m/1|4||100", "星河|听雨文库|t/1|9||300", "星河|多玩|d/1|2||200", "1>听雨文库|t/1|9"},
                 {"星河|听雨文库|t/1|9||300", "0>听雨文库|t/1|9"}},
        // The last-read entry named an entry that went: the next book joined is not taken for the one it names.
        JoinCase{"TwoBooksJoinedOneAfterTheOther",
                 {"星河|墨香书院|m/1|4||100", "剑来|墨香书院|m/2|1", "星河|听雨文库|t/1|9||200", "剑来|听雨文库|t/2|3",
                  "0>墨香书院|m/1|4"},
                 {"星河|听雨文库|t/1|9||200", "剑来|听雨文库|t/2|3", "0>墨香书院|m/1|4"}},
        // An entry without an author, beside two authors' books of its name: which one it is, is not known.
        JoinCase{"AnEntryWithoutAuthorBetweenTwoAuthorsStays",
                 {"星河|墨香书院|m/1|4||100|林某", "星河|听雨文库|t/1|9||200", "星河|多玩|d/1|2||300|沈某"},
                 {"星河|墨香书院|m/1|4||100|林某", "星河|听雨文库|t/1|9||200", "星河|多玩|d/1|2||300|沈某"}},
        JoinCase{"EachAuthorsEntriesJoin",
                 {"星河|墨香书院|m/1|4||100|林某", "星河|听雨文库|t/1|9||200|沈某", "星河|多玩|d/1|2||300|林某"},
                 {"星河|听雨文库|t/1|9||200|沈某", "星河|多玩|d/1|2||300|林某"}},
        // The book twice on one site and once on another: which of the two the third is, is not known.
        JoinCase{"ABookTwiceOnOneSiteLeavesTheOtherSitesEntryAlone",
                 {"星河|墨香书院|m/1|4||100", "星河|墨香书院|m/2|1||150", "星河|听雨文库|t/1|9||200"},
                 {"星河|墨香书院|m/1|4||100", "星河|墨香书院|m/2|1||150", "星河|听雨文库|t/1|9||200"}},
        JoinCase{"SavedFileEntriesAreNoBooks",
                 {"保存的定位文件。。|墨香书院||4", "保存的定位文件。。|听雨文库||9"},
                 {"保存的定位文件。。|墨香书院||4", "保存的定位文件。。|听雨文库||9"}}),
    [](const auto& info) { return std::string(info.param.label); });

// A book opened on a site where it has no entry goes on with its entry of
// another site: at the chapter the caller finds for that entry's title, and
// the entry records this site and address at once.
TEST(UpdateAutoPositionTest, TheSameBookOnAnotherSiteResumesItsEntry) {
  Lines list = {E("别的书|多玩|d/1|1||50"), E("劍來|墨香书院|m/1|12|第十三章 风起|100|林某"), E("0>多玩|d/1|1")};
  Reading reading{Gbk("剑来"), Gbk("听雨文库"), "t/1", "0", Gbk("第一章"), "500", ""};
  Mark mark;
  Reading asked;
  OtherSites other{Folded, [&](const Reading& there) {
                     asked = there;
                     return ChapterHere{10, Gbk("第十三章　风起")};
                   }};
  const PositionUpdate u = UpdateAutoPosition(list, reading, mark, 0, &other);
  EXPECT_EQ(GbkToUtf8(asked.ChapterTitle), "第十三章 风起");
  EXPECT_EQ(asked.ChapterIndex, "12");
  EXPECT_EQ(u.selectEntry, 1);
  EXPECT_EQ(u.chapter, 10);
  EXPECT_EQ(mark.CurrentEntry, 1);
  EXPECT_EQ(mark.LinkedEntry, "1");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(GbkToUtf8(list[1]), GbkToUtf8(E("剑来|听雨文库|t/1|10|第十三章　风起|500|林某")));
  EXPECT_EQ(list[2], E("0>多玩|d/1|1"));
  EXPECT_EQ(reading.Author, Gbk("林某"));
}

TEST(UpdateAutoPositionTest, AnotherSitesEntryIsTakenOnlyForTheSameBook) {
  struct Case {
    const char* label;
    std::string entry;
    Reading reading;
  };
  const Case cases[] = {
      {"AnotherAuthor", E("剑来|墨香书院|m/1|12||100|林某"), Reading{Gbk("剑来"), Gbk("听雨文库"), "t/1", "0", "", "", Gbk("沈某")}},
      {"AnotherName", E("剑去|墨香书院|m/1|12||100"), Reading{Gbk("剑来"), Gbk("听雨文库"), "t/1", "0"}},
      {"ALastReadReading", E("剑来|墨香书院|m/1|12||100"), Reading{LastReadName(), Gbk("听雨文库"), "t/1", "0"}},
  };
  // Without an author, and two authors' books of the name elsewhere: neither is taken.
  {
    Lines list = {E("剑来|墨香书院|m/1|12||100|林某"), E("剑来|多玩|d/1|3||100|沈某")};
    Reading reading{Gbk("剑来"), Gbk("听雨文库"), "t/1", "0"};
    Mark mark;
    bool asked = false;
    OtherSites other{Folded, [&](const Reading&) { return asked = true, ChapterHere{}; }};
    UpdateAutoPosition(list, reading, mark, 0, &other);
    EXPECT_FALSE(asked);
    EXPECT_EQ(list.size(), 3u);
  }
  for (const Case& c : cases) {
    Lines list = {c.entry};
    Reading reading = c.reading;
    Mark mark;
    bool asked = false;
    OtherSites other{Folded, [&](const Reading&) { return asked = true, ChapterHere{}; }};
    const PositionUpdate u = UpdateAutoPosition(list, reading, mark, 0, &other);
    EXPECT_FALSE(asked) << c.label;
    EXPECT_FALSE(u.chapter.has_value()) << c.label;
    ASSERT_EQ(list.size(), 2u) << c.label;
    EXPECT_EQ(list[0], c.entry) << c.label;
    EXPECT_EQ(mark.CurrentEntry, 1) << c.label;
  }
}

// --- reading sequences ----------------------------------------------------------

// One thing the user does in the reader or the catalogue.
struct Step {
  enum Kind { Open, Show, Close, CloseKeepingPositions, LastRead, Delete, Lock } kind;
  const char* name = "";     // Open: the book's name
  const char* site = "";     // Open, LastRead: the site
  const char* address = "";  // Open: the book's address
  int n = 0;                 // Show: the chapter clicked; Delete: the entry
};

// These helpers and the constants below let a case read as a script of user actions. They share
// names with the enumerators, which causes no clash because those are scoped inside Step.
Step Open(const char* name, const char* site, const char* address) { return {Step::Open, name, site, address}; }
Step Show(int chapter) { return {Step::Show, "", "", "", chapter}; }
Step Delete(int entry) { return {Step::Delete, "", "", "", entry}; }
// Carries no address, and Run does not set one for this step either: the reading goes on with the
// address it held before.
Step LastRead(const char* site) { return {Step::LastRead, "", site}; }
const Step kClose{Step::Close};
const Step kCloseKeeping{Step::CloseKeepingPositions};
const Step kLock{Step::Lock};

struct SequenceCase {
  const char* label;
  std::vector<Step> steps;
  // Compared with what is on disk, so changes made to the list after the last kClose must not show
  // up here.
  std::vector<std::string> autoMark;  // the file after the last step, UTF-8
  // Can differ from the last Show: in ReopeningResumesAtTheStoredChapter the click is on 0, but
  // the stored position moves the display to 5.
  int shownChapter;                   // the chapter the last display showed
};

// The reader's part of a reading, as the window runs it.
class SequenceTest : public ::testing::TestWithParam<SequenceCase> {
 protected:
  TempDir dir;
  // The entries in memory. They live through all steps of a case and are not reloaded from the
  // file at a reopening.
  Lines list;
  Mark mark;
  Reading reading;
  bool locked = false;
  int selected = -1;

  // Has to return void because of the ASSERT in it. A failure there leaves only this call, and the
  // loop in the test body still runs the remaining steps.
  void Run(const Step& s) {
    switch (s.kind) {
      case Step::Open:
        // Opening changes the reading alone. The list and the mark stay as they are until the next
        // Show passes them to UpdateAutoPosition.
        reading.BookName = Gbk(s.name);
        reading.SiteName = Gbk(s.site);
        reading.BookAddress = Gbk(s.address);
        break;
      case Step::LastRead:
        reading.BookName = LastReadName();
        reading.SiteName = Gbk(s.site);
        break;
      case Step::Show: {
        selected = s.n;
        // Set before the lock is looked at, because closing writes the last-read entry even for a
        // locked list: the locked case expects 『3』 there, the chapter of its last Show.
        reading.ChapterIndex = std::to_string(selected);
        if (locked) break;
        const PositionUpdate u = UpdateAutoPosition(list, reading, mark, selected);
        // A chapter comes back only when the display should go somewhere other than the click;
        // otherwise the clicked one stands.
        if (u.chapter) selected = *u.chapter;
        break;
      }
      case Step::Close:
        // An empty text means success; anything else is the error, which gtest then prints.
        ASSERT_EQ(SaveLastRead(dir.gbk(), list, reading, mark), "");
        break;
      case Step::CloseKeepingPositions:
        // Forgets which entry was being read but writes nothing. In ClosingWithN14OnWritesNothing
        // the file therefore still says 2 after chapter 6 was shown.
        mark = Mark{};
        break;
      case Step::Delete:
        // The question whether this is the entry being read is answered before DeleteEntry runs,
        // while the mark still holds the indices from before the deletion.
        DeleteEntry(list, mark, s.n, DeletesCurrentReading(mark, s.n));
        break;
      case Step::Lock:
        locked = !locked;
        break;
    }
  }
};

TEST_P(SequenceTest, AutoMarkAfterTheSequence) {
  const SequenceCase& c = GetParam();
  for (const Step& s : c.steps) Run(s);
  EXPECT_EQ(Utf8(LoadPositions(dir.gbk())), c.autoMark);
  EXPECT_EQ(selected, c.shownChapter);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, SequenceTest,
    ::testing::Values(
        SequenceCase{"FirstBookEver",
                     {Open("书甲", "站一", "a1"), Show(0), Show(3), Show(5), kClose},
                     {"『书甲』『站一』『a1』『5』", "0『上次阅读。。』『站一』『a1』『5』"},
                     5},
        SequenceCase{"ReopeningResumesAtTheStoredChapter",
                     {Open("书甲", "站一", "a1"), Show(0), Show(5), kClose, Open("书甲", "站一", "a1"), Show(0)},
                     {"『书甲』『站一』『a1』『5』", "0『上次阅读。。』『站一』『a1』『5』"},
                     5},
        SequenceCase{"ReopenedBookReadOnUpdatesItsEntry",
                     {Open("书甲", "站一", "a1"), Show(0), Show(5), kClose, Open("书甲", "站一", "a1"), Show(0),
                      Show(6), kClose},
                     {"『书甲』『站一』『a1』『6』", "0『上次阅读。。』『站一』『a1』『6』"},
                     6},
        SequenceCase{"LastReadContinuesAndKeepsTheBookEntry",
                     {Open("书甲", "站一", "a1"), Show(0), Show(5), kClose, LastRead("站一"), Show(2)},
                     {"『书甲』『站一』『a1』『5』", "0『上次阅读。。』『站一』『a1』『5』"},
                     5},
        SequenceCase{"LastReadReadOnUpdatesBothEntries",
                     {Open("书甲", "站一", "a1"), Show(0), Show(5), kClose, LastRead("站一"), Show(2), Show(7), kClose},
                     {"『书甲』『站一』『a1』『7』", "0『上次阅读。。』『站一』『a1』『7』"},
                     7},
        SequenceCase{
            "SameNameOnAnotherSiteKeepsItsOwnEntry",
            {Open("书甲", "站一", "a1"), Show(0), Show(3), kClose, Open("书甲", "站二", "b1"), Show(0), Show(4),
             kClose},
            {"『书甲』『站一』『a1』『3』", "2『上次阅读。。』『站二』『b1』『4』", "『书甲』『站二』『b1』『4』"},
            4},
        SequenceCase{"DeletionAboveShiftsTheEntriesRead",
                     {Open("书甲", "站一", "a1"), Show(0), Show(1), kClose, Open("书乙", "站一", "b1"), Show(0),
                      Show(2), Delete(0), Show(3), kClose},
                     {"1『上次阅读。。』『站一』『b1』『3』", "『书乙』『站一』『b1』『3』"},
                     3},
        SequenceCase{"DeletionAboveWhileReadingThroughLastRead",
                     {Open("书甲", "站一", "a1"), Show(0), kClose, Open("书乙", "站一", "b1"), Show(0), Show(2), kClose,
                      LastRead("站一"), Show(0), Delete(0), Show(4), kClose},
                     {"1『上次阅读。。』『站一』『b1』『4』", "『书乙』『站一』『b1』『4』"},
                     4},
        SequenceCase{"DeletingTheEntryReadStartsAnewOne",
                     {Open("书甲", "站一", "a1"), Show(0), Show(2), Delete(0), Show(3), Show(4), kClose},
                     {"『书甲』『站一』『a1』『4』", "0『上次阅读。。』『站一』『a1』『4』"},
                     4},
        SequenceCase{"LockedListIsLeftAloneButLastReadIsWritten",
                     {Open("书甲", "站一", "a1"), Show(0), Show(2), kClose, Open("书乙", "站一", "b1"), kLock, Show(0),
                      Show(3), kClose},
                     {"『书甲』『站一』『a1』『2』", "-1『上次阅读。。』『站一』『b1』『3』"},
                     3},
        SequenceCase{"ClosingWithN14OnWritesNothing",
                     {Open("书甲", "站一", "a1"), Show(0), Show(2), kClose, Open("书甲", "站一", "a1"), Show(0),
                      Show(6), kCloseKeeping},
                     {"『书甲』『站一』『a1』『2』", "0『上次阅读。。』『站一』『a1』『2』"},
                     6},
        SequenceCase{"SavedFileReadingRecordsNoAddress",
                     {Open("保存的定位文件。。", "站一", "x"), Show(4), Show(5), kClose},
                     {"『保存的定位文件。。』『站一』『』『5』", "-1『上次阅读。。』『站一』『』『5』"},
                     5},
        SequenceCase{"SecondSavedFileOfASiteAppendsAnEntry",
                     {Open("保存的定位文件。。", "站一", ""), Show(4), Show(5), kClose,
                      Open("保存的定位文件。。", "站一", ""), Show(8), Show(9), kClose},
                     {"『保存的定位文件。。』『站一』『』『9』", "-1『上次阅读。。』『站一』『』『9』",
                      "『保存的定位文件。。』『站一』『』『8』"},
                     9},
        // The last-read entry keeps its prefix while it is read, so a close that
        // writes nothing leaves it naming the book entry for the next reading.
        SequenceCase{"LastReadAgainAfterAClosingThatWritesNothing",
                     {Open("书甲", "站一", "a1"), Show(0), Show(5), kClose, LastRead("站一"), Show(5), Show(6),
                      kCloseKeeping, LastRead("站一"), Show(6), Show(7), kClose},
                     {"『书甲』『站一』『a1』『7』", "0『上次阅读。。』『站一』『a1』『7』"},
                     7},
        SequenceCase{"DeletionAboveShiftsTheLastReadPrefix",
                     {Open("书甲", "站一", "a1"), Show(0), Show(3), kClose, Open("书乙", "站一", "b1"), Show(0),
                      Show(2), kClose, Delete(0), LastRead("站一"), Show(0), Show(5), kClose},
                     {"1『上次阅读。。』『站一』『b1』『5』", "『书乙』『站一』『b1』『5』"},
                     5},
        // Deleting the book entry leaves the last-read entry naming none, so a
        // book whose entry takes that place later keeps its own address.
        SequenceCase{
            "DeletingTheBookEntryUnlinksTheLastReadEntry",
            {Open("书甲", "站一", "a1"), Show(0), Show(3), kClose, Open("书乙", "站一", "b1"), Show(0), Show(2), kClose,
             Delete(2), Open("书丙", "站一", "c1"), Show(0), Show(1), kCloseKeeping, LastRead("站一"), Show(2), Show(4),
             kClose},
            {"『书甲』『站一』『a1』『3』", "-1『上次阅读。。』『站一』『b1』『4』", "『书丙』『站一』『c1』『1』"},
            4},
        SequenceCase{"LastReadWithoutItsEntryStartsOneNamingNoBook",
                     {Open("书甲", "站一", "a1"), Show(0), Show(3), kClose, Delete(1), LastRead("站一"), Show(3),
                      Show(4), kClose},
                     {"『书甲』『站一』『a1』『3』", "-1『上次阅读。。』『站一』『a1』『4』"},
                     4}),
    [](const auto& info) { return std::string(info.param.label); });

// Found by fuzz_positions: a book whose name holds 上次阅读。。 was taken for the
// last-read entry at the close, which then named itself.
TEST(RecordLastReadTest, ABookNamedLikeTheLastReadEntryKeepsItsEntry) {
  Lines list;
  Reading reading{Gbk("7上次阅读。。"), Gbk("多玩"), "a/", ""};
  Mark mark;
  UpdateAutoPosition(list, reading, mark, 0);
  RecordLastRead(list, reading, mark);
  EXPECT_EQ(Utf8(list), (std::vector<std::string>{"『7上次阅读。。』『多玩』『a/』『0』", "0『上次阅读。。』『多玩』『a/』『0』"}));
  Lines normalised = list;
  NormaliseEntries(normalised);
  EXPECT_EQ(normalised, list);
}

TEST(DeleteEntryTest, CurrentReadingIsForgottenAndIndicesBelowStay) {
  Lines list = {"a", "b", "c"};
  // The entry read and the linked one are both "c" at index 2; the link is kept as text, the
  // current entry as a number.
  Mark m{"2", 2};
  EXPECT_FALSE(DeletesCurrentReading(m, 1));
  EXPECT_TRUE(DeletesCurrentReading(m, 2));
  // Removing "b" moves "c" from 2 to 1, and both indices have to follow it.
  DeleteEntry(list, m, 1, false);
  EXPECT_EQ(list, (Lines{"a", "c"}));
  EXPECT_EQ(m.CurrentEntry, 1);
  EXPECT_EQ(m.LinkedEntry, "1");
  // With the last argument true the indices are not shifted but reset to -1, so no entry counts as
  // being read.
  DeleteEntry(list, m, 1, true);
  EXPECT_EQ(list, Lines{"a"});
  EXPECT_EQ(m.CurrentEntry, -1);
  EXPECT_EQ(m.LinkedEntry, "-1");
  Mark below{"0", 0};
  // The assignment refills the list and yields the list itself, which is then passed on. Entry 1
  // lies after the one being read, so index 0 must not change.
  DeleteEntry(list = {"a", "b"}, below, 1, false);
  EXPECT_EQ(below.CurrentEntry, 0);
  EXPECT_EQ(below.LinkedEntry, "0");
}

TEST(RewriteEntriesTest, NonNumericLinkIsSkipped) {
  Lines list = {Gbk("『书』『站』『a』『1』")};
  Reading r{Gbk("书"), Gbk("站"), "a", "4"};
  // "x" stands where an index is expected. Entry 0 must still go from chapter 1 to 4, and the bad
  // link must not end the call.
  Mark m{"x", 0};
  RewriteEntries(list, 0, r, m, 4);
  EXPECT_EQ(Utf8(list), std::vector<std::string>{"『书』『站』『a』『4』"});
  TempDir dir;
  ASSERT_EQ(SaveLastRead(dir.gbk(), list, r, m), "");
  // SaveLastRead also adds its entry to the list in memory, here at index 1, and writes "-1" in
  // place of the link that is no number.
  EXPECT_EQ(Utf8(list)[1], "-1『上次阅读。。』『站』『a』『4』");
}

// A file written by an earlier version may hold a last-read entry whose
// prefix names no book entry: it is read as naming none.
struct LoadCase {
  const char* label;
  std::vector<std::string> file;  // UTF-8
  std::vector<std::string> loaded;
};

class LoadPositionsTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadPositionsTest, LastReadPrefixNamesABookEntryOrNone) {
  const LoadCase& c = GetParam();
  TempDir dir;
  Lines gbk;
  for (const std::string& line : c.file) gbk.push_back(Gbk(line));
  ASSERT_TRUE(SaveLines(PositionsFile(dir.gbk()), gbk));
  EXPECT_EQ(Utf8(LoadPositions(dir.gbk())), c.loaded);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadPositionsTest,
    ::testing::Values(
        LoadCase{"ValidPrefixKept",
                 {"『书』『站』『a』『3』", "0『上次阅读。。』『站』『a』『3』"},
                 {"『书』『站』『a』『3』", "0『上次阅读。。』『站』『a』『3』"}},
        LoadCase{"NoneKept", {"-1『上次阅读。。』『站』『』『3』"}, {"-1『上次阅读。。』『站』『』『3』"}},
        LoadCase{"NamingItself",
                 {"『书』『站』『a』『3』", "1『上次阅读。。』『站』『a』『5』"},
                 {"『书』『站』『a』『3』", "-1『上次阅读。。』『站』『a』『5』"}},
        LoadCase{"OutsideTheList", {"4『上次阅读。。』『站』『a』『5』"}, {"-1『上次阅读。。』『站』『a』『5』"}},
        LoadCase{"WithoutPrefix", {"『上次阅读。。』『站』『a』『5』"}, {"-1『上次阅读。。』『站』『a』『5』"}},
        LoadCase{"NotANumber", {"x『上次阅读。。』『站』『a』『5』"}, {"-1『上次阅读。。』『站』『a』『5』"}}),
    [](const auto& info) { return std::string(info.param.label); });

// A folder without the file is the normal state before the first close, so it counts as an empty
// list, not as an error.
TEST(PositionsFileTest, MissingFileGivesAnEmptyList) {
  TempDir dir;
  EXPECT_TRUE(LoadPositions(dir.gbk()).empty());
}

// --- position files -------------------------------------------------------------

TEST(PositionFileTest, SavedAndOpenedWithItsTwoSideFiles) {
  TempDir dir;
  // The path is handed over in GBK, whereas the checks below look for the files under their
  // Unicode names; this covers the conversion of a Chinese file name too.
  const std::string path = dir.gbk() + Gbk("书.Mark");
  ReaderBook book{{{Gbk("第一章"), Gbk("第二章")}, {"1.html", "2.html"}}, 1, Gbk("小说阅读网")};
  ASSERT_EQ(SavePositionFile(path, book), "");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "书.Mark"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "书.Mark.list"));
  // Two lines with CRLF ends: the selected index, then the site's name in GBK. A missing file
  // reads as an empty text and fails the comparison.
  EXPECT_EQ(ReadFileBytes(dir.path() / "书.Mark.set").value_or(""), "1\r\n" + Gbk("小说阅读网") + "\r\n");
  std::string error;
  const std::optional<ReaderBook> back = LoadPositionFile(path, &error);
  // Must be an ASSERT, since the lines after it dereference the result.
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->chapters.names, book.chapters.names);
  EXPECT_EQ(back->chapters.addresses, book.chapters.addresses);
  EXPECT_EQ(back->selectedIndex, 1);
  EXPECT_EQ(back->siteName, book.siteName);
}

// Each case spoils one side file and keeps the other usable, so the error can be put down to that
// one.
struct BadFileCase {
  const char* label;
  bool writeList;
  const char* setText;  // nullptr: no .set file
};

class BadPositionFileTest : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadPositionFileTest, ReportsAnError) {
  const BadFileCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.gbk() + "b.Mark";
  // The main file is there in every case; only the .list and .set files beside it vary.
  ASSERT_TRUE(SaveLines(path, {"t"}));
  if (c.writeList) {
    ASSERT_TRUE(SaveLines(path + ".list", {"u"}));
  }
  if (c.setText) {
    ASSERT_TRUE(WriteFileAtomic(dir.path() / "b.Mark.set", c.setText));
  }
  std::string error;
  EXPECT_FALSE(LoadPositionFile(path, &error));
  // Failing is not enough: the caller also needs a text to show to the user.
  EXPECT_FALSE(error.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, BadPositionFileTest,
                         ::testing::Values(BadFileCase{"NoListFile", false, "0\r\nx\r\n"},
                                           BadFileCase{"NoSetFile", true, nullptr},
                                           BadFileCase{"ChapterLineNoNumber", true, "abc\r\nx\r\n"}),
                         [](const auto& info) { return std::string(info.param.label); });

// --- files too large, saves cut short --------------------------------------------

// A position file far larger than any book's is damaged or foreign: it is not
// read (a sparse file of 1 GiB costs no memory), the message names it, and an
// AutoMark that was not read is not written over at close, so nothing is lost.
TEST(PositionsFileTest, AnAutoMarkTooLargeIsNotReadNorReplaced) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / "AutoMark";
  std::ofstream(file) << "";
  std::filesystem::resize_file(file, 1ULL << 30);
  std::string error;
  EXPECT_TRUE(LoadPositions(dir.gbk(), &error).empty());
  EXPECT_EQ(GbkToUtf8(error), "文件过大（超过 32 MB），未读取：" + GbkToUtf8(PositionsFile(dir.gbk())));
  Lines list;
  Reading r{Gbk("书"), Gbk("站"), "a", "1"};
  Mark m;
  EXPECT_EQ(SaveLastRead(dir.gbk(), list, r, m), PositionsFile(dir.gbk()));
  EXPECT_EQ(std::filesystem::file_size(file), 1ULL << 30);
  // One that can be read is replaced as before.
  std::filesystem::resize_file(file, 10);
  EXPECT_EQ(SaveLastRead(dir.gbk(), list, r, m), "");
}

TEST(PositionFileTest, ASideFileTooLargeIsNamed) {
  TempDir dir;
  const std::string path = dir.gbk() + "b.Mark";
  ASSERT_EQ(SavePositionFile(path, {{{"t"}, {"u"}}, 0, "s"}), "");
  std::filesystem::resize_file(dir.path() / "b.Mark.list", kStateFileMaxBytes + 1);
  std::string error;
  EXPECT_FALSE(LoadPositionFile(path, &error));
  EXPECT_EQ(GbkToUtf8(error), "文件过大（超过 32 MB），未读取：" + GbkToUtf8(path + ".list"));
}

int stepToEndAt = -1;
void EndAtStep(int step) {
  if (step == stepToEndAt) ::_exit(0);
}

// The reader's last-read files and a saved position are each written as one
// set: a save killed at any step (a child process ended there) leaves one
// whole book for the next "上次阅读" or "打开。。。". The saved position's folder
// is the user's, not swept at start: its load completes the write and removes
// what the killed save left of these files, and nothing of another program's.
struct CutSaveCase {
  bool lastRead;  // default.1-3, else a saved position
  int step;
};

std::string CutSaveText(const CutSaveCase& c) {
  return (c.lastRead ? "LastRead" : "SavedPosition") + std::string("Step") + std::to_string(c.step);
}
void PrintTo(const CutSaveCase& c, std::ostream* os) { *os << CutSaveText(c); }

class CutSaveTest : public ::testing::TestWithParam<CutSaveCase> {
 protected:
  static ReaderBook Book(int g) {
    ReaderBook book;
    for (int i = 0; i < g * 2; ++i) {
      book.chapters.names.push_back(Gbk("第") + std::to_string(g) + "-" + std::to_string(i));
      book.chapters.addresses.push_back(std::to_string(g) + "-" + std::to_string(i) + ".html");
    }
    book.selectedIndex = g;
    book.siteName = Gbk(g == 1 ? "多玩" : "飞库");
    return book;
  }
  std::string Save(const ReaderBook& book) const {
    return GetParam().lastRead ? SaveReaderBook(dir.gbk(), book) : SavePositionFile(dir.gbk() + Gbk("书.Mark"), book);
  }
  std::optional<ReaderBook> Load() const {
    std::string error;
    return GetParam().lastRead ? LoadReaderBook(dir.gbk()) : LoadPositionFile(dir.gbk() + Gbk("书.Mark"), &error);
  }
  TempDir dir;
};

TEST_P(CutSaveTest, LeavesOneWholeBook) {
  const CutSaveCase& c = GetParam();
  ASSERT_EQ(Save(Book(1)), "");
  std::ofstream(dir.path() / "notes.tmp.999999.1") << "another program's";
  const pid_t pid = ::fork();
  if (pid == 0) {
    stepToEndAt = c.step;
    SetCommitStepHookForTests(EndAtStep);
    static_cast<void>(Save(Book(2)));
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save did not reach the step";
  const std::optional<ReaderBook> book = Load();
  ASSERT_TRUE(book);
  const ReaderBook expected = Book(c.step < 2 ? 1 : 2);
  EXPECT_EQ(book->chapters.names, expected.chapters.names);
  EXPECT_EQ(book->chapters.addresses, expected.chapters.addresses);
  EXPECT_EQ(book->selectedIndex, expected.selectedIndex);
  EXPECT_EQ(book->siteName, expected.siteName);
  if (!c.lastRead) {
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"notes.tmp.999999.1", "书.Mark", "书.Mark.list", "书.Mark.set"}));
  }
}

std::vector<CutSaveCase> CutSaveCases() {
  std::vector<CutSaveCase> cases;
  for (bool lastRead : {true, false})
    for (int step = 0; step <= 6; ++step) cases.push_back({lastRead, step});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, CutSaveTest, ::testing::ValuesIn(CutSaveCases()),
                         [](const auto& info) { return CutSaveText(info.param); });

// The reader's close writes the position list and the book's last-read files
// as one set: a close killed at any step leaves a last-read entry that names
// the book default.1-3 hold, never one book's chapter with another's contents.
class CutCloseTest : public ::testing::TestWithParam<int> {
 protected:
  static Lines Positions(int g) {
    return {"-1" + MakeEntry(LastReadName(), Gbk("多玩"), "book" + std::to_string(g), std::to_string(g))};
  }
  static ReaderBook Book(int g) {
    ReaderBook book;
    for (int i = 0; i < g * 3; ++i) {
      book.chapters.names.push_back("book" + std::to_string(g) + "-" + std::to_string(i));
      book.chapters.addresses.push_back(std::to_string(g) + "-" + std::to_string(i) + ".html");
    }
    book.selectedIndex = g;
    book.siteName = Gbk("多玩");
    return book;
  }
  TempDir dir;
};

TEST_P(CutCloseTest, LeavesTheEntryWithItsBook) {
  ASSERT_EQ(SaveClosingState(dir.gbk(), Positions(1), Book(1), Appearance{}), "");
  const pid_t pid = ::fork();
  if (pid == 0) {
    stepToEndAt = GetParam();
    SetCommitStepHookForTests(EndAtStep);
    static_cast<void>(SaveClosingState(dir.gbk(), Positions(2), Book(2), Appearance{}));
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the close did not reach the step";
  const std::optional<ReaderBook> book = LoadReaderBook(dir.gbk());
  const Lines positions = LoadPositions(dir.gbk());
  ASSERT_TRUE(book);
  ASSERT_EQ(positions.size(), 1u);
  const int g = positions == Positions(2) ? 2 : 1;
  EXPECT_EQ(positions, Positions(g));
  EXPECT_EQ(book->chapters.names, Book(g).chapters.names);
  EXPECT_EQ(book->selectedIndex, g);
}

// Steps 0-2 write, link and journal; 3-6 rename the four files; 7 removes the journal.
INSTANTIATE_TEST_SUITE_P(Files, CutCloseTest, ::testing::Range(0, 8),
                         [](const auto& info) { return "Step" + std::to_string(info.param); });

}  // namespace
}  // namespace qb::test
