// "搜索全部书源…" on the sample sites: the rows fill as the sources answer,
// every source's state is shown, and a double click on a source opens the book
// there in the reader.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTreeWidget>

#include "gui/catalogue/find_window.h"
#include "sample_book_fixture.h"

namespace qb::test {
namespace {

class FindWindowTest : public SampleBookTest {};

TEST_F(FindWindowTest, FindsOnEverySourceAndOpensTheChosenOne) {
  CatalogueWindow& f = Start();
  // Done before the search, so that it asks the sample sites.
  sites.Apply(f.settings);
  f.menu["NFindAll"]->trigger();
  // Found by type and object name among the children of the catalogue window, so the window needs
  // that parent and that name.
  FindWindow* w = f.findChild<FindWindow*>("FindWindow");
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(f.menu["NFindAll"]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));

  // The spy is connected before Search, so a signal sent at any moment after the call is counted.
  QSignalSpy finished(w, &FindWindow::finished);
  w->words()->setText(QStringLiteral("青灯归途"));
  w->Search();
  WaitFor([&] { return finished.count() > 0; });
  ASSERT_GE(w->rows()->topLevelItemCount(), 1);
  // Books are the top-level items and their sources the children, with the source's name in column
  // 2.
  QTreeWidgetItem* book = w->rows()->topLevelItem(0);
  EXPECT_EQ(book->text(0), QStringLiteral("青灯归途"));
  ASSERT_GE(book->childCount(), 1);
  EXPECT_EQ(book->child(0)->text(2), QStringLiteral("多玩"));
  EXPECT_TRUE(w->states()->text().contains(QStringLiteral("多玩：1 本"))) << w->states()->text().toStdString();
  // A source that answered without a match is still listed, with a count of 0.
  EXPECT_TRUE(w->states()->text().contains(QStringLiteral("飞库（目录）：0 本"))) << w->states()->text().toStdString();

  QSignalSpy shown(&form2(), &ReaderWindow::pageShown);
  // The signal is emitted directly in place of a real double click, and the spy above must already
  // be listening for the reader's page.
  emit w->rows()->itemActivated(book->child(0), 0);
  WaitFor([&] { return shown.count() > 0; });
  EXPECT_EQ(f.Tag, 1);
  EXPECT_GT(form2().ListBox1->Count(), 10);
}

// Opens the window by calling OpenFindWindow, without the menu action.
TEST_F(FindWindowTest, NothingFoundSaysSo) {
  CatalogueWindow& f = Start();
  sites.Apply(f.settings);
  f.OpenFindWindow();
  FindWindow* w = f.findChild<FindWindow*>("FindWindow");
  ASSERT_NE(w, nullptr);
  QSignalSpy finished(w, &FindWindow::finished);
  w->words()->setText(QStringLiteral("不存在的书名"));
  w->Search();
  // The search must report its end even when no source has a match.
  WaitFor([&] { return finished.count() > 0; });
  EXPECT_EQ(w->rows()->topLevelItemCount(), 0);
  // Only the start is compared, so other text may follow the message.
  EXPECT_TRUE(w->states()->text().startsWith(QStringLiteral("没找到"))) << w->states()->text().toStdString();
}

}  // namespace
}  // namespace qb::test
