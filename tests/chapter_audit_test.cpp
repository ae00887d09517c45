// Chapter numbers read from titles, the audit of a contents list and the
// alignment of two sources' lists of one book.
#include "harvest/chapter_audit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qb {
namespace {

// A value of -1 marks text that is not read as a numeral: the empty string, "十a" with its stray
// letter, and "99999999999", which is all digits but too large to be accepted.
struct NumeralCase {
  const char* text;
  long value;
};

class Numerals : public ::testing::TestWithParam<NumeralCase> {};

// Turns a row's UTF-8 text into the code points ParseNumeral is given. The text must be
// well-formed and end in a NUL, because neither lead nor continuation bytes are checked.
std::u32string U32(const char* utf8) {
  std::u32string out;
  for (size_t i = 0; utf8[i];) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // The lead byte alone fixes the length of the sequence: "十" is E5 8D 81, and E5 lies between
    // E0 and F0, so it takes three bytes.
    const int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The mask drops the length bits of the lead byte and keeps its payload; E5 & 0F leaves 5.
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // Each continuation byte adds its low six bits. For "十", 5 becomes 0x14D after 8D and 0x5341
    // after 81, which is its code point.
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<size_t>(len);
  }
  return out;
}

TEST_P(Numerals, ReadsTheValue) { EXPECT_EQ(ParseNumeral(U32(GetParam().text)), GetParam().value) << GetParam().text; }

// The rows hold several ways of writing numbers. A unit with no digit before it counts once, so
// "十" is 10 and "一百十" is 110. Digits with no unit at all are read by place, so "一二三" is 123. "零"
// after a unit only bridges a skipped place, as in "一百零五" for 105.
INSTANTIATE_TEST_SUITE_P(Table, Numerals,
                         ::testing::Values(NumeralCase{"12", 12}, NumeralCase{"０１２", 12}, NumeralCase{"十", 10},
                                           NumeralCase{"十二", 12}, NumeralCase{"一十二", 12},
                                           NumeralCase{"二十", 20}, NumeralCase{"一百零五", 105},
                                           NumeralCase{"一百十", 110}, NumeralCase{"两千", 2000},
                                           NumeralCase{"两千零一十", 2010}, NumeralCase{"一万二千三百四十五", 12345},
                                           NumeralCase{"二十万", 200000}, NumeralCase{"万", 10000},
                                           NumeralCase{"零", 0}, NumeralCase{"〇", 0},
                                           NumeralCase{"一二三", 123}, NumeralCase{"二〇一九", 2019},
                                           NumeralCase{"壹佰贰拾叁", 123}, NumeralCase{"", -1},
                                           NumeralCase{"十a", -1}, NumeralCase{"99999999999", -1}));

// A volume of 0 means the title names none, and a number of 0 means no chapter number was found. A
// special chapter can still carry a number: "番外二" is an Extra with number 2.
struct TitleCase {
  const char* title;
  ChapterNumber::Kind kind;
  long volume;
  long number;
  // The text by which titles are compared. A numbered title loses its volume and chapter marks,
  // while words such as "序章" or "番外二" stay in it.
  const char* normalised;
};

class Titles : public ::testing::TestWithParam<TitleCase> {};

// Both functions get the same raw title, so a row also shows that they agree on what is a number
// mark: "2019年的夏天" has no number and therefore keeps its 2019.
TEST_P(Titles, NumberAndComparedTitle) {
  const TitleCase& c = GetParam();
  const ChapterNumber n = ParseChapterNumber(c.title);
  EXPECT_EQ(n.kind, c.kind) << c.title;
  EXPECT_EQ(n.volume, c.volume) << c.title;
  EXPECT_EQ(n.number, c.number) << c.title;
  EXPECT_EQ(NormaliseChapterTitle(c.title), c.normalised) << c.title;
}

using K = ChapterNumber::Kind;
// Notes in brackets such as "（求月票）" and "【加更】" vanish, but "(上)" leaves its "上", without which the
// two halves of a chapter would compare as equal. A bare leading number counts when a blank or a
// dot follows, as in "12 " and "012.", but not in "2019年".
INSTANTIATE_TEST_SUITE_P(
    Table, Titles,
    ::testing::Values(TitleCase{"第十二章 风起云涌", K::Numbered, 0, 12, "风起云涌"},
                      TitleCase{"第12章 风起云涌", K::Numbered, 0, 12, "风起云涌"},
                      TitleCase{"第一十二章　风起云涌", K::Numbered, 0, 12, "风起云涌"},
                      TitleCase{"第０１２章：风起云涌", K::Numbered, 0, 12, "风起云涌"},
                      TitleCase{"第二卷 第三章 归来", K::Numbered, 2, 3, "归来"},
                      TitleCase{"卷三 第1章 归来", K::Numbered, 3, 1, "归来"},
                      TitleCase{"正文 第一百零五回 夜行", K::Numbered, 0, 105, "正文夜行"},
                      TitleCase{"第12章 风起云涌（求月票）", K::Numbered, 0, 12, "风起云涌"},
                      TitleCase{"【加更】第12章 风起云涌", K::Numbered, 0, 12, "风起云涌"},
                      TitleCase{"第12章 风起云涌(上)", K::Numbered, 0, 12, "风起云涌上"},
                      TitleCase{"12 风起云涌", K::Numbered, 0, 12, "风起云涌"},
                      TitleCase{"012.风起云涌", K::Numbered, 0, 12, "风起云涌"},
                      TitleCase{"2019年的夏天", K::None, 0, 0, "2019年的夏天"},
                      TitleCase{"Ｃｈａｐｔｅｒ Ｏｎｅ", K::None, 0, 0, "chapterone"},
                      TitleCase{"序章 少年", K::Prologue, 0, 0, "序章少年"},
                      TitleCase{"楔子", K::Prologue, 0, 0, "楔子"}, TitleCase{"番外二 往事", K::Extra, 0, 2, "番外二往事"},
                      TitleCase{"尾声", K::Epilogue, 0, 0, "尾声"}, TitleCase{"后记", K::Epilogue, 0, 0, "后记"},
                      TitleCase{"上架感言", K::None, 0, 0, "上架感言"},
                      // Traditional script reads as Simplified: numerals, markers and the compared text.
                      TitleCase{"第十二章 風起雲湧", K::Numbered, 0, 12, "风起云涌"},
                      TitleCase{"第兩千零一十章 歸來", K::Numbered, 0, 2010, "归来"},
                      TitleCase{"第二卷 第三章 歸來", K::Numbered, 2, 3, "归来"},
                      TitleCase{"尾聲", K::Epilogue, 0, 0, "尾声"}, TitleCase{"後記", K::Epilogue, 0, 0, "后记"}));

struct AuditCase {
  const char* name;
  std::vector<std::string> titles;
  // Counts chapters, not gaps: the jumps from 2 to 5 and from 6 to 10 lack 3–4 and 7–9, which
  // makes 5.
  long missing;
  int duplicates;
  int outOfOrder;
  // Names only the counts above zero. With all three at zero it is "目录完整", or "章节没有编号" when no
  // title has a number.
  const char* summary;
  // index:note of each finding, in order
  std::vector<std::string> marks;
};

class Audits : public ::testing::TestWithParam<AuditCase> {};

TEST_P(Audits, FindsWhatIsWrong) {
  const AuditCase& c = GetParam();
  const ChapterAudit a = AuditChapters(c.titles);
  EXPECT_EQ(a.missing, c.missing);
  EXPECT_EQ(a.duplicates, c.duplicates);
  EXPECT_EQ(a.outOfOrder, c.outOfOrder);
  EXPECT_EQ(a.Summary(), c.summary);
  std::vector<std::string> marks;
  // The index counts from 0 but the entry named inside a note counts from 1, so "2:重复：同第 2 项" says
  // that the third entry repeats the second.
  for (const auto& f : a.findings) marks.push_back(std::to_string(f.index) + ":" + f.note);
  EXPECT_EQ(marks, c.marks);
}

// A chapter that turns up late is out of order and not missing: in 1, 2, 4, 3, 5 the late 3 closes
// the gap before 4. A new volume may start again at 1 or count on from the last one, and neither
// is a finding. A leap as wide as 2 to 2019 is not counted as a gap.
INSTANTIATE_TEST_SUITE_P(
    Table, Audits,
    ::testing::Values(
        AuditCase{"Whole", {"序章", "第一章 甲", "第二章 乙", "第三章 丙", "番外 丁", "尾声"}, 0, 0, 0, "目录完整", {}},
        AuditCase{"Gaps",
                  {"第1章 甲", "第2章 乙", "第5章 戊", "第6章 己", "第十章 癸"},
                  5,
                  0,
                  0,
                  "缺 5 章",
                  {"2:缺第 3–4 章", "4:缺第 7–9 章"}},
        AuditCase{"RepeatedEntry",
                  {"第1章 甲", "第2章 乙", "第2章 乙", "第3章 丙", "第3章　丙（求票）"},
                  0,
                  2,
                  0,
                  "重复 2 章",
                  {"2:重复：同第 2 项（第 2 章）", "4:重复：同第 4 项（第 3 章）"}},
        AuditCase{"PartsAreNoRepeat", {"第1章 甲(上)", "第1章 甲(下)", "第2章 乙"}, 0, 0, 0, "目录完整", {}},
        AuditCase{"OutOfOrderFillsNoGap",
                  {"第1章 甲", "第2章 乙", "第4章 丁", "第3章 丙", "第5章 戊"},
                  0,
                  0,
                  1,
                  "乱序 1 章",
                  {"3:乱序：第 3 章在第 4 章之后"}},
        AuditCase{"VolumesRestart",
                  {"第一卷 第1章 甲", "第一卷 第2章 乙", "第二卷 第1章 丙", "第二卷 第3章 戊"},
                  1,
                  0,
                  0,
                  "缺 1 章",
                  {"3:缺第 2 章"}},
        AuditCase{"VolumesGoOnCounting",
                  {"第一卷 第1章 甲", "第一卷 第2章 乙", "第二卷 第3章 丙", "第二卷 第5章 戊"},
                  1,
                  0,
                  0,
                  "缺 1 章",
                  {"3:缺第 4 章"}},
        AuditCase{"AYearIsNoGap", {"第1章 甲", "第2章 乙", "第2019章 那年"}, 0, 0, 0, "目录完整", {}},
        AuditCase{"AllWrongAtOnce",
                  {"第1章 甲", "第3章 丙", "第3章 丙", "第2章 乙", "第6章 己"},
                  2,
                  1,
                  1,
                  "缺 2 章，重复 1 章，乱序 1 章",
                  {"2:重复：同第 2 项（第 3 章）", "3:乱序：第 2 章在第 3 章之后", "4:缺第 4–5 章"}},
        AuditCase{"NoNumbers", {"甲", "乙"}, 0, 0, 0, "章节没有编号", {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct AlignCase {
  const char* name;
  std::vector<std::string> from, to;
  // One slot for each entry of from, holding the index from 0 of its partner in to, or -1 where it
  // has none.
  std::vector<int> expected;
};

class Alignments : public ::testing::TestWithParam<AlignCase> {};

TEST_P(Alignments, PairsTheSameChapters) {
  const AlignCase& c = GetParam();
  EXPECT_EQ(AlignChapters(c.from, c.to), c.expected);
}

// Partners rise strictly from slot to slot. With 1, 2, 3 against 1, 3, 2, pairing both 2 and 3
// would cross, so 2 gets -1. Of two repeated entries the first is paired. An equal number is
// enough when the title was changed, and unnumbered entries pair by their compared text.
INSTANTIATE_TEST_SUITE_P(
    Table, Alignments,
    ::testing::Values(
        AlignCase{"NumeralsDiffer",
                  {"第一章 甲", "第二章 乙", "第十二章 丙"},
                  {"第1章 甲", "第2章 乙", "第12章 丙"},
                  {0, 1, 2}},
        AlignCase{"MissingOnTheOtherSide",
                  {"第1章 甲", "第2章 乙", "第3章 丙", "第4章 丁"},
                  {"第1章 甲", "第3章 丙", "第4章 丁"},
                  {0, -1, 1, 2}},
        AlignCase{"ExtraOnTheOtherSide",
                  {"第1章 甲", "第2章 乙"},
                  {"公告", "第1章 甲", "上架感言", "第2章 乙"},
                  {1, 3}},
        AlignCase{"Renamed",
                  {"第1章 甲", "第2章 乙", "第3章 丙"},
                  {"第1章 甲", "第2章 乙之二", "第3章 丙"},
                  {0, 1, 2}},
        AlignCase{"RepeatedEntryOnTheOtherSide",
                  {"第1章 甲", "第2章 乙", "第3章 丙"},
                  {"第1章 甲", "第2章 乙", "第2章 乙", "第3章 丙"},
                  {0, 1, 3}},
        AlignCase{"RepeatedEntryOnThisSide",
                  {"第1章 甲", "第2章 乙", "第2章 乙", "第3章 丙"},
                  {"第1章 甲", "第2章 乙", "第3章 丙"},
                  {0, 1, -1, 2}},
        AlignCase{"TraditionalAgainstSimplified",
                  {"第1章 青灯", "第2章 长街", "第3章 归途"},
                  {"第一章 青燈", "第三章 歸途"},
                  {0, -1, 1}},
        AlignCase{"AdsInTitles",
                  {"第1章 甲", "第2章 乙"},
                  {"第1章 甲（求收藏）", "【首发】第2章 乙"},
                  {0, 1}},
        AlignCase{"UnnumberedBetweenMatches",
                  {"第1章 甲", "感言", "第2章 乙"},
                  {"第1章 甲", "感言！", "第2章 乙"},
                  {0, 1, 2}},
        AlignCase{"VolumesRestartTheirNumbers",
                  {"第一卷 第1章 甲", "第一卷 第2章 乙", "第二卷 第1章 丙", "第二卷 第2章 丁"},
                  {"第1卷 第1章", "第1卷 第2章", "第2卷 第1章", "第2卷 第2章"},
                  {0, 1, 2, 3}},
        AlignCase{"ReorderedKeepsTheOrder",
                  {"第1章 甲", "第2章 乙", "第3章 丙"},
                  {"第1章 甲", "第3章 丙", "第2章 乙"},
                  {0, -1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The arguments are the alignment, an index in the first list and the size of the second list,
// which bounds the result.
TEST(AlignedIndex, FallsBackToTheNearestMatchBefore) {
  const std::vector<int> alignment{0, -1, 2, -1, -1};
  EXPECT_EQ(AlignedIndex(alignment, 0, 10), 0);
  // Entry 1 has no partner, so the match before it is used, entry 0 at 0, plus the distance of 1.
  EXPECT_EQ(AlignedIndex(alignment, 1, 10), 1);
  EXPECT_EQ(AlignedIndex(alignment, 4, 10), 4);
  // Entry 2 at 2 plus a distance of 2 gives 4, which is held to the last index of a list of three.
  EXPECT_EQ(AlignedIndex(alignment, 4, 3), 2);
  // With no match before it, an entry keeps its own index.
  EXPECT_EQ(AlignedIndex({-1, -1}, 1, 5), 1);
  // An empty second list has no index to give, so even a matched entry yields -1.
  EXPECT_EQ(AlignedIndex(alignment, 2, 0), -1);
}

}  // namespace
}  // namespace qb
