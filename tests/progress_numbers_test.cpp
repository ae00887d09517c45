// The progress window's line of numbers: its texts, and what a harvest of
// each sample site shows there from the first page to the end.
#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>

#include "catalogue_fixture.h"
#include "demo/demo_sites.h"
#include "gui/progress/fetch_worker.h"
#include "harvest/harvest.h"

namespace qb::test {
namespace {

using Lines = std::vector<std::string>;
using Items = HarvestStatus::Items;

struct LineCase {
  const char* name;
  HarvestStatus status;
  const char* line;
};

class NumbersLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(NumbersLineTest, Text) { EXPECT_EQ(NumbersLine(GetParam().status).toStdString(), GetParam().line); }

INSTANTIATE_TEST_SUITE_P(
    Cases, NumbersLineTest,
    ::testing::Values(LineCase{"PageOfKnownPages",
                               {Items::Books, 2, 5, 40, "http://x/list_2.html"},
                               "第 2 页，共 5 页　已获取 40 本　正在下载：http://x/list_2.html"},
                      LineCase{"PageOfUnknownPages",
                               {Items::Books, 3, 0, 7, "http://x/3"},
                               "第 3 页　已获取 7 本　正在下载：http://x/3"},
                      LineCase{"EndOfAList", {Items::Books, 4, 4, 120, ""}, "第 4 页，共 4 页　已获取 120 本"},
                      LineCase{"ChaptersBeforeTheirPage",
                               {Items::Chapters, 0, 0, 1, "http://x/book/1/"},
                               "已获取 1 章　正在下载：http://x/book/1/"},
                      LineCase{"ChaptersAtTheEnd", {Items::Chapters, 0, 0, 312, ""}, "已获取 312 章"},
                      LineCase{"AddressInGbk",
                               {Items::Books, 1, 0, 0, Gbk("http://x/分类/1")},
                               "第 1 页　已获取 0 本　正在下载：http://x/分类/1"}),
    [](const auto& info) { return std::string(info.param.name); });

class ProgressNumbersTest : public CatalogueTest {
 protected:
  DemoSites sites;

  CatalogueWindow& StartOnSamples() {
    CatalogueWindow& f = Start();
    sites.Apply(f.settings);
    QObject::connect(&workers(), &FetchWorkers::status, &workers(),
                     [this](const QString& line) { lines.push_back(line.toStdString()); });
    return f;
  }
  void WaitForWorker(CatalogueWindow& f) {
    const QPointer<FetchWorker> worker = f.CurrentWorker();
    ASSERT_NE(worker, nullptr);
    QElapsedTimer timer;
    timer.start();
    while (worker && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(worker, nullptr) << "the worker did not end";
    QCoreApplication::processEvents();
  }
  // Every line but the last names a sample-site address being fetched, the
  // pages count up from 1 and the counts never fall; the last line names none.
  void ExpectAWalk(const std::string& what) {
    ASSERT_GE(lines.size(), 2u) << what;
    static const QRegularExpression page(QStringLiteral("^第 (\\d+) 页"));
    int previousPage = 0;
    long previousCount = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
      const QString line = QString::fromStdString(lines[i]);
      const bool last = i + 1 == lines.size();
      EXPECT_EQ(line.contains(QStringLiteral("正在下载：http://127.0.0.1:")), !last) << what << ": " << lines[i];
      if (const auto m = page.match(line); m.hasMatch()) {
        const int n = m.captured(1).toInt();
        EXPECT_TRUE(n == previousPage + 1 || (last && n == previousPage)) << what << ": " << lines[i];
        previousPage = n;
      }
      static const QRegularExpression count(QStringLiteral("已获取 (\\d+) [本章]"));
      const auto c = count.match(line);
      ASSERT_TRUE(c.hasMatch()) << what << ": " << lines[i];
      EXPECT_GE(c.captured(1).toLong(), previousCount) << what << ": " << lines[i];
      previousCount = c.captured(1).toLong();
    }
  }

  Lines lines;
};

// 飞库 tells its page count on the first page: from the second page on the
// line says of how many; the last line counts the books the list got.
TEST_F(ProgressNumbersTest, FeikuUpdateCountsPagesOfAKnownTotalAndItsBooks) {
  CatalogueWindow& f = StartOnSamples();
  f.SiteCommand(4);
  lines.clear();
  dialogs::QueueYesNo(true);
  f.RefreshBookList();
  EXPECT_TRUE(form4().numbers().isEmpty() || form4().isVisible());
  WaitForWorker(f);
  ExpectAWalk("飞库");
  EXPECT_EQ(lines.front().rfind("第 1 页　已获取 0 本　正在下载：http://127.0.0.1:", 0), 0u) << lines.front();
  const int pages = static_cast<int>(lines.size()) - 1;
  ASSERT_GE(pages, 2);
  EXPECT_NE(lines[1].find("第 2 页，共 " + std::to_string(pages) + " 页"), std::string::npos) << lines[1];
  EXPECT_EQ(lines.back(), "第 " + std::to_string(pages) + " 页，共 " + std::to_string(pages) + " 页　已获取 " +
                              std::to_string(f.ListBox2->Count()) + " 本");
  // The window showed the last line, and shows nothing of it when it comes up again.
  EXPECT_EQ(form4().numbers().toStdString(), lines.back());
  form4().ShowFor(ProgressWork::BookList);
  EXPECT_TRUE(form4().Numbers->text().isEmpty());
  form4().hide();
}

// 言情小说吧's walk does not know how many pages it has; its count is of the
// books filed, across the blocks.
TEST_F(ProgressNumbersTest, YanqingWalkCountsPagesAndTheBooksOfEveryBlock) {
  CatalogueWindow& f = StartOnSamples();
  dialogs::QueueYesNo(true);
  f.SiteCommand(3);
  WaitForWorker(f);
  ExpectAWalk("言情小说吧");
  EXPECT_EQ(lines.back().find("共"), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find("已获取 12345 本"), std::string::npos) << lines.back();  // 5000 + 5000 + 2345
}

// The sites that add only new books count those; a second update finds none.
TEST_F(ProgressNumbersTest, UpdatesThatAddCountTheNewBooks) {
  CatalogueWindow& f = StartOnSamples();
  for (int code : {1, 2}) {
    f.SiteCommand(code);
    for (int round = 0; round < 2; ++round) {
      lines.clear();
      dialogs::QueueYesNo(true);
      f.RefreshBookList();
      WaitForWorker(f);
      const std::string what = std::to_string(code) + (round ? " again" : "");
      ExpectAWalk(what);
      const std::string count = round ? "已获取 0 本" : "已获取 " + std::to_string(f.ListBox2->Count()) + " 本";
      EXPECT_NE(lines.back().find(count), std::string::npos) << what << ": " << lines.back();
    }
  }
}

// A chapter list: the contents page's address, then the chapters it gave.
TEST_F(ProgressNumbersTest, ChapterListShowsItsPageThenTheChapters) {
  CatalogueWindow& f = StartOnSamples();
  f.SiteCommand(2);
  f.ListBox2->SetItems({Gbk("《书》")});
  f.BookURLList = {"20001"};
  f.ListBox2->SetItemIndex(0);
  lines.clear();
  f.OpenClicked();
  WaitForWorker(f);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("已获取 1 章　正在下载：http://127.0.0.1:", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "已获取 " + std::to_string(form2().ListBox1->Count()) + " 章");
  form2().hide();
}

}  // namespace
}  // namespace qb::test
