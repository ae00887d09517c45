// The catalogue's filter and locate, which compare as characters: a keyword
// searched in the lines' GBK bytes must match only where a character starts,
// and a keyword with bytes that are no character is compared in UTF-16.
#include "base/catalogue_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/gbk.h"

namespace qb {
namespace {

struct SearchCase {
  const char* name;
  std::vector<std::string> lines;  // GBK
  std::string keyword;             // GBK
  std::vector<int> kept;
  int located;  // LocateLine searches the whole keyword, spaces too
};

class CharacterSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(CharacterSearch, FilterAndLocateMatchWholeCharacters) {
  const auto& c = GetParam();
  EXPECT_EQ(FilterLines(c.lines, c.keyword), c.kept);
  EXPECT_EQ(LocateLine(c.lines, c.keyword), c.located);
}

// 啊 is B0 A1, 、 is A1 A2 and the ideographic space A1 A1: "啊、" holds the
// space's bytes across its two characters. 丂 is 81 40 and 乗 81 5C, whose
// trail bytes are "@" and "\\".
INSTANTIATE_TEST_SUITE_P(
    Catalogue, CharacterSearch,
    ::testing::Values(SearchCase{"KeywordAcrossTwoCharacters", {Gbk("啊、"), Gbk("x　y")}, Gbk("　"), {1}, 1},
                      SearchCase{"KeywordAtACharacterAfterALookalike", {Gbk("啊、啊　")}, Gbk("　"), {0}, 0},
                      SearchCase{"AsciiInATrailByte", {Gbk("丂"), Gbk("a@b")}, "@", {1}, 1},
                      SearchCase{"BackslashInATrailByte", {Gbk("乗"), Gbk("a\\b")}, "\\", {1}, 1},
                      SearchCase{"TwoWordsOneAcross", {Gbk("啊、重生"), Gbk("　重生")}, Gbk("重生 　"), {1}, -1},
                      // "\xFF" is no character: it is U+FFFD, and so is every other bad byte.
                      SearchCase{"BadByteMatchesEveryBadByte", {"a\xFF", "b\x81", "c"}, "\xFF", {0, 1}, 0},
                      SearchCase{"LeadByteAloneAtTheEnd", {Gbk("啊"), "x\xB0"}, "\xB0", {1}, 1},
                      SearchCase{"EmptyKeyword", {"a"}, "", {}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb
