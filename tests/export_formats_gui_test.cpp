// The reader's two one-file exports, offscreen on the bundled sample sites:
// the menu items after the option menu's last item, the export behind the
// progress window with the bar by chapter, Cancel that leaves no file, and
// the message that lists the chapters that could not be fetched.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QProgressBar>
#include <QSignalSpy>
#include <QUrl>

#include "desktop/browser.h"
#include "desktop/page_view.h"
#include "export/export_table.h"
#include "sample_book_fixture.h"

namespace qb::test {
namespace {

// The reader is opened on the 小说阅读网 sample book 20001, named "书".
using ExportFormatsGuiTest = SampleBookTest;

// After the option menu's last item and a separator, one item per one-file
// row of the export table, in its order and with its caption: EPUB and TXT first.
TEST_F(ExportFormatsGuiTest, MenuItemsFollowTheExistingItems) {
  ReaderWindow& r = OpenSampleBook();
  const QList<QAction*> actions = r.PopupMenu1->actions();
  qsizetype at = -1;
  for (qsizetype i = 0; i < actions.size(); ++i)
    if (actions[i]->objectName() == "N14") at = i;
  ASSERT_GE(at, 0);
  ASSERT_GE(actions.size(), at + 4);
  EXPECT_TRUE(actions[at + 1]->isSeparator());
  EXPECT_EQ(actions[at + 2]->text(), QStringLiteral("导出EPUB电子书。。"));
  EXPECT_EQ(actions[at + 3]->text(), QStringLiteral("导出TXT文本。。"));
  qsizetype next = at + 2;
  for (const ExportFormatRow& row : ExportFormats()) {
    if (row.menuItem.empty()) continue;
    ASSERT_LT(next, actions.size()) << row.name;
    EXPECT_EQ(actions[next]->objectName().toStdString(), row.menuItem);
    EXPECT_EQ(actions[next]->text().toStdString(), row.caption);
    ++next;
  }
  EXPECT_EQ(next, actions.size());
  r.hide();
}

// Each item exports behind the progress window, the bar moving by chapter,
// and the reader comes back saying where the book went, with a button that
// opens the file; Cancel leaves no file and says so.
TEST_F(ExportFormatsGuiTest, ExportsBehindTheProgressWindowAndCancelLeavesNoFile) {
  ReaderWindow& r = OpenSampleBook();
  QSignalSpy ended(&r, &ReaderWindow::exportEnded);
  std::vector<std::string> opened;
  SetBrowserOpenerForTests([&](const std::string& address) {
    opened.push_back(address);
    return true;
  });
  for (const auto& [item, file] :
       {std::pair{"NExportEpub", "download/书.epub"}, std::pair{"NExportTxt", "download/书.txt"}}) {
    SCOPED_TRACE(item);
    const int before = static_cast<int>(ended.count());
    dialogs::QueueYesNo(true);
    dialogs::QueueButton(true);
    r.menu[item]->trigger();
    EXPECT_FALSE(r.isVisible());
    EXPECT_TRUE(form4().isVisible());
    WaitFor([&] { return ended.count() > before; });
    EXPECT_TRUE(r.isVisible());
    EXPECT_FALSE(form4().isVisible());
    EXPECT_TRUE(Exists(file));
    EXPECT_EQ(form4().ProgressBar1->maximum(), r.ListBox1->Count() - 1);  // entry 0 is the book itself here
    EXPECT_EQ(form4().ProgressBar1->value(), form4().ProgressBar1->maximum());
    const std::vector<std::string> said = Messages();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("导出完成：共 " + std::to_string(r.ListBox1->Count() - 1) + " 章"), std::string::npos)
        << said[0];
    EXPECT_NE(said[0].find(Path(file).string()), std::string::npos) << said[0];
    EXPECT_EQ(opened, std::vector<std::string>{
                          QUrl::fromLocalFile(QString::fromStdString(Path(file).string())).toEncoded().toStdString()});
    opened.clear();

    std::filesystem::remove_all(Path("download"));
    dialogs::QueueYesNo(true);
    r.menu[item]->trigger();
    form4().CancelPressed();
    WaitFor([&] { return ended.count() > before + 1; });
    EXPECT_TRUE(r.isVisible());
    EXPECT_FALSE(Exists(file));
    EXPECT_TRUE(!Exists("download") || std::filesystem::is_empty(Path("download")));
    EXPECT_EQ(Messages(), std::vector<std::string>{"导出已取消，没有写入文件，原有的文件保持不变。"});
    EXPECT_TRUE(opened.empty());
  }
  SetBrowserOpenerForTests(nullptr);
  r.hide();
}

// Contents without a chapter are not exported: the reader says so, asks
// nothing and writes no file.
TEST_F(ExportFormatsGuiTest, ContentsWithoutAChapterAreNotExported) {
  ReaderWindow& r = OpenSampleBook();
  r.ListBox1->SetItems({r.ListBox1->Items().front()});  // the book's own entry, as a failed contents page leaves it
  r.PageUrlList.resize(1);
  for (const char* item : {"NExportEpub", "NExportTxt"}) {
    r.menu[item]->trigger();
    EXPECT_TRUE(r.isVisible());
    EXPECT_EQ(Messages(), std::vector<std::string>{"目录中没有章节，没有可导出的内容。"});
  }
  QKeyEvent f11(QEvent::KeyPress, Qt::Key_F11, Qt::NoModifier);
  QApplication::sendEvent(r.WebBrowser1, &f11);
  EXPECT_EQ(Messages(), std::vector<std::string>{"目录中没有章节，没有可导出的内容。"});
  EXPECT_FALSE(Exists("download"));
  r.hide();
}

// A chapter that cannot be fetched gets its page and is named at the end.
TEST_F(ExportFormatsGuiTest, ChaptersThatFailedAreListedAtTheEnd) {
  ReaderWindow& r = OpenSampleBook();
  r.PageUrlList[2] = "http://127.0.0.1:1/missing.html";
  QSignalSpy ended(&r, &ReaderWindow::exportEnded);
  dialogs::QueueYesNo(true);
  r.menu["NExportTxt"]->trigger();
  WaitFor([&] { return ended.count() > 0; });
  const std::vector<std::string> shown = Messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("以下 1 章未能下载"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find(GbkToUtf8(r.ListBox1->Items()[2])), std::string::npos) << shown[0];
  EXPECT_TRUE(Exists("download/书.txt"));
  r.hide();
}

}  // namespace
}  // namespace qb::test
