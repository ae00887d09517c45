// quillbay-cli export --format NAME for every row of the export formats'
// table, against the bundled sample sites: the row's name is accepted, the
// book goes where its ending says, and an unknown name's usage line lists
// every row.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "export/export_table.h"
#include "support/run_cli.h"
#include "support/test_files.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

class CliExportTableTest : public ::testing::TestWithParam<size_t> {
 protected:
  test::CliRun Run(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--demo", "export", "1", "book/1001/", "小书"};
    all.insert(all.end(), args.begin(), args.end());
    return test::RunCli(dir.path(), Home(), all, {"QUILLBAY_DEMO_PORT=" + std::to_string(port)});
  }
  fs::path Home() const { return dir.path() / "home"; }
  test::TempDir dir;
  int port = test::FreePort();
};

TEST_P(CliExportTableTest, TheRowsNameWritesTheBook) {
  const ExportFormatRow& row = ExportFormats()[GetParam()];
  const test::CliRun run = Run({"--format", std::string(row.name)});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string ending(row.ending);
  if (row.folder) {
    const fs::path folder = Home() / "download" / "多玩" / "小书";
    EXPECT_EQ(run.out, folder.string() + "/\n");
    EXPECT_TRUE(fs::is_regular_file(folder / "index.htm"));
    EXPECT_TRUE(fs::is_regular_file(folder / ("0" + ending)));
    // Each progress line names the chapter's page.
    EXPECT_NE(run.err.find(" 0" + ending + " "), std::string::npos) << run.err;
  } else {
    const fs::path file = Home() / "download" / ("小书" + ending);
    EXPECT_EQ(run.out, file.string() + "\n");
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_NE(run.err.find("1/"), std::string::npos) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, CliExportTableTest, ::testing::Range<size_t>(0, ExportFormats().size()),
                         [](const auto& info) { return std::string(ExportFormats()[info.param].name); });

TEST(CliExportTableUsageTest, AnUnknownFormatListsEveryRow) {
  test::TempDir dir;
  const test::CliRun run =
      test::RunCli(dir.path(), dir.path() / "home", {"--demo", "export", "1", "book/1001/", "小书", "--format", "pdf"},
                   {"QUILLBAY_DEMO_PORT=" + std::to_string(test::FreePort())});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("--format is " + ExportFormatNames(nullptr) + ", not \"pdf\""), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir.path() / "home" / "download"));
}

}  // namespace
}  // namespace qb
