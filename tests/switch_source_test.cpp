// 换源 on the books the two sample rule sites share: the reader opens the
// faulty 听雨文库 copy, the window lists the 墨香书院 copy with its chapter
// count and latest chapter, and switching keeps the chapter read, moves the
// catalogue's site and records the new source in the position entry.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <memory>

#include "base/gbk.h"
#include "demo/demo_catalog.h"
#include "demo/demo_rule_pages.h"
#include "desktop/list_box.h"
#include "gui/reader/switch_source.h"
#include "sample_book_fixture.h"
#include "shelf_books.h"

namespace qb::test {
namespace {

class SwitchSourceTest : public SampleBookTest {
 protected:
  // The reader on the 听雨文库 copy of the shared book with the faulty contents.
  ReaderWindow& OpenFaultyCopy() {
    CatalogueWindow& f = Start();
    sites.Apply(f.settings);
    LoadSampleRuleSites(sites, home());
    const Site* tingyu = SampleSite(demo::kTingyuSite);
    EXPECT_NE(tingyu, nullptr);
    f.SiteCommand(tingyu->code);
    const demo::Book book = demo::BookAt(demo::kTingyuSite, demo::kGapBookTingyuIndex);
    QSignalSpy shown(&form2(), &ReaderWindow::pageShown);
    emit f.openBook(sites.Url("/tingyu/book/" + std::to_string(book.number) + "/"), Gbk(book.name));
    WaitFor([&] { return shown.count() > 0; });
    return form2();
  }
};

TEST_F(SwitchSourceTest, ListsTheOtherSourceAndKeepsTheChapter) {
  ReaderWindow& r = OpenFaultyCopy();
  CatalogueWindow& f = form1();
  const demo::Book moxiang =
      demo::BookAt(demo::kMoxiangSite, demo::SharedBooks()[0].moxiangIndex);
  const std::vector<int> listed = demo::ListedChapters(demo::BookAt(demo::kTingyuSite, demo::kGapBookTingyuIndex));
  ASSERT_EQ(r.ListBox1->Count(), static_cast<int>(listed.size()));
  EXPECT_NE(r.menu["NSwitchSource"], nullptr);

  // Chapter 13 is entry 11 here (5 and 9 left out, 12 listed twice).
  const int at = static_cast<int>(std::find(listed.begin(), listed.end(), 13) - listed.begin());
  QSignalSpy shown(&r, &ReaderWindow::pageShown);
  r.ListBox1->SetItemIndex(at);
  r.ShowSelectedEntry();
  WaitFor([&] { return shown.count() > 0; });

  // The window goes before the restart below, which deletes the reader it belongs to.
  auto window = std::make_unique<SwitchSourceWindow>(&r, f.settings, f.AppDir, r.BookName,
                                                     SampleSite(demo::kTingyuSite), r.BookAddress);
  SwitchSourceWindow& w = *window;
  w.Start();
  auto* table = w.findChild<QTableWidget*>("SwitchSources");
  auto* state = w.findChild<QLabel*>("SwitchState");
  ASSERT_TRUE(table && state);
  const QString moxiangName = QStringLiteral("墨香书院");
  int row = -1;
  WaitFor([&] {
    QCoreApplication::processEvents();
    row = -1;
    for (int i = 0; i < table->rowCount(); ++i)
      if (table->item(i, 0) && table->item(i, 0)->text() == moxiangName) row = i;
    return row >= 0 && table->item(row, 1)->text() != QStringLiteral("…");
  });
  EXPECT_EQ(table->item(row, 1)->text(), QString::number(moxiang.chapters));
  // The latest chapter as the contents give it (the rule turns the full-width space into a plain one).
  EXPECT_EQ(table->item(row, 2)->text(),
            QString::fromStdString(demo::ChapterTitle(moxiang, moxiang.chapters)).replace(QChar(0x3000), QChar(' ')));
  for (int i = 0; i < table->rowCount(); ++i)  // the source being read is left out
    EXPECT_NE(table->item(i, 3)->text().toStdString(), GbkToUtf8(r.BookAddress));
  WaitFor([&] { return state->text().startsWith(QStringLiteral("找到")) && !state->text().contains(QStringLiteral("正在")); });

  table->selectRow(row);
  w.findChild<QPushButton*>("SwitchChoose")->click();
  ASSERT_EQ(w.result(), QDialog::Accepted);
  ASSERT_EQ(w.chosen().site, SampleSite(demo::kMoxiangSite));

  const int before = shown.count();
  r.SwitchToSource(w.chosen());
  window.reset();
  WaitFor([&] { return shown.count() > before; });
  EXPECT_EQ(r.ListBox1->Count(), moxiang.chapters);
  EXPECT_EQ(r.ListBox1->ItemIndex(), 12);  // chapter 13
  EXPECT_EQ(f.SiteName, SampleSite(demo::kMoxiangSite)->name);
  const std::string address = sites.Url("/moxiang/book/" + std::to_string(moxiang.number) + "/");
  EXPECT_EQ(r.BookAddress, address);
  // The position entry names the new site and address.
  bool recorded = false;
  for (const auto& entry : r.PositionEntries())
    recorded = recorded || (entry.find(address) != std::string::npos &&
                            entry.find(SampleSite(demo::kMoxiangSite)->name) != std::string::npos);
  EXPECT_TRUE(recorded);

  // Across a restart: the entry written at the close opens the new source at that chapter.
  r.close();
  QCoreApplication::processEvents();
  CatalogueWindow& again = Start();
  sites.Apply(again.settings);
  ReaderWindow& reader = form2();
  ASSERT_GT(reader.ListBoxMark->Count(), 0);
  int entry = -1;
  for (int i = 0; i < reader.ListBoxMark->Count(); ++i)
    if (reader.ListBoxMark->Items()[static_cast<size_t>(i)].find(address) != std::string::npos && entry < 0) entry = i;
  ASSERT_GE(entry, 0);
  reader.ListBoxMark->SetItemIndex(entry);
  QSignalSpy reopened(&reader, &ReaderWindow::pageShown);
  reader.OpenMarkClicked();
  WaitFor([&] { return reopened.count() > 0; });
  EXPECT_EQ(reader.BookAddress, address);
  EXPECT_EQ(again.SiteName, SampleSite(demo::kMoxiangSite)->name);
  EXPECT_EQ(reader.ListBox1->Count(), moxiang.chapters);
  EXPECT_EQ(reader.ListBox1->ItemIndex(), 12);
}

TEST_F(SwitchSourceTest, CancelStopsAndChangesNothing) {
  ReaderWindow& r = OpenFaultyCopy();
  CatalogueWindow& f = form1();
  const std::string address = r.BookAddress;
  const int count = r.ListBox1->Count();
  SwitchSourceWindow w(&r, f.settings, f.AppDir, r.BookName, SampleSite(demo::kTingyuSite), r.BookAddress);
  w.Start();
  w.findChild<QPushButton*>("SwitchCancel")->click();
  EXPECT_EQ(w.result(), QDialog::Rejected);
  EXPECT_EQ(r.BookAddress, address);
  EXPECT_EQ(r.ListBox1->Count(), count);
  EXPECT_EQ(f.SiteName, SampleSite(demo::kTingyuSite)->name);
}

}  // namespace
}  // namespace qb::test
