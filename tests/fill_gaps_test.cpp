// The gaps of a contents list filled from other sources' lists (export
// --fill): which source lends, where its chapters go, what is left out.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "harvest/chapter_borrow.h"

namespace qb {
namespace {

// Titles in UTF-8; each entry's address is "SOURCE:TITLE", so that where an entry came from shows.
ListPair List(const std::string& source, const std::vector<std::string>& titles) {
  ListPair list;
  for (const std::string& t : titles) {
    list.names.push_back(Utf8ToGbk(t));
    list.addresses.push_back(source + ":" + t);
  }
  return list;
}

struct FillCase {
  const char* name;
  std::vector<std::string> own;
  // The other sources in search order; nullopt: its contents failed.
  std::vector<std::optional<std::vector<std::string>>> others;
  std::vector<std::string> addresses;  // the filled list's addresses, in order
  std::vector<int> filled;
  int duplicatesLeftOut = 0;
  bool asksSources = true;  // a list without gaps asks no source at all
};

class FillGapsTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillGapsTest, PutsTheMissingChaptersInBookOrder) {
  const FillCase& c = GetParam();
  std::vector<std::optional<ListPair>> lists;
  for (size_t i = 0; i < c.others.size(); ++i)
    lists.push_back(c.others[i] ? std::optional(List("s" + std::to_string(i + 1), *c.others[i])) : std::nullopt);
  int asked = 0;
  const FilledContents out = FillGaps(List("own", c.own), [&](int i) -> FillSource {
    ++asked;
    if (i < 0 || static_cast<size_t>(i) >= lists.size()) return {};
    const auto& list = lists[static_cast<size_t>(i)];
    return {true, "s" + std::to_string(i + 1), list ? &*list : nullptr};
  });
  EXPECT_EQ(out.chapters.addresses, c.addresses);
  EXPECT_EQ(out.filled, c.filled);
  EXPECT_EQ(out.duplicatesLeftOut, c.duplicatesLeftOut);
  ASSERT_EQ(out.chapters.names.size(), out.chapters.addresses.size());
  ASSERT_EQ(out.fromSite.size(), out.filled.size());
  for (size_t k = 0; k < out.filled.size(); ++k) {
    const std::string& address = out.chapters.addresses[static_cast<size_t>(out.filled[k])];
    EXPECT_EQ(address.substr(0, address.find(':')), out.fromSite[k]);
  }
  EXPECT_EQ(asked > 0, c.asksSources);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FillGapsTest,
    ::testing::Values(
        // The first source failed, the second lacks the chapter too, the third has it.
        FillCase{"FromTheFirstSourceThatListsIt",
                 {"第1章 甲", "第2章 乙", "第4章 丁"},
                 {std::nullopt, std::vector<std::string>{"第1章 甲", "第2章 乙", "第4章 丁"},
                  std::vector<std::string>{"第一章 甲", "第二章 乙", "第三章 丙", "第四章 丁"}},
                 {"own:第1章 甲", "own:第2章 乙", "s3:第三章 丙", "own:第4章 丁"},
                 {2}},
        // Two chapters in a row, the source listing one of them twice.
        FillCase{"ARunOfMissingChaptersEachOnce",
                 {"第1章 甲", "第2章 乙", "第5章 戊"},
                 {std::vector<std::string>{"第1章 甲", "第2章 乙", "第3章 丙", "第3章 丙", "第4章 丁", "第5章 戊"}},
                 {"own:第1章 甲", "own:第2章 乙", "s1:第3章 丙", "s1:第4章 丁", "own:第5章 戊"},
                 {2, 3}},
        // Volumes that start again: only the second volume's chapter 2 is missing.
        FillCase{"TheMissingChapterOfItsVolume",
                 {"第一卷 第1章 甲", "第一卷 第2章 乙", "第二卷 第1章 丙", "第二卷 第3章 戊"},
                 {std::vector<std::string>{"第一卷 第1章 甲", "第一卷 第2章 乙", "第一卷 第3章 外", "第二卷 第1章 丙",
                                           "第二卷 第2章 丁", "第二卷 第3章 戊"}},
                 {"own:第一卷 第1章 甲", "own:第一卷 第2章 乙", "own:第二卷 第1章 丙", "s1:第二卷 第2章 丁",
                  "own:第二卷 第3章 戊"},
                 {3}},
        // No gap: the repeat goes, and no source is asked.
        FillCase{"ARepeatLeftOutWithoutAsking",
                 {"第1章 甲", "第2章 乙", "第2章 乙", "第3章 丙"},
                 {std::vector<std::string>{"第1章 甲"}},
                 {"own:第1章 甲", "own:第2章 乙", "own:第3章 丙"},
                 {},
                 1,
                 false},
        // No source lists the chapter: the list stays as it was.
        FillCase{"NoSourceHasIt",
                 {"第1章 甲", "第2章 乙", "第4章 丁"},
                 {std::vector<std::string>{"第1章 甲", "第2章 乙", "第4章 丁"}},
                 {"own:第1章 甲", "own:第2章 乙", "own:第4章 丁"},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb
