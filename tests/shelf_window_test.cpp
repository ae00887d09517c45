// The bookshelf in the windows: the reader's opening and close write the
// book's row, the window shows it and opens the book at its place, the
// catalogue's menu item, key, book-list item and tray item reach it, and a
// check while the book is open leaves the reader's list and position alone.
#include "gui/shelf/shelf_window.h"

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <cstdlib>

#include "base/sites.h"
#include "desktop/page_view.h"
#include "export/export_text.h"
#include "harvest/chapters.h"
#include "net/client_context.h"
#include "net/http_client.h"
#include "desktop/tray.h"
#include "sample_book_fixture.h"
#include "shelf/shelf.h"
#include "support/test_files.h"

namespace qb {
namespace {

class ShelfWindowTest : public test::SampleBookTest {
 protected:
  void TearDown() override {
    ::unsetenv("QUILLBAY_DEMO_EXTRA_CHAPTERS");
    test::SampleBookTest::TearDown();
  }
  Shelf Rows() { return LoadShelf(form1().SetDir).value_or(Shelf{}); }
  void Turn(ReaderWindow& r, int times) {
    for (int i = 0; i < times; ++i) {
      QSignalSpy shown(&r, &ReaderWindow::pageShown);
      QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QApplication::sendEvent(r.WebBrowser1, &down);
      WaitFor([&] { return shown.count() > 0; });
    }
  }
  QString Cell(ShelfWindow& w, int row, const char* header) {
    for (int c = 0; c < w.table->columnCount(); ++c)
      if (w.table->horizontalHeaderItem(c)->text() == QString::fromUtf8(header))
        return w.table->item(row, c) ? w.table->item(row, c)->text() : QString();
    return "<no column>";
  }
};

TEST_F(ShelfWindowTest, RowFollowsOpeningReadingAndClosing) {
  ReaderWindow& r = OpenSampleBook();
  const int entries = r.ListBox1->Count();
  Shelf rows = Rows();
  ASSERT_EQ(rows.size(), 1u);  // opened: on the shelf
  EXPECT_EQ(rows[0].site, Gbk("小说阅读网"));
  EXPECT_EQ(rows[0].address, "20001");
  EXPECT_EQ(rows[0].name, Gbk("书"));
  EXPECT_EQ(rows[0].entries, entries);
  EXPECT_EQ(rows[0].readEntry, 0);

  Turn(r, 3);  // reading: the row changes at the close
  EXPECT_EQ(Rows()[0].readEntry, 0);
  r.close();
  rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].readEntry, 3);
  EXPECT_EQ(rows[0].readTitle, r.ListBox1->Line(3));
  EXPECT_EQ(rows[0].Following(), entries - 4);

  // F6 shows it in the window.
  QApplication::setActiveWindow(&form1());
  QTest::keyClick(&form1(), Qt::Key_F6);
  ShelfWindow* w = form1().shelfWindow();
  ASSERT_TRUE(w->isVisible());
  ASSERT_EQ(w->table->rowCount(), 1);
  EXPECT_EQ(Cell(*w, 0, "书名"), QStringLiteral("书"));
  EXPECT_EQ(Cell(*w, 0, "来源"), QStringLiteral("小说阅读网"));
  EXPECT_EQ(Cell(*w, 0, "上次读到"), ToQ(r.ListBox1->Line(3)));
  EXPECT_EQ(Cell(*w, 0, "之后"), QString::number(entries - 4));
  EXPECT_EQ(Cell(*w, 0, "最新章节"), ToQ(r.ListBox1->Line(entries - 1)));

  // A double click opens the book at its place.
  QSignalSpy shown(&r, &ReaderWindow::pageShown);
  QCoreApplication::processEvents();  // the table laid out
  const QRect cell = w->table->visualItemRect(w->table->item(0, 1));
  QSignalSpy clicked(w->table, &QTableWidget::cellDoubleClicked);
  // The first click of the two, then the second as a double click.
  QTest::mouseClick(w->table->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(w->table->viewport(), Qt::LeftButton, {}, cell.center());
  ASSERT_EQ(clicked.count(), 1);
  WaitFor([&] { return shown.count() > 0; });
  EXPECT_EQ(r.ChapterIndex, 3);
  EXPECT_FALSE(w->isVisible());
  r.close();
}

TEST_F(ShelfWindowTest, MenuTrayAndBookListReachTheShelf) {
  CatalogueWindow& f = Start();
  sites.Apply(f.settings);
  f.SiteCommand(1);
  f.ListBox2->SetItems({Gbk("《青灯归途》 作者：秦星野")});
  f.BookURLList = {"book/1001/"};
  f.ListBox2->SetItemIndex(0);
  f.menu["NShelfAdd"]->trigger();
  f.menu["NShelfAdd"]->trigger();  // once only
  Shelf rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, Gbk("青灯归途"));
  EXPECT_EQ(rows[0].author, Gbk("秦星野"));
  EXPECT_EQ(rows[0].address, "book/1001/");

  f.menu["NShelf"]->trigger();
  ASSERT_TRUE(f.shelfWindow()->isVisible());
  EXPECT_EQ(f.shelfWindow()->table->rowCount(), 1);
  f.shelfWindow()->hide();
  f.menu["NTrayShelf"]->trigger();
  EXPECT_TRUE(f.shelfWindow()->isVisible());
  EXPECT_NE(f.menu["NShelf"]->shortcut(), QKeySequence());

  // Removed by hand.
  f.shelfWindow()->table->selectRow(0);
  f.shelfWindow()->removeButton->click();
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(f.shelfWindow()->table->rowCount(), 0);
  f.shelfWindow()->hide();
}

// One book from two sites is one row: 加入书架 on the second site's line says
// where the book is shelved and adds nothing (the row learns the author), and
// a shelf.txt holding the book under both sites shows it once, on the site
// read last.
TEST_F(ShelfWindowTest, TheSameBookFromTwoSitesIsOneRow) {
  CatalogueWindow& f = Start();
  sites.Apply(f.settings);
  f.SiteCommand(1);
  f.ListBox2->SetItems({Gbk("《青灯归途》")});
  f.BookURLList = {"book/1001/"};
  f.ListBox2->SetItemIndex(0);
  f.menu["NShelfAdd"]->trigger();
  f.SiteCommand(2);
  f.ListBox2->SetItems({Gbk("《青燈歸途》 作者：秦星野")});
  f.BookURLList = {"20001"};
  f.ListBox2->SetItemIndex(0);
  f.menu["NShelfAdd"]->trigger();
  EXPECT_EQ(f.PanelStatus->text().toStdString(), "已在书架（" + GbkToUtf8(SiteByCode(1)->name) + "）：青燈歸途");
  Shelf rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].address, "book/1001/");
  EXPECT_EQ(rows[0].author, Gbk("秦星野"));

  // A file with both rows (another copy merged in): one row, the later reading's.
  ShelfBook other = rows[0];
  other.site = SiteByCode(2)->name;
  other.address = "20001";
  other.readAt = rows[0].readAt + 100;
  rows.push_back(other);
  ASSERT_TRUE(SaveShelf(f.SetDir, rows));
  f.menu["NShelf"]->trigger();
  ShelfWindow* w = f.shelfWindow();
  ASSERT_TRUE(w->isVisible());
  ASSERT_EQ(w->table->rowCount(), 1);
  EXPECT_EQ(Cell(*w, 0, "来源").toStdString(), GbkToUtf8(SiteByCode(2)->name));
  w->hide();
}

// A check while the book is open: the reader keeps its list and its place,
// the row shows the news, the tray says so once, and the close keeps the news.
TEST_F(ShelfWindowTest, CheckWhileTheBookIsOpen) {
  ReaderWindow& r = OpenSampleBook();
  Turn(r, 2);
  const int entries = r.ListBox1->Count();
  const std::string autoMark = test::ReadFile(home() / "set" / "AutoMark");
  ::setenv("QUILLBAY_DEMO_EXTRA_CHAPTERS", "2:20001=2", 1);
  ShelfWindow* w = form1().shelfWindow();
  QSignalSpy finished(w, &ShelfWindow::checkFinished);
  ASSERT_TRUE(w->StartCheck());
  EXPECT_FALSE(w->StartCheck());  // one at a time
  WaitFor([&] { return finished.count() > 0; });
  EXPECT_EQ(finished[0][0].value<std::string>(), Gbk("1 本书有更新"));
  EXPECT_EQ(form1().tray()->lastMessage(), QStringLiteral("1 本书有更新"));
  EXPECT_NE(w->progress->text().indexOf(QStringLiteral("检查完毕")), -1) << w->progress->text().toStdString();
  EXPECT_EQ(r.ListBox1->Count(), entries);
  EXPECT_EQ(r.ChapterIndex, 2);
  EXPECT_EQ(test::ReadFile(home() / "set" / "AutoMark"), autoMark);
  Shelf rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].NewEntries(), 2);
  EXPECT_EQ(rows[0].readEntry, 0);  // the opening's; the close writes the reading

  r.close();
  rows = Rows();
  EXPECT_EQ(rows[0].NewEntries(), 2);
  EXPECT_EQ(rows[0].readEntry, 2);
  w->Reload();
  EXPECT_EQ(w->table->rowCount(), 1);
  w->onlyNews->setChecked(true);
  EXPECT_EQ(w->table->rowCount(), 1);
  EXPECT_EQ(w->table->item(0, 8)->text(), QStringLiteral("2"));
  form1().tray()->Remove();
}

// A row opened while the reader has another book open (the shelf reached
// from the tray): that book is closed first, so its reading is kept.
TEST_F(ShelfWindowTest, OpeningARowClosesTheBookOpenBeforeWithItsReading) {
  ReaderWindow& r = OpenSampleBook();
  Turn(r, 2);
  ASSERT_EQ(UpdateShelf(form1().SetDir,
                        [&](Shelf& s) { return AddBook(s, SiteByCode(1)->name, "book/1001/", Gbk("青灯归途")), true; }),
            "");
  form1().menu["NTrayShelf"]->trigger();
  ShelfWindow* w = form1().shelfWindow();
  w->order->setCurrentIndex(0);  // last read first: the book never read comes last
  ASSERT_EQ(w->rows().size(), 2u);
  ASSERT_EQ(w->rows()[1].address, "book/1001/");
  QSignalSpy shown(&r, &ReaderWindow::pageShown);
  emit w->table->cellDoubleClicked(1, 1);
  WaitFor([&] { return shown.count() > 0; });
  EXPECT_EQ(r.BookAddress, "book/1001/");
  EXPECT_EQ(form1().SiteName, SiteByCode(1)->name);
  const Shelf rows = Rows();
  const auto sample = std::find_if(rows.begin(), rows.end(), [](const ShelfBook& b) { return b.address == "20001"; });
  ASSERT_NE(sample, rows.end());
  EXPECT_EQ(sample->readEntry, 2);
  r.close();
}

// At start the shelf's books are checked in the background, unless
// shelf.check-at-start is off.
TEST_F(ShelfWindowTest, BooksAreCheckedAtStartUnlessSwitchedOff) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    WriteLines("set/settings.ini", {on ? "shelf.check-at-start=on" : "shelf.check-at-start=off"});
    WriteLines("set/shelf.txt", {"多玩\tbook/1001/\t青灯归途\t\t-1\t\t72\t\t100\t0\t72\t"});
    ::setenv("QUILLBAY_DEMO_EXTRA_CHAPTERS", "1:1001=1", 1);
    CatalogueWindow& f = Start();
    sites.Apply(f.settings);  // before the start's check begins
    QSignalSpy finished(f.shelfWindow(), &ShelfWindow::checkFinished);
    if (on) {
      WaitFor([&] { return finished.count() > 0; });
      EXPECT_EQ(Rows()[0].NewEntries(), 1);
      EXPECT_EQ(f.tray()->lastMessage(), QStringLiteral("1 本书有更新"));
      f.tray()->Remove();
    } else {
      QTest::qWait(300);
      EXPECT_EQ(finished.count(), 0);
      EXPECT_FALSE(f.shelfWindow()->Checking());
      EXPECT_EQ(Rows()[0].NewEntries(), 0);
    }
  }
}

// 更新导出 extends the exports the book has (here the HTML folder and the
// text) with the chapters added since.
TEST_F(ShelfWindowTest, UpdateExportsExtendsTheBooksExports) {
  CatalogueWindow& f = Start();
  sites.Apply(f.settings);
  const Site& site = *SiteByCode(1);
  ExportRequest request;
  request.bookAddress = "book/1001/";
  request.bookName = Gbk("青灯归途");
  request.appearance = LoadAppearance(f.SetDir, f.settings);
  {
    HttpClient client(HttpOptions::ChapterList());
    ClientHarvestContext ctx(client, &site, f.settings, f.AppDir);
    HarvestChapterList(ctx, site, request.bookAddress, request.bookName, request.chapters);
    ASSERT_EQ(ExportBook(ctx, site, request).end, ExportEnd::Finished);
    ASSERT_EQ(ExportBookText(ctx, site, request, {}).end, ExportEnd::Finished);
  }
  const int before = static_cast<int>(request.chapters.names.size());
  const std::string text = test::ReadFile(home() / "download" / "青灯归途.txt");
  ASSERT_EQ(UpdateShelf(f.SetDir, [&](Shelf& s) { return AddBook(s, site.name, "book/1001/", Gbk("青灯归途")), true; }),
            "");
  ::setenv("QUILLBAY_DEMO_EXTRA_CHAPTERS", "1:1001=2", 1);
  f.OpenShelf();
  ShelfWindow* w = f.shelfWindow();
  w->table->selectRow(0);
  w->exportButton->click();
  WaitFor([&] { return w->progress->text().startsWith(QStringLiteral("导出更新：")); });
  EXPECT_EQ(w->progress->text(), QStringLiteral("导出更新：HTML 新增 2 章，TXT 新增 2 章"));
  const std::filesystem::path folder = home() / "download" / "多玩" / "青灯归途";
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / (std::to_string(before + 1) + ".htm")));
  EXPECT_NE(test::ReadFile(folder / (std::to_string(before - 1) + ".htm")).find("href=" + std::to_string(before) + ".htm"),
            std::string::npos);
  const std::string grown = test::ReadFile(home() / "download" / "青灯归途.txt");
  EXPECT_TRUE(grown.starts_with(text));
  EXPECT_GT(grown.size(), text.size());
  w->hide();
}

}  // namespace
}  // namespace qb
