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
#include "base/positions.h"
#include "shelf/shelf.h"
#include "demo/demo_catalog.h"
#include "demo/demo_rule_pages.h"
#include "desktop/dialogs.h"
#include "desktop/list_box.h"
#include "gui/reader/switch_source.h"
#include "harvest/site_driver.h"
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
  // The catalogue shows the new site as its own: its code, its name in the status line, its categories.
  const Site* moxiangSite = SampleSite(demo::kMoxiangSite);
  EXPECT_EQ(f.SiteName, moxiangSite->name);
  EXPECT_EQ(f.Tag, moxiangSite->code);
  EXPECT_TRUE(f.PanelSite->text().startsWith(QStringLiteral("墨香书院"))) << f.PanelSite->text().toStdString();
  EXPECT_GT(f.ListBox1->Count(), 0);
  const std::string address = sites.Url("/moxiang/book/" + std::to_string(moxiang.number) + "/");
  EXPECT_EQ(r.BookAddress, address);
  // The position entry names the new site and address.
  bool recorded = false;
  for (const auto& entry : r.PositionEntries())
    recorded = recorded || (entry.find(address) != std::string::npos &&
                            entry.find(SampleSite(demo::kMoxiangSite)->name) != std::string::npos);
  EXPECT_TRUE(recorded);

  // Across a restart: the entry written at the close opens the new source at that chapter.
  const std::string name = r.BookName;
  r.close();
  QCoreApplication::processEvents();
  EXPECT_EQ(f.SiteName, moxiangSite->name) << "the catalogue keeps the switched site after the reader closes";
  // The shelf holds the book once, on the new site.
  const std::optional<Shelf> shelf = LoadShelf(f.SetDir);
  ASSERT_TRUE(shelf);
  int rows = 0;
  for (const ShelfBook& b : *shelf)
    if (b.name == name) {
      ++rows;
      EXPECT_EQ(b.Key(), moxiangSite->name + "\t" + address);
    }
  EXPECT_EQ(rows, 1);
  f.close();  // the program ends: the catalogue keeps the site it shows
  CatalogueWindow& again = Start();
  sites.Apply(again.settings);
  EXPECT_EQ(again.Tag, moxiangSite->code);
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

// The book read on one site and then opened from the other site's list: the
// one position entry goes on there, at the chapter aligned with the one read
// (chapter 13 is entry 11 of the faulty copy and entry 12 of the other).
TEST_F(SwitchSourceTest, OpeningTheBookOnTheOtherSiteResumesItsEntry) {
  ReaderWindow& r = OpenFaultyCopy();
  CatalogueWindow& f = form1();
  const std::vector<int> listed = demo::ListedChapters(demo::BookAt(demo::kTingyuSite, demo::kGapBookTingyuIndex));
  const int at = static_cast<int>(std::find(listed.begin(), listed.end(), 13) - listed.begin());
  QSignalSpy shown(&r, &ReaderWindow::pageShown);
  r.ListBox1->SetItemIndex(at);
  r.ShowSelectedEntry();
  WaitFor([&] { return shown.count() > 0; });
  const std::string name = r.BookName;
  r.close();
  QCoreApplication::processEvents();

  const demo::Book moxiang = demo::BookAt(demo::kMoxiangSite, demo::SharedBooks()[0].moxiangIndex);
  const Site* moxiangSite = SampleSite(demo::kMoxiangSite);
  f.SiteCommand(moxiangSite->code);
  const std::string address = sites.Url("/moxiang/book/" + std::to_string(moxiang.number) + "/");
  const int before = shown.count();
  emit f.openBook(address, name);
  WaitFor([&] { return shown.count() > before && r.ListBox1->Count() == moxiang.chapters; });
  EXPECT_EQ(r.ListBox1->Count(), moxiang.chapters);
  EXPECT_EQ(r.ListBox1->ItemIndex(), 12);
  // One entry for the book, naming the new site and address, and the last-read entry still naming it.
  int entries = 0;
  for (const std::string& entry : r.PositionEntries()) {
    Reading e;
    Mark m;
    ParseEntry(entry, e, m);
    if (e.BookName != name) continue;
    ++entries;
    EXPECT_EQ(e.SiteName, moxiangSite->name);
    EXPECT_EQ(e.BookAddress, address);
    EXPECT_EQ(e.ChapterIndex, "12");
  }
  EXPECT_EQ(entries, 1);
  r.close();
  QCoreApplication::processEvents();
  const Lines saved = LoadPositions(f.SetDir);
  Lines normalised = saved;
  NormaliseEntries(normalised);
  EXPECT_EQ(saved, normalised);
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.back().substr(0, saved.back().find(Gbk("『"))), "0") << "the last-read entry names the book's entry";
  // And one shelf row, on the site read last.
  const std::optional<Shelf> shelf = LoadShelf(f.SetDir);
  ASSERT_TRUE(shelf);
  EXPECT_EQ(std::count_if(shelf->begin(), shelf->end(), [&](const ShelfBook& b) { return b.name == name; }), 1);
  EXPECT_EQ(FindBook(const_cast<Shelf&>(*shelf), moxiangSite->name, address) != nullptr, true);
}

// A position list of an earlier version with the book on both sites: the
// reader shows one entry, the one the last-read entry names, whose index
// follows it; the file stays as it is until the reader writes it.
TEST_F(SwitchSourceTest, AnOldListWithTheBookOnBothSitesShowsItOnce) {
  const demo::Book tingyu = demo::BookAt(demo::kTingyuSite, demo::kGapBookTingyuIndex);
  const demo::Book moxiang = demo::BookAt(demo::kMoxiangSite, demo::SharedBooks()[0].moxiangIndex);
  const std::string t = sites.Url("/tingyu/book/" + std::to_string(tingyu.number) + "/");
  const std::string m = sites.Url("/moxiang/book/" + std::to_string(moxiang.number) + "/");
  const std::string n = tingyu.name;
  WriteLines("set/AutoMark", {"『" + n + "』『墨香书院』『" + m + "』『3』", "『别的书』『多玩』『book/1/』『2』",
                              "『" + n + "』『听雨文库』『" + t + "』『11』", "2『上次阅读。。』『听雨文库』『" + t + "』『11』"});
  const std::string file = Read("set/AutoMark");
  CatalogueWindow& f = Start();
  sites.Apply(f.settings);
  EXPECT_EQ(Utf8(form2().ListBoxMark->Items()),
            (std::vector<std::string>{"『别的书』『多玩』『book/1/』『2』", "『" + n + "』『听雨文库』『" + t + "』『11』",
                                      "1『上次阅读。。』『听雨文库』『" + t + "』『11』"}));
  EXPECT_EQ(Read("set/AutoMark"), file);
}

// The author a book list's line gives goes into the position entry and the
// shelf row; a book of the same name by another author on the other site is
// another book: it starts an entry and a row of its own.
TEST_F(SwitchSourceTest, ABookOfTheSameNameByAnotherAuthorIsAnotherBook) {
  CatalogueWindow& f = Start();
  sites.Apply(f.settings);
  LoadSampleRuleSites(sites, home());
  const demo::Book tingyu = demo::BookAt(demo::kTingyuSite, demo::kGapBookTingyuIndex);
  const demo::Book moxiang = demo::BookAt(demo::kMoxiangSite, demo::SharedBooks()[0].moxiangIndex);
  const auto open = [&](int code, const std::string& path, const std::string& author) {
    f.SiteCommand(SampleSite(code)->code);
    f.ListBox2->SetItems({Gbk("《" + tingyu.name + "》作者：" + author)});
    f.BookURLList = {sites.Url(path)};
    f.ListBox2->SetItemIndex(0);
    QSignalSpy shown(&form2(), &ReaderWindow::pageShown);
    f.OpenClicked();
    WaitFor([&] { return shown.count() > 0 && form2().ListBox1->ItemIndex() >= 0; });
  };
  const auto entries = [&] {
    std::vector<Reading> out;
    for (const std::string& entry : form2().PositionEntries()) {
      Reading e;
      Mark m;
      ParseEntry(entry, e, m);
      if (e.BookName == Gbk(tingyu.name)) out.push_back(e);
    }
    return out;
  };
  open(demo::kTingyuSite, "/tingyu/book/" + std::to_string(tingyu.number) + "/", tingyu.author);
  {
    QSignalSpy shown(&form2(), &ReaderWindow::pageShown);
    form2().ListBox1->SetItemIndex(6);
    form2().ShowSelectedEntry();
    WaitFor([&] { return shown.count() > 0; });
  }
  ASSERT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries()[0].Author, Gbk(tingyu.author));
  form2().close();
  QCoreApplication::processEvents();

  open(demo::kMoxiangSite, "/moxiang/book/" + std::to_string(moxiang.number) + "/", "另一位作者");
  EXPECT_EQ(form2().ListBox1->ItemIndex(), 0) << "nothing resumed";
  const std::vector<Reading> after = entries();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].SiteName, SampleSite(demo::kMoxiangSite)->name);
  EXPECT_EQ(after[1].Author, Gbk("另一位作者"));
  const std::optional<Shelf> shelf = LoadShelf(f.SetDir);
  ASSERT_TRUE(shelf);
  EXPECT_EQ(std::count_if(shelf->begin(), shelf->end(), [&](const ShelfBook& b) { return b.name == Gbk(tingyu.name); }),
            2);
}

// Every sample site a switch lands on becomes the catalogue's site at once,
// without a question (言情小说吧, whose catalogue is one long harvest, is
// shown by name with empty lists instead of being harvested behind the reader).
TEST_F(SwitchSourceTest, EverySiteSwitchedToIsShownWithoutAQuestion) {
  CatalogueWindow& f = Start();
  sites.Apply(f.settings);
  LoadSampleRuleSites(sites, home());
  dialogs::QueueYesNo(true);
  for (const int code : kSampleSites) {
    const Site* site = SampleSite(code);
    ASSERT_NE(site, nullptr);
    f.ReaderSwitchedSource(site->name);
    EXPECT_EQ(f.Tag, site->code) << code;
    EXPECT_EQ(f.SiteName, site->name) << code;
    EXPECT_TRUE(f.PanelSite->text().startsWith(QString::fromStdString(GbkToUtf8(site->name)))) << code;
    if (site->driver->wholeListInBlocks) EXPECT_EQ(f.ListBox2->Count(), 0) << code;
    else EXPECT_GT(f.ListBox1->Count(), 0) << code;
  }
  EXPECT_EQ(dialogs::PendingAnswers(), 1) << "a switch asked a question";
  EXPECT_TRUE(Messages().empty());
  dialogs::ClearQueues();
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
