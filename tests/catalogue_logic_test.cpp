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

// 定位 and 筛选 in either script: the keyword and the line fold to Simplified
// script, character by character.
struct ScriptCase {
  const char* name;
  const char* keyword;  // UTF-8, searched as GBK (GB18030 where GBK lacks a character)
  const char* line;
  bool found;
};

class AnyScriptSearch : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(AnyScriptSearch, FilterAndLocateFindEitherScript) {
  const auto& c = GetParam();
  const std::vector<std::string> lines = {Gbk("《无关的书》"), Gbk(c.line)};
  FoldedLines folded;
  EXPECT_EQ(FilterLinesInAnyScript(lines, folded, Gbk(c.keyword)), c.found ? std::vector<int>{1} : std::vector<int>{});
  EXPECT_EQ(LocateLineInAnyScript(lines, folded, Gbk(c.keyword)), c.found ? 1 : -1);
  // The lines themselves are never changed.
  EXPECT_EQ(lines[1], Gbk(c.line));
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, AnyScriptSearch,
    ::testing::Values(ScriptCase{"SimplifiedFindsTraditional", "头发", "《長頭髮的女孩》", true},
                      ScriptCase{"TraditionalFindsSimplified", "龍族", "《龙族》", true},
                      ScriptCase{"TraditionalFindsTraditional", "龍族", "《龍族》", true},
                      ScriptCase{"TaiwanFormFindsSimplified", "這裡", "《在这里等你》", true},
                      ScriptCase{"SimplifiedFindsTraditionalVariant", "这里", "《在這裏等你》", true},
                      ScriptCase{"TaiwanFormFindsTraditionalVariant", "這裡", "《在這裏等你》", true},
                      ScriptCase{"HongKongFormFindsSimplified", "衞星", "《卫星坠落》", true},
                      ScriptCase{"SimplifiedFindsHongKongForm", "卫星", "《衞星墜落》", true},
                      ScriptCase{"HongKongLineFindsTaiwanKeyword", "綫索", "《線索》", true},
                      ScriptCase{"AsciiInATraditionalLine", "QQ", "《QQ戀愛》", true},
                      ScriptCase{"AsciiStaysCaseSensitive", "qq", "《QQ戀愛》", false},
                      ScriptCase{"MixedAsciiAndScripts", "重生3之龙", "《重生3之龍王》", true},
                      ScriptCase{"DifferentWordNotFound", "头发", "《頭痛》", false},
                      // 𠮷 has no GBK code (four bytes in GB18030): the keyword is compared in UTF-16.
                      ScriptCase{"KeywordGbkCannotWrite", "𠮷野家", "《𠮷野傢的夜》", true},
                      ScriptCase{"KeywordGbkCannotWriteNotFound", "𠮷野家", "《吉野家》", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnyScriptSearch, EveryWordOfTheFilterInEitherScript) {
  const std::vector<std::string> lines = {Gbk("《龍王傳說》 作者：唐三"), Gbk("《龙王》 作者：别人"),
                                          Gbk("《傳說》")};
  FoldedLines folded;
  EXPECT_EQ(FilterLinesInAnyScript(lines, folded, Gbk("传说 龍王")), std::vector<int>{0});
  EXPECT_EQ(FilterLinesInAnyScript(lines, folded, Gbk("傳說 ")), std::vector<int>{});  // an empty word
  EXPECT_EQ(LocateLineInAnyScript(lines, folded, Gbk("传说")), 0);
  EXPECT_EQ(LocateLineInAnyScript(lines, folded, ""), -1);
}

// The folded copy is made once and kept; Drop makes the next search fold the
// lines as they are then, and a copy whose count no longer fits is made again.
TEST(FoldedLinesCopy, FollowsTheListThroughDrop) {
  std::vector<std::string> lines = {Gbk("《龍族》"), Gbk("《星辰》")};
  FoldedLines folded;
  EXPECT_FALSE(folded.Made());
  EXPECT_EQ(LocateLineInAnyScript(lines, folded, Gbk("龙族")), 0);
  EXPECT_TRUE(folded.Made());

  lines = {Gbk("《星辰》"), Gbk("《龍族》")};  // the same count: only Drop tells
  folded.Drop();
  EXPECT_FALSE(folded.Made());
  EXPECT_EQ(LocateLineInAnyScript(lines, folded, Gbk("龙族")), 1);

  lines.push_back(Gbk("《鳳凰》"));  // a line added without Drop
  EXPECT_EQ(FilterLinesInAnyScript(lines, folded, Gbk("凤凰")), std::vector<int>{2});
  lines.clear();
  EXPECT_EQ(LocateLineInAnyScript(lines, folded, Gbk("凤凰")), -1);
}

}  // namespace
}  // namespace qb
