// Harvesting behind the progress window, on the bundled sample sites: picking
// sites, updating a category, opening a book, Cancel, the error path, the tray.
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>

#include "base/sites.h"
#include "catalogue_fixture.h"
#include "demo/demo_sites.h"
#include "desktop/tray.h"
#include "gui/progress/fetch_worker.h"
#include "harvest/chapter_list.h"
#include "harvest/duowan.h"
#include "support/loopback_server.h"
#include "support/scripted_server.h"
#include "temp_dir.h"

namespace qb::test {
namespace {

using Lines = std::vector<std::string>;

class WorkerTest : public CatalogueTest {
 protected:
  DemoSites sites;

  CatalogueWindow& StartOnSamples() {
    CatalogueWindow& f = Start();
    sites.Apply(f.settings);
    return f;
  }
  // Opens the 小说阅读网 sample book 20001 from a one-line book list.
  static void OpenSampleBook(CatalogueWindow& f) {
    f.ListBox2->SetItems({Gbk("《书》")});
    f.BookURLList = {"20001"};
    f.ListBox2->SetItemIndex(0);
    f.OpenClicked();
  }
  // Runs the main thread's events until the current worker has ended and
  // handed over: it is released then.
  void WaitForWorker(CatalogueWindow& f) {
    const QPointer<FetchWorker> worker = f.CurrentWorker();
    ASSERT_NE(worker, nullptr);
    QElapsedTimer timer;
    timer.start();
    while (worker && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(worker, nullptr) << "the worker did not end";
    EXPECT_EQ(f.CurrentWorker(), nullptr);
    QCoreApplication::processEvents();
  }
};

TEST_F(WorkerTest, SitesWithCategoryPagesAreHarvestedOnceAndWritten) {
  CatalogueWindow& f = StartOnSamples();
  for (int code : {1, 2, 4}) {
    f.SiteCommand(code);
    EXPECT_GT(f.ListBox1->Count(), 5) << code;
    EXPECT_EQ(f.fenleiURLList.size(), static_cast<size_t>(f.ListBox1->Count()));
    EXPECT_EQ(f.ListBox1->ItemIndex(), 0);
  }
  EXPECT_EQ(Read("多玩/fenlei.ml").substr(0, 14), "所有分类\r\n");
  EXPECT_TRUE(Exists("小说阅读网/fenlei.ml.list"));
  EXPECT_TRUE(Exists("飞库/fenlei.ml.list"));
  // A second choice loads the files and makes no request.
  f.settings.site2Base = "http://127.0.0.1:1";
  f.SiteCommand(2);
  EXPECT_EQ(f.ListBox1->Count(), 11);
}

TEST_F(WorkerTest, UpdateFillsTheCategoryBehindTheProgressWindow) {
  CatalogueWindow& f = StartOnSamples();
  f.SiteCommand(2);
  f.show();
  dialogs::QueueYesNo(true);
  f.RefreshBookList();
  EXPECT_FALSE(f.isVisible());
  EXPECT_TRUE(form4().isVisible());
  WaitForWorker(f);
  EXPECT_TRUE(f.isVisible());
  EXPECT_FALSE(form4().isVisible());
  EXPECT_EQ(f.trayOwner(), TrayOwner::Catalogue);
  EXPECT_GT(f.ListBox2->Count(), 20);
  EXPECT_EQ(f.ListBox2->ItemIndex(), 0);
  EXPECT_EQ(f.PanelStatus->text().toStdString(), "total: " + std::to_string(f.ListBox2->Count()) + " 本");
  const std::string category = GbkToUtf8(f.ListBox1->Line(0));
  EXPECT_EQ(Read("小说阅读网/" + category + ".ml.list").substr(0, 5), GbkToUtf8(f.BookURLList[0]));
  EXPECT_EQ(form4().ProgressBar1->value(), 100);
}

// An update whose list cannot be written says so, naming the file.
TEST_F(WorkerTest, UnwritableBookListIsReported) {
  CatalogueWindow& f = StartOnSamples();
  f.SiteCommand(2);
  const std::string category = GbkToUtf8(f.ListBox1->Line(0));
  std::filesystem::create_directories(Path("小说阅读网/" + category + ".ml.list"));
  dialogs::QueueYesNo(true);
  f.RefreshBookList();
  WaitForWorker(f);
  EXPECT_TRUE(f.isVisible());
  const Lines messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("无法写入文件：", 0), 0u) << messages[0];
  EXPECT_NE(messages[0].find(category + ".ml"), std::string::npos) << messages[0];
}

// The window's update fetches a 飞库 category's list pages several at once
// (fetch.concurrency): the list and its files are those of one page after
// the other.
TEST_F(WorkerTest, FeikuUpdateWithPagesAtOnceGivesTheSameList) {
  CatalogueWindow& f = StartOnSamples();
  f.SiteCommand(4);
  const auto update = [&](const char* concurrency) {
    f.settings.fetchConcurrency = concurrency;
    dialogs::QueueYesNo(true);
    f.RefreshBookList();
    WaitForWorker(f);
  };
  // A category of more than two pages of 20, so that pages are fetched ahead.
  int row = 0;
  for (; row < f.ListBox1->Count(); ++row) {
    f.ListBox1->SetItemIndex(row);
    f.ShowCategoryBooks();
    update("1");
    if (f.ListBox2->Count() > 2 * 20) break;
  }
  ASSERT_LT(row, f.ListBox1->Count()) << "no category of three pages";
  const std::string category = GbkToUtf8(f.ListBox1->Line(row));
  const Lines one = Utf8(f.ListBox2->Items());
  const std::string oneFiles = Read("飞库/" + category + ".ml") + Read("飞库/" + category + ".ml.list");
  update("4");
  EXPECT_EQ(Utf8(f.ListBox2->Items()), one);
  EXPECT_EQ(Read("飞库/" + category + ".ml") + Read("飞库/" + category + ".ml.list"), oneFiles);
}

// A 飞库 update whose first page does not arrive keeps the shown list and its
// files, and says that nothing came.
TEST_F(WorkerTest, FeikuUpdateThatFindsNothingKeepsTheList) {
  ClosedPort closed;
  CatalogueWindow& f = StartOnSamples();
  f.SiteCommand(4);
  dialogs::QueueYesNo(true);
  f.RefreshBookList();
  WaitForWorker(f);
  const Lines harvested = Utf8(f.ListBox2->Items());
  ASSERT_FALSE(harvested.empty());
  const std::string category = GbkToUtf8(f.ListBox1->Line(0));
  const std::string file = Read("飞库/" + category + ".ml");
  f.settings.site4Base = closed.Url("");
  dialogs::QueueYesNo(true);
  f.RefreshBookList();
  WaitForWorker(f);
  EXPECT_EQ(Messages(), Lines{"更新失败：没有下载到任何书目，原有的列表没有改动。"});
  EXPECT_EQ(Utf8(f.ListBox2->Items()), harvested);
  EXPECT_EQ(Read("飞库/" + category + ".ml"), file);
  EXPECT_TRUE(f.isVisible());
}

TEST_F(WorkerTest, YanqingAsksThenHarvestsBlocks) {
  CatalogueWindow& f = StartOnSamples();
  dialogs::QueueYesNo(false);  // No: the catalogue shows 多玩 instead
  f.SiteCommand(3);
  EXPECT_EQ(GbkToUtf8(f.SiteName), "多玩");
  EXPECT_EQ(f.Tag, 1);

  dialogs::QueueYesNo(true);
  f.SiteCommand(3);
  WaitForWorker(f);
  EXPECT_EQ(Utf8(f.ListBox1->Items()), (Lines{"5000", "10000", "15000"}));
  EXPECT_EQ(Read("言情小说吧/fenlei.ml"), "5000\r\n10000\r\n15000\r\n");
  EXPECT_FALSE(Exists("言情小说吧/fenlei.ml.list"));
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(f.ListBox1->ItemIndex(), 2);  // the last block, whose books are shown
  EXPECT_EQ(f.ListBox2->Count(), 2345);
  EXPECT_EQ(Read("言情小说吧/15000.ml.list").size(), 2345u * 7);  // five-digit numbers and CR LF
}

TEST_F(WorkerTest, OpeningABookShowsTheReaderWithItsChapters) {
  CatalogueWindow& f = StartOnSamples();
  f.SiteCommand(4);
  dialogs::QueueYesNo(true);
  f.RefreshBookList();
  WaitForWorker(f);
  ASSERT_GT(f.ListBox2->Count(), 0);
  f.OpenClicked();
  EXPECT_FALSE(f.isVisible());
  EXPECT_TRUE(form4().isVisible());
  EXPECT_EQ(form4().Tag, ProgressWork::ChapterList);
  EXPECT_EQ(f.trayOwner(), TrayOwner::Progress);
  WaitForWorker(f);
  EXPECT_TRUE(form2().isVisible());
  EXPECT_FALSE(form4().isVisible());
  EXPECT_EQ(f.trayOwner(), TrayOwner::Reader);
  EXPECT_GT(form2().ListBox1->Count(), 10);
  EXPECT_EQ(form2().PageUrlList.size(), static_cast<size_t>(form2().ListBox1->Count()));
  EXPECT_EQ(form2().ListBox1->ItemIndex(), 0);
  EXPECT_TRUE(Exists("tmp"));
  form2().hide();
}

// Cancel before the worker could hand anything back (its finishing step waits
// for this thread), in both kinds of work.
TEST_F(WorkerTest, CancelDuringBookListUpdate) {
  CatalogueWindow& f = StartOnSamples();
  f.SiteCommand(1);
  ListPair before;
  dialogs::QueueYesNo(true);
  f.RefreshBookList();
  form4().CancelPressed();
  EXPECT_EQ(Messages(), Lines{"更新已取消，需要重新装载数据！"});
  EXPECT_TRUE(f.isVisible());
  EXPECT_FALSE(form4().isVisible());
  EXPECT_EQ(f.trayOwner(), TrayOwner::Catalogue);
  WaitForWorker(f);
  // 多玩 is reloaded from its files: the stopped worker wrote no book list.
  EXPECT_GT(f.ListBox1->Count(), 1);
  EXPECT_EQ(f.ListBox2->Count(), 0);
  EXPECT_FALSE(Exists("多玩/所有分类.ml"));
}

TEST_F(WorkerTest, CancelDuringFeikuUpdateReloadsNothing) {
  CatalogueWindow& f = StartOnSamples();
  f.SiteCommand(4);
  dialogs::QueueYesNo(true);
  f.RefreshBookList();
  form4().CancelPressed();
  Messages();
  WaitForWorker(f);
  EXPECT_GT(f.ListBox1->Count(), 0);
  EXPECT_EQ(f.ListBox2->Count(), 0);
  EXPECT_TRUE(f.BookURLList.empty());
}

TEST_F(WorkerTest, CancelDuringChapterList) {
  CatalogueWindow& f = StartOnSamples();
  f.SiteCommand(2);
  OpenSampleBook(f);
  form4().CancelPressed();
  EXPECT_TRUE(f.isVisible());
  EXPECT_FALSE(form2().isVisible());
  WaitForWorker(f);
  EXPECT_EQ(form2().ListBox1->Count(), 0);
  EXPECT_TRUE(form2().PageUrlList.empty());
  EXPECT_FALSE(form2().isVisible());
}

// The 言情小说吧 contents page is downloaded through the worker's own client,
// so Cancel aborts a download that the server holds up, and the worker ends at once.
TEST_F(WorkerTest, CancelAbortsASlowContentsDownload) {
  LoopbackServer server;
  TempDir home;
  FetchWorker::Job job;
  job.Mode = JobKind::ChapterList;
  job.site = SiteByCode(3);
  job.ItemAddress = "5678";
  job.ItemName = Gbk("书");
  job.Folder = home.gbk();
  job.settings.site3Base = server.Url("/hang");
  bool handedOver = false;
  auto step = [&handedOver](FetchWorker*, bool) { handedOver = true; };
  FetchWorker worker(std::move(job), step, step);
  worker.start();
  QElapsedTimer timer;
  timer.start();
  while (server.Targets().empty() && timer.elapsed() < 5000) QThread::msleep(5);
  ASSERT_FALSE(server.Targets().empty()) << "the download did not start";
  QThread::msleep(100);  // the server is holding the page back now
  timer.restart();
  worker.Stop();
  EXPECT_TRUE(worker.wait(1000)) << "Cancel did not abort the download";
  EXPECT_LT(timer.elapsed(), 1000);
  QCoreApplication::processEvents();
  EXPECT_FALSE(handedOver);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "tmp" / "tmp.htm"));
}

// A worker with nothing to do ends without a finishing step.
TEST_F(WorkerTest, NothingToDoEndsWithoutFinishingStep) {
  FetchWorker::Job job;
  job.site = SiteByCode(1);
  bool handedOver = false;
  auto step = [&handedOver](FetchWorker*, bool) { handedOver = true; };
  FetchWorker worker(std::move(job), step, step);
  worker.start();
  ASSERT_TRUE(worker.wait(5000));
  QCoreApplication::processEvents();
  EXPECT_FALSE(handedOver);
}

// A chapter list whose fetch fails: the catalogue's finishing step runs, and
// the progress window goes into the tray (the book was being opened).
TEST_F(WorkerTest, ErrorPathOfAChapterList) {
  ClosedPort closed;
  CatalogueWindow& f = StartOnSamples();
  f.SiteCommand(2);
  f.settings.site2Base = closed.Url("");
  OpenSampleBook(f);
  WaitForWorker(f);
  EXPECT_FALSE(form2().isVisible());
  EXPECT_FALSE(form4().isVisible());
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(f.trayOwner(), TrayOwner::Progress);
  // The reader says why the book did not open; then the tray, which is missing offscreen.
  const Lines said = Messages();
  ASSERT_EQ(said.size(), 2u);
  EXPECT_TRUE(said[0].starts_with("目录页下载失败，这本书没有打开：\n" + closed.Url("/partlist/20001/"))) << said[0];
  EXPECT_EQ(said[1], "Add   systray   Failed!");
  f.HotKeyPressed();                                        // F7 brings back the progress window
  EXPECT_TRUE(form4().isVisible());
  form4().CancelPressed();  // whose Cancel returns to the catalogue
  EXPECT_TRUE(f.isVisible());
}

// A book list that an error ended still brings the catalogue back.
TEST_F(WorkerTest, ErrorPathOfABookListShowsTheCatalogue) {
  LoopbackServer server;
  CatalogueWindow& f = StartOnSamples();
  f.SiteCommand(1);
  // A category whose first page comes back empty: its pager cannot be read.
  f.fenleiURLList[0] = server.Url("/empty?page=1.html");
  f.show();
  dialogs::QueueYesNo(true);
  f.RefreshBookList();
  WaitForWorker(f);
  EXPECT_TRUE(f.isVisible());
  EXPECT_FALSE(form4().isVisible());
  EXPECT_FALSE(Exists("多玩/所有分类.ml"));
}

// The chapter list ends while the progress window is in the tray: the icon
// stays and a click on it brings up the reader.
TEST_F(WorkerTest, ChapterListEndingInTheTray) {
  CatalogueWindow& f = StartOnSamples();
  f.SiteCommand(2);
  OpenSampleBook(f);
  f.HotKeyPressed();  // F7 while the progress window is shown
  EXPECT_FALSE(form4().isVisible());
  WaitForWorker(f);
  EXPECT_EQ(f.trayOwner(), TrayOwner::Reader);
  EXPECT_FALSE(form2().isVisible());
  f.RestoreFromTray();
  EXPECT_TRUE(form2().isVisible());
  EXPECT_GT(form2().ListBox1->Count(), 0);
  form2().hide();
  Messages();
}

// The 多玩 contents harvest behind the progress window: its page is handed
// on as it arrives (a large one is cut while it comes), and the chapters, the
// bar's maximum and its steps are those of the one walk over the whole page,
// also when the first try breaks off midway and the second starts over.
struct WorkerContentsCase {
  const char* name;
  int chapters;
  int cutFirstTryAfter = -1;  // the first try sends this many bytes and drops the connection
};

void PrintTo(const WorkerContentsCase& c, std::ostream* os) { *os << c.name; }

std::string DuowanContentsPage(int chapters) {
  std::string page = "<html><head><meta charset=\"utf-8\"><title>长篇·目录</title></head><body>" +
                     std::string(120, ' ') + "<div id=\"textlist\"><ul>\n";
  for (int i = 1; i <= chapters; ++i)
    page += "<li><a href=\"/book/1/" + std::to_string(i) + ".html\">第" + std::to_string(i) +
            (i % 7 == 0 ? "章&nbsp;山河·旧梦 😀" : "章 山河旧梦") + "</a></li>\n";
  return page + "</ul></div><!-- end textlist --></body></html>";
}

class WorkerContentsTest : public ::testing::TestWithParam<WorkerContentsCase> {};

TEST_P(WorkerContentsTest, GivesWhatTheWholePageGives) {
  const WorkerContentsCase& c = GetParam();
  const std::string page = DuowanContentsPage(c.chapters);
  ScriptedServer server;
  server.SetScript([&](const std::string&, int hit) {
    ScriptedReply reply;
    reply.body = page;
    reply.contentType = "text/html; charset=utf-8";
    if (hit == 1) reply.cutAfter = c.cutFirstTryAfter;
    return reply;
  });
  TempDir home;
  FetchWorker::Job job;
  job.Mode = JobKind::ChapterList;
  job.site = SiteByCode(1);
  job.ItemAddress = "book/1/";
  job.ItemName = Gbk("长篇");
  job.Folder = home.gbk();
  job.settings.site1Base = server.Url("/duowan");
  job.settings.fetchRetries = "1";
  job.settings.fetchBackoffMs = "1";
  bool finished = false;
  FetchWorker worker(
      std::move(job), [&finished](FetchWorker*, bool completed) { finished = completed; },
      [](FetchWorker*, bool) {});
  // Taken on the worker's thread, read once it has ended.
  int barMax = -2;
  std::vector<int> steps;
  QObject::connect(&worker, &FetchWorker::barMax, &worker, [&barMax](int max) { barMax = max; },
                   Qt::DirectConnection);
  QObject::connect(&worker, &FetchWorker::barStep, &worker, [&steps](int by) { steps.push_back(by); },
                   Qt::DirectConnection);
  worker.start();
  ASSERT_TRUE(worker.wait(30000)) << "the worker did not end";
  QCoreApplication::processEvents();
  EXPECT_TRUE(finished);

  const LeanChapterListCut whole = CutDuowanChaptersUtf8(page);
  ASSERT_EQ(whole.entries.size(), static_cast<size_t>(c.chapters));
  const ListPair expected = whole.entries.ToListPair();
  EXPECT_EQ(worker.job().Titles.names, expected.names);
  EXPECT_EQ(worker.job().Titles.addresses, expected.addresses);
  EXPECT_EQ(barMax, whole.barMax);
  std::vector<int> wholeSteps;
  for (const int step : whole.steps)
    if (step != 0) wholeSteps.push_back(step);
  if (whole.lastStep != 0) wholeSteps.push_back(whole.lastStep);
  EXPECT_EQ(steps, wholeSteps);
}

INSTANTIATE_TEST_SUITE_P(Pages, WorkerContentsTest,
                         ::testing::Values(WorkerContentsCase{"ManyChapters", 20000},
                                           WorkerContentsCase{"ASmallPageCutWhole", 20},
                                           WorkerContentsCase{"FirstTryBreaksOffMidway", 20000, 700000}),
                         [](const ::testing::TestParamInfo<WorkerContentsCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qb::test
