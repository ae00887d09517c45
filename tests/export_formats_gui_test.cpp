// The reader's two one-file exports, offscreen on the bundled sample sites:
// the menu items after the option menu's last item, the export behind the
// progress window with the bar by chapter, Cancel that leaves no file, and
// the message that lists the chapters that could not be fetched.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QProgressBar>
#include <QSignalSpy>

#include "sample_book_fixture.h"

namespace qb::test {
namespace {

// The reader is opened on the 小说阅读网 sample book 20001, named "书".
using ExportFormatsGuiTest = SampleBookTest;

TEST_F(ExportFormatsGuiTest, MenuItemsFollowTheExistingItems) {
  TForm2& r = OpenSampleBook();
  const QList<QAction*> actions = r.PopupMenu1->actions();
  ASSERT_GE(actions.size(), 4);
  EXPECT_EQ(actions[actions.size() - 4]->objectName(), "N14");
  EXPECT_TRUE(actions[actions.size() - 3]->isSeparator());
  EXPECT_EQ(actions[actions.size() - 2]->text(), QStringLiteral("导出EPUB电子书。。"));
  EXPECT_EQ(actions[actions.size() - 1]->text(), QStringLiteral("导出TXT文本。。"));
  r.hide();
}

// Each item exports behind the progress window, the bar moving by chapter,
// and the reader comes back; Cancel leaves no file.
TEST_F(ExportFormatsGuiTest, ExportsBehindTheProgressWindowAndCancelLeavesNoFile) {
  TForm2& r = OpenSampleBook();
  QSignalSpy ended(&r, &TForm2::exportEnded);
  for (const auto& [item, file] :
       {std::pair{"NExportEpub", "download/书.epub"}, std::pair{"NExportTxt", "download/书.txt"}}) {
    SCOPED_TRACE(item);
    const int before = static_cast<int>(ended.count());
    dialogs::QueueYesNo(true);
    r.menu[item]->trigger();
    EXPECT_FALSE(r.isVisible());
    EXPECT_TRUE(form4().isVisible());
    WaitFor([&] { return ended.count() > before; });
    EXPECT_TRUE(r.isVisible());
    EXPECT_FALSE(form4().isVisible());
    EXPECT_TRUE(Exists(file));
    EXPECT_EQ(form4().ProgressBar1->maximum(), r.ListBox1->Count() - 1);  // entry 0 is the book itself here
    EXPECT_EQ(form4().ProgressBar1->value(), form4().ProgressBar1->maximum());
    EXPECT_TRUE(Messages().empty());

    std::filesystem::remove_all(Path("download"));
    dialogs::QueueYesNo(true);
    r.menu[item]->trigger();
    form4().Button1Click();
    WaitFor([&] { return ended.count() > before + 1; });
    EXPECT_TRUE(r.isVisible());
    EXPECT_FALSE(Exists(file));
    EXPECT_TRUE(!Exists("download") || std::filesystem::is_empty(Path("download")));
  }
  r.hide();
}

// A chapter that cannot be fetched gets its page and is named at the end.
TEST_F(ExportFormatsGuiTest, ChaptersThatFailedAreListedAtTheEnd) {
  TForm2& r = OpenSampleBook();
  r.PageUrlList[2] = "http://127.0.0.1:1/missing.html";
  QSignalSpy ended(&r, &TForm2::exportEnded);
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
