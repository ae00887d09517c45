// The export beside the reader window: the runner against the bundled sample
// sites, its bar signals, and Cancel after the chapter in progress.
#include "gui/reader/export_runner.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <filesystem>

#include "base/appearance.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "demo/demo_sites.h"
#include "harvest/chapters.h"
#include "net/client_context.h"
#include "net/http_client.h"
#include "support/link_check.h"
#include "support/test_files.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

class ExportRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    demo.Apply(settings);
    request.bookAddress = "book/1006/";
    request.bookName = Gbk("书");
    request.appearance = DefaultAppearance(settings);
    request.pictures = true;
    HttpClient client(HttpOptions::ChapterList());
    ClientHarvestContext ctx(client, &site, settings, appDir);
    HarvestChapterList(ctx, site, request.bookAddress, request.bookName, request.chapters);
    ASSERT_GT(request.chapters.names.size(), 2u);
  }
  // Runs the export to its end; `cancelAfterFirst` stops it when the first page is written.
  ExportResult Run(bool cancelAfterFirst) {
    auto* runner = new ExportRunner(site, settings, appDir, request);
    QEventLoop loop;
    ExportResult result;
    QObject::connect(runner, &ExportRunner::barRange, [&](int total) { range = total; });
    // Direct: Cancel lands while the worker is still on its first chapter's heels.
    QObject::connect(
        runner, &ExportRunner::chapterDone, runner,
        [&, runner](int, int, int, bool) {
          ++steps;
          if (cancelAfterFirst) runner->Stop();
        },
        Qt::DirectConnection);
    QObject::connect(runner, &ExportRunner::exported, [&, runner] {
      result = runner->result();
      loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    runner->start();
    loop.exec();
    return result;
  }
  fs::path Folder() const { return dir.path() / "download" / GbkToUtf8(site.name) / GbkToUtf8(Gbk("书")); }

  test::TempDir dir;
  DemoSites demo;
  Settings settings = DefaultSettings();
  const Site& site = *SiteByCode(1);
  std::string appDir = GbkPathText(dir.path()) + "\\";
  ExportRequest request;
  int range = -1;
  int steps = 0;
};

TEST_F(ExportRunnerTest, ExportsEveryChapterAndMovesTheBarPerChapter) {
  const ExportResult result = Run(false);
  const int total = static_cast<int>(request.chapters.names.size());
  EXPECT_EQ(result.end, ExportEnd::Finished) << GbkToUtf8(result.error);
  EXPECT_EQ(range, total);
  EXPECT_EQ(steps, total);
  EXPECT_EQ(result.pages, total);
  EXPECT_TRUE(fs::is_regular_file(Folder() / (std::to_string(total - 1) + ".htm")));
}

// Cancel ends the export after the chapter in progress: its page stays, and
// the folder is a whole book of that one page, which leads back to the index.
TEST_F(ExportRunnerTest, CancelStopsAfterTheChapterInProgress) {
  const ExportResult result = Run(true);
  EXPECT_EQ(result.end, ExportEnd::Stopped);
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(result.pages, 1);
  EXPECT_EQ(result.listed, 1);
  EXPECT_EQ(result.total, static_cast<int>(request.chapters.names.size()));
  EXPECT_TRUE(fs::is_regular_file(Folder() / "0.htm"));
  EXPECT_FALSE(fs::exists(Folder() / "1.htm"));
  EXPECT_EQ(result.folder.empty(), false);
  EXPECT_EQ(test::IndexedPages(Folder()), std::vector<std::string>{"0.htm"});
  EXPECT_EQ(test::DeadLinks(Folder()), std::vector<std::string>{});
}

}  // namespace
}  // namespace qb
