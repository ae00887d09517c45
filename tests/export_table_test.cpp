// Every row of the export formats' table: its name is what --format finds,
// its ending is what the export writes, it has a caption, and a tiny book
// exported through its writer comes out whole, with its chapters counted,
// its failed chapter listed, a progress step per chapter and Cancel heeded.
#include "export/export_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/appearance.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "support/memory_context.h"
#include "support/test_files.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

std::string RowName(const ::testing::TestParamInfo<size_t>& info) {
  return std::string(ExportFormats()[info.param].name);
}

// The usage text lists the rows in their order: "a, b or c" and "a|b|c".
TEST(ExportTableTest, NamesAreUniqueAndListedForTheUsageText) {
  std::set<std::string_view> names;
  std::string sentence, choices;
  const auto rows = ExportFormats();
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(names.insert(rows[i].name).second) << rows[i].name;
    sentence += (i == 0 ? "" : i + 1 == rows.size() ? " or " : ", ") + std::string(rows[i].name);
    choices += (i == 0 ? "" : "|") + std::string(rows[i].name);
  }
  EXPECT_EQ(ExportFormatNames(nullptr), sentence);
  EXPECT_EQ(ExportFormatChoices(), choices);
  EXPECT_EQ(ExportFormatNames([](const ExportFormatRow& r) { return r.textOptions; }), "txt");
  EXPECT_EQ(FindExportFormat("pdf"), nullptr);
  EXPECT_EQ(FindExportFormat(""), nullptr);
  EXPECT_EQ(FindExportFormat("HTML"), nullptr);  // --format takes the name as it is written
}

// A 多玩 book of three chapters (its export starts with entry 0); the second
// cannot be fetched.
class ExportTableRowTest : public ::testing::TestWithParam<size_t> {
 protected:
  static Settings TinySettings() {
    Settings s = DefaultSettings();
    s.site1Base = "http://pages.test/duowan";
    s.chapterMinChars = "0";  // tiny pages are no block pages here
    return s;
  }
  void SetUp() override {
    request.bookAddress = "book/7/";
    request.bookName = Gbk("小书");
    request.appearance = DefaultAppearance(settings);
    const char* titles[] = {"第一章", "第二章", "第三章"};
    for (int n = 0; n < 3; ++n) {
      const std::string url = "http://pages.test/duowan/book/7/" + std::to_string(n + 1) + ".html";
      request.chapters.names.push_back(Gbk(titles[n]));
      request.chapters.addresses.push_back(url);
      if (n != 1)
        ctx.pages[url] = std::string(120, ' ') + "<div id=\"text\" class=\"typetxt\"><h1>x</h1>正文" +
                         std::to_string(n) + "。<br></div><p>";
    }
  }
  const ExportFormatRow& Row() const { return ExportFormats()[GetParam()]; }
  fs::path Download() const { return dir.path() / "download"; }

  test::TempDir dir;
  Settings settings = TinySettings();
  const Site& site = *SiteByCode(1);
  ExportRequest request;
  test::MemoryContext ctx{site, settings, GbkPathText(dir.path()) + "\\"};
};

TEST_P(ExportTableRowTest, RowIsFoundByItsNameAndDescribesItself) {
  const ExportFormatRow& row = Row();
  EXPECT_EQ(FindExportFormat(row.name), &row);
  EXPECT_EQ(&ExportFormatOf(row.format), &row);
  ASSERT_GE(row.ending.size(), 2u);
  EXPECT_EQ(row.ending.front(), '.');
  EXPECT_FALSE(row.caption.empty());
  ASSERT_NE(row.write, nullptr);
  // One file is chosen from the menu; the folder from F10 and F11.
  EXPECT_EQ(row.menuItem.empty(), row.folder);
  EXPECT_NE(ExportFormatNames(nullptr).find(row.name), std::string::npos);
}

TEST_P(ExportTableRowTest, ExportsTheTinyBookWhole) {
  const ExportFormatRow& row = Row();
  std::vector<ExportStep> steps;
  const ExportResult result = row.write(
      ctx, site, request, [&](const ExportStep& s) { steps.push_back(s); }, nullptr);
  ASSERT_EQ(result.end, ExportEnd::Finished) << result.error;
  EXPECT_EQ(result.chapters, 3);
  EXPECT_EQ(result.failedEntries, std::vector<int>{1});
  ASSERT_EQ(steps.size(), 3u);
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(steps[static_cast<size_t>(n)].entry, n);
    EXPECT_EQ(steps[static_cast<size_t>(n)].done, n + 1);
    EXPECT_EQ(steps[static_cast<size_t>(n)].total, 3);
    EXPECT_EQ(steps[static_cast<size_t>(n)].failed, n == 1);
  }
  if (row.folder) {
    const fs::path folder = RealPath(result.folder);
    EXPECT_TRUE(fs::is_regular_file(folder / "index.htm"));
    for (int n = 0; n < 3; ++n)
      EXPECT_TRUE(fs::is_regular_file(folder / (std::to_string(n) + std::string(row.ending)))) << n;
  } else {
    EXPECT_EQ(RealPath(result.file), Download() / ("小书" + std::string(row.ending)));
    const std::string bytes = test::ReadFile(RealPath(result.file));
    EXPECT_GT(bytes.size(), 0u);
    // A one-file export is the only file it leaves.
    EXPECT_EQ(test::FilesBelow(Download()), std::vector<std::string>{"小书" + std::string(row.ending)});
  }
}

// Cancel after the first chapter: nothing after it is written; a one-file
// export leaves no file at all.
TEST_P(ExportTableRowTest, CancelAfterTheFirstChapterStops) {
  const ExportFormatRow& row = Row();
  std::atomic<bool> stop{false};
  int steps = 0;
  const ExportResult result = row.write(
      ctx, site, request,
      [&](const ExportStep&) {
        ++steps;
        stop = true;
      },
      &stop);
  EXPECT_EQ(result.end, ExportEnd::Stopped);
  EXPECT_EQ(steps, 1);
  if (row.folder) {
    EXPECT_TRUE(fs::is_regular_file(RealPath(result.folder) / ("0" + std::string(row.ending))));
    EXPECT_FALSE(fs::exists(RealPath(result.folder) / ("1" + std::string(row.ending))));
  } else {
    EXPECT_FALSE(fs::exists(Download() / ("小书" + std::string(row.ending))));
  }
}

// The rate comes with each step once two chapters are written some time apart
// (each fetch here lasts 30 ms): the first step has none.
TEST_P(ExportTableRowTest, StepsCarryTheRateFromTheSecondChapterOn) {
  ctx.fetchTime = std::chrono::milliseconds(30);
  std::vector<std::string> rates;
  const ExportResult result = Row().write(
      ctx, site, request, [&](const ExportStep& s) { rates.push_back(s.rate); }, nullptr);
  ASSERT_EQ(result.end, ExportEnd::Finished) << result.error;
  ASSERT_EQ(rates.size(), 3u);
  EXPECT_EQ(rates[0], "");
  for (size_t n = 1; n < rates.size(); ++n) EXPECT_NE(rates[n].find("章/秒"), std::string::npos) << rates[n];
}

INSTANTIATE_TEST_SUITE_P(Rows, ExportTableRowTest, ::testing::Range<size_t>(0, ExportFormats().size()), RowName);

}  // namespace
}  // namespace qb
