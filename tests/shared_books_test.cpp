// The books 墨香书院 and 听雨文库 share: the same book on both sites, found as
// one row by `quillbay-cli find`, its faulty 听雨文库 contents caught by
// `quillbay-cli audit`, and the two chapter lists aligned entry by entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/settings.h"
#include "demo/demo_catalog.h"
#include "demo/demo_rule_pages.h"
#include "demo/demo_sites.h"
#include "harvest/chapter_audit.h"
#include "support/run_cli.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

using test::OutputLines;

TEST(SharedSampleBooks, BothCopiesCarryTheSameBook) {
  for (const demo::SharedBook& s : demo::SharedBooks()) {
    const demo::Book t = demo::BookAt(demo::kTingyuSite, s.tingyuIndex);
    const demo::Book m = demo::BookAt(demo::kMoxiangSite, s.moxiangIndex);
    EXPECT_EQ(t.name, m.name);
    EXPECT_EQ(t.author, m.author);
    EXPECT_EQ(demo::IntroLines(t), demo::IntroLines(m));
    // This one is fatal because the loop below takes its limit from one copy and uses it for both.
    ASSERT_EQ(t.chapters, m.chapters) << t.name;
    for (int ch = 1; ch <= t.chapters; ++ch) {
      ASSERT_EQ(demo::ChapterTitle(t, ch), demo::ChapterTitle(m, ch)) << t.name << " " << ch;
      ASSERT_EQ(demo::ChapterParagraphs(t, ch), demo::ChapterParagraphs(m, ch)) << t.name << " " << ch;
    }
    // Each site keeps its own number for it.
    EXPECT_EQ(demo::BookByNumber(demo::kTingyuSite, t.number)->name, t.name);
    // Looking each number up on its own site must lead back to the same book, since the number is
    // what the addresses of the command-line tests are built from.
    EXPECT_EQ(demo::BookByNumber(demo::kMoxiangSite, m.number)->name, m.name);
  }
}

// The sample sites run inside the test while the command-line program is pointed at them through
// files. SetUp therefore has to write the settings and the rule files before the first Run.
class SharedBooksCli : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings s = DefaultSettings();
    // Apply has to come before the file is written, because the program learns of these values
    // only from settings.ini.
    sites.Apply(s);
    fs::create_directories(home.path() / "set");
    std::ofstream ini(home.path() / "set" / "settings.ini");
    // Each key is written as a live line, without the # of the template. Values are GBK in memory
    // and UTF-8 in the file, so they are converted on the way out.
    for (const auto& key : SettingKeys()) ini << key.key << "=" << GbkToUtf8(s.*key.field) << "\n";
    ini << "fetch.retries=0\n";
    // Closing flushes the buffered text, so that the file is complete before anything reads it.
    ini.close();
    // An empty string means success. A fatal failure in SetUp also keeps the test body from
    // running against half a setup.
    ASSERT_EQ(sites.WriteRuleFiles(home.path() / "sites"), "");
  }
  test::CliRun Run(const std::vector<std::string>& args) { return test::RunCli(scratch.path(), home.path(), args); }
  std::string TingyuAddress(const demo::Book& b) { return sites.Url("/tingyu/book/" + std::to_string(b.number) + "/"); }
  std::string MoxiangAddress(const demo::Book& b) {
    return sites.Url("/moxiang/book/" + std::to_string(b.number) + "/");
  }
  // The titles `quillbay-cli chapters` lists, in order.
  std::vector<std::string> Titles(const std::string& site, const std::string& address, const std::string& name) {
    const test::CliRun run = Run({"chapters", site, address, name});
    // An ASSERT cannot be used here, since it returns without a value. After a failed run the
    // caller gets whatever was printed, and its own size checks stop the test.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> titles;
    // The title is the part before the first tab. A line without a tab is taken whole, because
    // substr accepts npos as its length.
    for (const auto& line : OutputLines(run.out)) titles.push_back(line.substr(0, line.find('\t')));
    return titles;
  }
  DemoSites sites;
  test::TempDir home, scratch;
};

TEST_F(SharedBooksCli, AuditFindsTheGapsPlantedInOneCopyOnly) {
  const demo::Book faulty = demo::BookAt(demo::kTingyuSite, demo::kGapBookTingyuIndex);
  const demo::Book whole = *demo::BookByNumber(
      demo::kMoxiangSite, demo::BookAt(demo::kMoxiangSite, demo::SharedBooks()[0].moxiangIndex).number);
  // Ties the two books together: if the first shared pair were no longer the book with the gaps,
  // the audits would compare unrelated books.
  ASSERT_EQ(demo::SharedBooks()[0].tingyuIndex, demo::kGapBookTingyuIndex);

  const test::CliRun clean = Run({"audit", "墨香书院", MoxiangAddress(whole), whole.name});
  ASSERT_EQ(clean.exitCode, 0) << clean.err;
  // The complete copy must report nothing but this line, which shows that the faults found next
  // belong to the other copy and not to the book.
  EXPECT_EQ(clean.out, "目录完整\n");

  const test::CliRun audited = Run({"audit", "听雨文库", TingyuAddress(faulty), faulty.name});
  ASSERT_EQ(audited.exitCode, 0) << audited.err;
  const std::vector<std::string> lines = OutputLines(audited.out);
  ASSERT_EQ(lines.size(), 4u) << audited.out;
  // Entries (from 0): 1 2 3 4 [5 gone] 6 7 8 [9 gone] 10 11 12 12' 13 …
  EXPECT_EQ(lines[0].substr(0, 6), "gap\t4\t") << lines[0];
  EXPECT_NE(lines[0].find("\t缺第 5 章"), std::string::npos) << lines[0];
  // The number is the position of the entry that follows the gap. Chapter 10 stands at 7 because
  // chapters 5 and 9 are both missing before it.
  EXPECT_EQ(lines[1].substr(0, 6), "gap\t7\t") << lines[1];
  EXPECT_NE(lines[1].find("\t缺第 9 章"), std::string::npos) << lines[1];
  // The second copy of chapter 12 is reported, at 10, and not the first one at 9.
  EXPECT_EQ(lines[2].substr(0, 13), "duplicate\t10\t") << lines[2];
  EXPECT_EQ(lines[3], "缺 2 章，重复 1 章");
}

TEST_F(SharedBooksCli, FindShowsOneRowWithBothSources) {
  const demo::Book book = demo::BookAt(demo::kTingyuSite, demo::SharedBooks()[1].tingyuIndex);
  const test::CliRun json = Run({"find", book.name, "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const nlohmann::json books = nlohmann::json::parse(json.out);
  // Without this flag a result that lacks the book would pass, as none of the checks in the loop
  // would run.
  bool found = false;
  for (const auto& b : books) {
    // Other books may match the search and are passed over. Each row with this name must list both
    // sites, so two separate rows with one site each would fail.
    if (b["name"] != book.name) continue;
    found = true;
    EXPECT_EQ(b["author"], book.author);
    std::vector<std::string> live;
    for (const auto& s : b["sources"]) live.push_back(s["site"]);
    EXPECT_NE(std::find(live.begin(), live.end(), "墨香书院"), live.end()) << json.out;
    EXPECT_NE(std::find(live.begin(), live.end(), "听雨文库"), live.end()) << json.out;
  }
  EXPECT_TRUE(found) << json.out;
}

TEST_F(SharedBooksCli, TheTwoChapterListsAlign) {
  const demo::SharedBook shared = demo::SharedBooks()[0];
  const demo::Book t = demo::BookAt(demo::kTingyuSite, shared.tingyuIndex);
  const demo::Book m = demo::BookAt(demo::kMoxiangSite, shared.moxiangIndex);
  const std::vector<std::string> moxiang = Titles("墨香书院", MoxiangAddress(m), m.name);
  const std::vector<std::string> tingyu = Titles("听雨文库", TingyuAddress(t), t.name);
  ASSERT_EQ(moxiang.size(), static_cast<size_t>(m.chapters));
  // Holds the chapter number behind each entry of the faulty list, in list order, so a position in
  // it is also a position in the titles read from the program.
  const std::vector<int> listed = demo::ListedChapters(t);
  ASSERT_EQ(tingyu.size(), listed.size());

  // Each 墨香书院 chapter goes to the first 听雨文库 entry of its number, the
  // chapters 听雨文库 leaves out to none; and back again.
  std::vector<int> expected;
  // With the gaps at 5 and 9 and chapter 12 listed twice, chapter 5 expects -1, chapter 6 expects
  // 4, chapter 12 expects 9 (the first of its two entries) and chapter 13 expects 11.
  for (int ch = 1; ch <= m.chapters; ++ch) {
    const auto at = std::find(listed.begin(), listed.end(), ch);
    expected.push_back(at == listed.end() ? -1 : static_cast<int>(at - listed.begin()));
  }
  EXPECT_EQ(AlignChapters(moxiang, tingyu), expected);
  const std::vector<int> back = AlignChapters(tingyu, moxiang);
  ASSERT_EQ(back.size(), listed.size());
  // The other list is complete, so chapter n stands at n - 1 there. An entry without a partner
  // (-1) is let through, which leaves open how the repeated chapter is treated.
  for (size_t i = 0; i < listed.size(); ++i)
    if (back[i] >= 0) EXPECT_EQ(back[i], listed[i] - 1) << i;
  // The loop above would also accept a result of nothing but -1, so one entry is fixed: chapter
  // 13, just behind the repeated one, must still find its partner at 12.
  EXPECT_EQ(back[static_cast<size_t>(std::find(listed.begin(), listed.end(), 13) - listed.begin())], 12);
}

}  // namespace
}  // namespace qb
