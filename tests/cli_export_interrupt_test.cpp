// `quillbay-cli export` stopped by Ctrl-C (SIGINT): it ends after the chapter
// in flight with status 130 and leaves a whole book that passes the link
// check, and `--retry-failed` finishes it; a one-file export stopped so
// leaves no file. The sample sites answer each chapter after a short delay,
// so that the signal lands in the middle of the book.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/settings.h"
#include "demo/demo_sites.h"
#include "support/link_check.h"
#include "support/run_cli.h"
#include "support/scripted_server.h"
#include "support/test_files.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::CliRun;
using test::ScriptedReply;
using test::ScriptedServer;

class CliExportInterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    proxy.SetScript([](const std::string& target, int) {
      ScriptedReply reply;
      reply.forward = true;
      // The chapters of the book, not its contents page.
      if (target.starts_with("/duowan/book/1001/") && !target.ends_with("index.html")) reply.delayMs = 25;
      return reply;
    });
    Settings s = DefaultSettings();
    sites.Apply(s);
    proxy.Redirect(s);
    fs::create_directories(home.path() / "set");
    std::ofstream ini(home.path() / "set" / "settings.ini");
    for (const auto& key : SettingKeys()) ini << key.key << "=" << GbkToUtf8(s.*key.field) << "\n";
  }
  // Ctrl-C once `lines` progress lines are out.
  CliRun Interrupted(const std::vector<std::string>& args, int lines) {
    return test::RunCliInterrupted(scratch.path(), home.path(), args, {}, [lines](const std::string& err) {
      return std::count(err.begin(), err.end(), '\n') >= lines;
    });
  }
  fs::path Folder() const { return home.path() / "download" / "多玩" / "书"; }

  DemoSites sites;
  ScriptedServer proxy{sites.Url("")};
  test::TempDir home, scratch;
};

TEST_F(CliExportInterruptTest, StopsAfterTheChapterInFlightAndLeavesAWholeBook) {
  const std::vector<std::string> args = {"export", "1", "book/1001/", "书"};
  const CliRun stopped = Interrupted(args, 5);
  ASSERT_EQ(stopped.exitCode, 130) << stopped.err;
  EXPECT_EQ(stopped.out, Folder().string() + "/\n");
  const size_t said = stopped.err.find("stopped: ");
  ASSERT_NE(said, std::string::npos) << stopped.err;
  const int written = std::stoi(stopped.err.substr(said + 9));
  const int total = std::stoi(stopped.err.substr(stopped.err.find('/', said) + 1));
  EXPECT_GE(written, 5);
  EXPECT_LT(written, total);
  // Every progress line is a page written; the index lists exactly those.
  EXPECT_EQ(static_cast<int>(std::count(stopped.err.begin(), stopped.err.end(), '\n')), written + 1) << stopped.err;
  std::vector<std::string> listed;
  for (int n = 0; n < written; ++n) listed.push_back(std::to_string(n) + ".htm");
  EXPECT_EQ(test::IndexedPages(Folder()), listed);
  EXPECT_FALSE(fs::exists(Folder() / (std::to_string(written) + ".htm")));
  int links = 0;
  EXPECT_EQ(test::DeadLinks(Folder(), &links), std::vector<std::string>{});
  EXPECT_GT(links, written);
  EXPECT_NE(stopped.err.find("--retry-failed"), std::string::npos) << stopped.err;

  std::vector<std::string> retry = args;
  retry.push_back("--retry-failed");
  const CliRun finished = test::RunCli(scratch.path(), home.path(), retry);
  ASSERT_EQ(finished.exitCode, 0) << finished.err;
  EXPECT_EQ(static_cast<int>(test::IndexedPages(Folder()).size()), total);
  EXPECT_EQ(test::DeadLinks(Folder()), std::vector<std::string>{});
  // The last page written before the stop was written again, leading on; the rest once.
  EXPECT_EQ(static_cast<int>(std::count(finished.err.begin(), finished.err.end(), '\n')), total - written + 1)
      << finished.err;
  const CliRun nothingLeft = test::RunCli(scratch.path(), home.path(), retry);
  EXPECT_EQ(nothingLeft.exitCode, 0);
  EXPECT_NE(nothingLeft.err.find("no chapter failed"), std::string::npos) << nothingLeft.err;
}

TEST_F(CliExportInterruptTest, AOneFileExportStoppedLeavesNoFile) {
  const CliRun stopped = Interrupted({"export", "1", "book/1001/", "书", "--format", "txt"}, 5);
  EXPECT_EQ(stopped.exitCode, 130) << stopped.err;
  EXPECT_EQ(stopped.out, "");
  EXPECT_NE(stopped.err.find("stopped: no file was written"), std::string::npos) << stopped.err;
  EXPECT_TRUE(!fs::exists(home.path() / "download") || test::FilesBelow(home.path() / "download").empty());
}

}  // namespace
}  // namespace qb
