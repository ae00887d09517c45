// The reader window on the bundled sample sites, offscreen: a book opened from
// the catalogue, its chapters shown by the list, the buttons and the keys, the
// panels and the toolbar, the option menu and the files it writes at close.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>

#include "base/sites.h"
#include "catalogue_fixture.h"
#include "demo/demo_sites.h"
#include "desktop/page_view.h"
#include "gui/notice_banner.h"
#include "gui/progress/fetch_worker.h"
#include "net/notice.h"
#include "support/loopback_server.h"

namespace qb::test {
namespace {

using Lines = std::vector<std::string>;

class ReaderTest : public CatalogueTest {
 protected:
  DemoSites sites;

  // The catalogue on the sample sites, with the reader opened on the
  // 小说阅读网 sample book 20001 and its first page shown.
  TForm2& OpenSampleBook() {
    TForm1& f = Start();
    sites.Apply(f.settings);
    f.SiteCommand(2);
    f.ListBox2->SetItems({Gbk("《书》")});
    f.BookURLList = {"20001"};
    f.ListBox2->SetItemIndex(0);
    QSignalSpy shown(&form2(), &TForm2::pageShown);
    f.PBtnOpenClick();
    WaitFor([&] { return shown.count() > 0; });
    return form2();
  }

  // Runs the main thread's events until `done` holds (10 s at most).
  template <class Done>
  static void WaitFor(Done done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(done()) << "timed out";
  }

  // A key pressed on the page, as the user presses it; waits for the page it shows.
  void Press(TForm2& r, Qt::Key key, bool showsAPage = true) {
    QSignalSpy shown(&r, &TForm2::pageShown);
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(r.WebBrowser1, &down);
    if (showsAPage) WaitFor([&] { return shown.count() > 0; });
  }
};

TEST_F(ReaderTest, OpeningABookShowsItsFirstEntry) {
  TForm2& r = OpenSampleBook();
  EXPECT_TRUE(r.isVisible());
  ASSERT_GT(r.ListBox1->Count(), 10);
  EXPECT_EQ(r.ListBox1->ItemIndex(), 0);
  EXPECT_EQ(r.ChapterIndex, 0);
  EXPECT_EQ(r.WebBrowser1->ReadyState(), 4);
  EXPECT_EQ(r.WebBrowser1->Address(), form1().AppDir + "tmp\\tmp.htm");
  EXPECT_TRUE(Exists("tmp/tmp.htm"));
  EXPECT_EQ(r.ProgressBar1->value(), 100);
  EXPECT_FALSE(r.PageBusy);
  r.hide();
}

// Enter and Ctrl move on and back; at either end the display falls back to
// the first entry; F1 and F12 jump to the ends.
TEST_F(ReaderTest, KeysMoveThroughTheContents) {
  TForm2& r = OpenSampleBook();
  const int last = r.ListBox1->Count() - 1;
  Press(r, Qt::Key_Return);
  EXPECT_EQ(r.ChapterIndex, 1);
  Press(r, Qt::Key_Return);
  EXPECT_EQ(r.ChapterIndex, 2);
  Press(r, Qt::Key_Control);
  EXPECT_EQ(r.ChapterIndex, 1);
  Press(r, Qt::Key_F12);
  EXPECT_EQ(r.ChapterIndex, last);
  Press(r, Qt::Key_Return);  // past the last entry: the first one
  EXPECT_EQ(r.ChapterIndex, 0);
  Press(r, Qt::Key_Control);  // before the first entry: the first one again
  EXPECT_EQ(r.ChapterIndex, 0);
  Press(r, Qt::Key_F12);
  Press(r, Qt::Key_F1);
  EXPECT_EQ(r.ChapterIndex, 0);
  r.hide();
}

// While a page asked for by the buttons is on its way, they are ignored.
TEST_F(ReaderTest, PageBusyIgnoresTheButtons) {
  TForm2& r = OpenSampleBook();
  QSignalSpy shown(&r, &TForm2::pageShown);
  r.BtnNext->click();
  EXPECT_TRUE(r.PageBusy);
  r.BtnNext->click();  // ignored: the page is still being shown
  r.BtnBack->click();
  EXPECT_EQ(r.TransitionStyle, 14);  // the style is set all the same
  WaitFor([&] { return shown.count() > 0 && !r.PageBusy; });
  EXPECT_EQ(r.ChapterIndex, 1);
  r.hide();
}

TEST_F(ReaderTest, PanelsToolbarAndSplitter) {
  TForm2& r = OpenSampleBook();
  Press(r, Qt::Key_F8, false);
  EXPECT_TRUE(r.Panel1->isHidden());
  EXPECT_EQ(r.btnHide->text().toStdString(), "显示目录");
  Press(r, Qt::Key_M, false);  // the position list, and the panel comes back
  EXPECT_FALSE(r.Panel1->isHidden());
  EXPECT_TRUE(r.ListBox1->isHidden());
  EXPECT_FALSE(r.ListBoxMark->isHidden());
  Press(r, Qt::Key_M, false);
  EXPECT_FALSE(r.ListBox1->isHidden());
  Press(r, Qt::Key_T, false);
  EXPECT_TRUE(r.Panel2->isHidden());
  Press(r, Qt::Key_T, false);
  EXPECT_FALSE(r.Panel2->isHidden());
  // A contents panel dragged below 100 pixels is put back to 100.
  r.Splitter1->setSizes({50, 700});
  r.Splitter1Moved();
  EXPECT_GE(r.Panel1->width(), 100);
  r.hide();
}

// Option changes rebuild the page with the new pieces; the appearance and the
// book are written when the reader closes, and read back by the next start.
TEST_F(ReaderTest, OptionsChangeThePageAndLastAcrossARestart) {
  TForm2& r = OpenSampleBook();
  QSignalSpy shown(&r, &TForm2::pageShown);
  dialogs::QueueColor(QColor(255, 0, 0));
  r.menu["N2"]->trigger();  // background colour
  WaitFor([&] { return shown.count() > 0; });
  EXPECT_EQ(r.appearance.BgColorAttr, " bgcolor=#FF0000");
  EXPECT_NE(Read("tmp/tmp.htm").find("bgcolor=#FF0000"), std::string::npos);
  dialogs::QueueText(QStringLiteral("600"));
  r.menu["N29"]->trigger();  // page width
  WaitFor([&] { return shown.count() > 1; });
  EXPECT_EQ(r.appearance.ColumnOpen, "<center><table><td width=600>");
  r.menu["Nb3"]->trigger();
  WaitFor([&] { return shown.count() > 2; });
  EXPECT_TRUE(r.menu["Nb3"]->isChecked());
  EXPECT_FALSE(r.menu["Nb1"]->isChecked());
  Press(r, Qt::Key_Escape, false);
  EXPECT_FALSE(r.isVisible());
  EXPECT_TRUE(form1().isVisible());
  EXPECT_TRUE(Exists("set/FontAndColor.web"));
  EXPECT_TRUE(Exists("set/default.1"));

  // The next start reads them back.
  TForm1& again = Start();
  (void)again;
  EXPECT_EQ(form2().appearance.BgColorAttr, " bgcolor=#FF0000");
  EXPECT_EQ(form2().appearance.ColumnOpen, "<center><table><td width=600>");
  EXPECT_TRUE(form2().menu["Nb3"]->isChecked());
}

// Every sixth show of an entry fetches the notice again.
TEST_F(ReaderTest, ContentsClicksCountTowardsTheNoticeRefresh) {
  TForm2& r = OpenSampleBook();
  EXPECT_EQ(r.ShowCount, 0);  // the display that opening made does not count
  for (int i = 1; i <= 5; ++i) {
    Press(r, Qt::Key_Return);
    EXPECT_EQ(r.ShowCount, i);
  }
  Press(r, Qt::Key_Return);
  EXPECT_EQ(r.ShowCount, 0);
  r.hide();
}

// The banner is the counter image until the notice arrives; a notice that
// cannot be fetched leaves the counter image. A second refresh before the
// started flag is cleared changes nothing.
TEST(NoticeBannerTest, CounterImageThenTheNotice) {
  DemoSites sites;
  ClosedPort closed;
  for (const bool reachable : {true, false}) {
    SCOPED_TRACE(reachable);
    Settings settings = DefaultSettings();
    sites.Apply(settings);
    if (!reachable) settings.noticeBase = closed.Url("");
    NoticeBanner banner;
    EXPECT_EQ(banner.BannerHtml(), "");
    banner.RefreshBanner(settings);
    EXPECT_EQ(banner.BannerHtml(), CounterTag(settings));
    EXPECT_TRUE(banner.NoticeStarted());
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < (reachable ? 5000 : 1500) && banner.BannerHtml() == CounterTag(settings))
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (reachable) {
      EXPECT_NE(banner.BannerHtml().find(Gbk("示例站点公告")), std::string::npos);
      banner.SetBannerHtml("kept");
      banner.RefreshBanner(settings);  // started: nothing happens
      EXPECT_EQ(banner.BannerHtml(), "kept");
      banner.ClearNoticeStarted();
      banner.RefreshBanner(settings);
      EXPECT_EQ(banner.BannerHtml(), CounterTag(settings));
    } else {
      EXPECT_EQ(banner.BannerHtml(), CounterTag(settings));
    }
  }
}

}  // namespace
}  // namespace qb::test
