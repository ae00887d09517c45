// The reader window on the bundled sample sites, offscreen: a book opened from
// the catalogue, its chapters shown by the list, the buttons and the keys, the
// panels and the toolbar, the option menu and the files it writes at close,
// the page-turn effects and sound, and auto-scroll.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include "base/positions.h"
#include "base/sites.h"
#include "desktop/browser.h"
#include "desktop/page_sound.h"
#include "desktop/page_view.h"
#include "desktop/picture_transition.h"
#include "gui/notice_banner.h"
#include "gui/progress/fetch_worker.h"
#include "net/notice.h"
#include "sample_book_fixture.h"
#include "support/link_check.h"
#include "support/loopback_server.h"
#include "temp_dir.h"

namespace qb::test {
namespace {

using Lines = std::vector<std::string>;

class ReaderTest : public SampleBookTest {
 protected:

  // A key pressed on the page, as the user presses it; waits for the page it shows.
  void Press(ReaderWindow& r, Qt::Key key, bool showsAPage = true) {
    QSignalSpy shown(&r, &ReaderWindow::pageShown);
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(r.WebBrowser1, &down);
    if (showsAPage) WaitFor([&] { return shown.count() > 0; });
  }

  // A page turned by a key behind a transition: checks the display while the
  // transition runs, and gives the style it used. `cutShort` ends the
  // transition at once instead of letting it run its second.
  int TurnWithEffect(ReaderWindow& r, Qt::Key key, bool cutShort) {
    QSignalSpy shown(&r, &ReaderWindow::pageShown);
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(r.WebBrowser1, &down);
    WaitFor([&] { return r.PicShow1->Busy() || shown.count() > 0; });
    EXPECT_TRUE(r.PicShow1->Busy()) << "no transition ran";
    EXPECT_EQ(shown.count(), 0) << "the display ended before its transition";
    EXPECT_TRUE(r.Panel7->isHidden());
    EXPECT_TRUE(r.PageBusy);
    EXPECT_TRUE(r.TransitionLimit->isActive());
    if (cutShort) r.PicShow1->Stop();
    WaitFor([&] { return shown.count() > 0; });
    EXPECT_FALSE(r.PicShow1->Busy());
    EXPECT_FALSE(r.Panel7->isHidden());
    EXPECT_FALSE(r.PageBusy);
    EXPECT_FALSE(r.TransitionLimit->isActive());
    return r.PicShow1->Style();
  }

  // Runs the events for a while, so that anything an action set off can arrive.
  static void Settle(int ms = 200) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  static int ToolbarRow(ReaderWindow& r) { return r.centralWidget()->layout()->indexOf(r.Panel2); }

  // A page far longer than the view (the sample chapters fit in it), shown in the page view.
  void ShowLongPage(ReaderWindow& r) {
    std::vector<std::string> lines = {"<htm><body>"};
    for (int i = 0; i < 300; ++i) lines.push_back("第" + std::to_string(i) + "行<br>");
    lines.push_back("</body></htm>");
    WriteLines("tmp/long.htm", lines);
    r.WebBrowser1->Navigate(form1().AppDir + "tmp\\long.htm");
  }
};

TEST_F(ReaderTest, OpeningABookShowsItsFirstEntry) {
  ReaderWindow& r = OpenSampleBook();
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
  ReaderWindow& r = OpenSampleBook();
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
  ReaderWindow& r = OpenSampleBook();
  QSignalSpy shown(&r, &ReaderWindow::pageShown);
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
  ReaderWindow& r = OpenSampleBook();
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
  r.SplitterMoved();
  EXPECT_GE(r.Panel1->width(), 100);
  r.hide();
}

// Option changes rebuild the page with the new pieces; the appearance and the
// book are written when the reader closes, and read back by the next start.
TEST_F(ReaderTest, OptionsChangeThePageAndLastAcrossARestart) {
  ReaderWindow& r = OpenSampleBook();
  QSignalSpy shown(&r, &ReaderWindow::pageShown);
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
  CatalogueWindow& again = Start();
  (void)again;
  EXPECT_EQ(form2().appearance.BgColorAttr, " bgcolor=#FF0000");
  EXPECT_EQ(form2().appearance.ColumnOpen, "<center><table><td width=600>");
  EXPECT_TRUE(form2().menu["Nb3"]->isChecked());
}

// A font whose name holds a space reaches the page in quotes: the page file,
// the view and the exported pages all use it.
TEST_F(ReaderTest, AFontNameWithASpaceAppliesToThePageTheViewAndTheExport) {
  ReaderWindow& r = OpenSampleBook();
  QSignalSpy shown(&r, &ReaderWindow::pageShown);
  dialogs::QueueColor(QColor(0x11, 0x22, 0x33));
  r.menu["N3"]->trigger();  // a text colour: the face then stands in its font tag
  WaitFor([&] { return shown.count() > 0; });
  dialogs::QueueFont(QFont(QStringLiteral("DejaVu Serif")));
  r.menu["N4"]->trigger();
  WaitFor([&] { return shown.count() > 1; });
  const std::string tag = "<body><font color=#112233 face=\"DejaVu Serif\">";
  EXPECT_NE(Read("tmp/tmp.htm").find(tag), std::string::npos) << Read("tmp/tmp.htm");
  const QString title = ToQ(r.ListBox1->Line(r.ListBox1->ItemIndex()));
  const QTextCursor found = r.WebBrowser1->document()->find(title);
  ASSERT_FALSE(found.isNull());
  QTextCursor at(r.WebBrowser1->document());
  at.setPosition(found.selectionStart() + 1);
  EXPECT_EQ(at.charFormat().fontFamilies().toStringList().value(0), QStringLiteral("DejaVu Serif"));

  QSignalSpy ended(&r, &ReaderWindow::exportEnded);
  dialogs::QueueYesNo(true);
  Press(r, Qt::Key_F11, false);
  WaitFor([&] { return ended.count() > 0; });
  EXPECT_NE(Read("download/小说阅读网/书/1.htm").find(tag), std::string::npos);
  dialogs::TakeMessages();

  // A family the font dialog qualifies by its foundry goes into the page by its name alone.
  dialogs::QueueFont(QFont(QStringLiteral("Nimbus Sans [URW ]")));
  r.menu["N4"]->trigger();
  WaitFor([&] { return shown.count() > 2; });
  EXPECT_EQ(r.appearance.FontFaceAttr, " face=\"Nimbus Sans\"");
  r.hide();
}

// The three effect items check exactly one and rebuild nothing; without an
// effect the page goes straight into the view and no snapshot is written.
TEST_F(ReaderTest, EffectItemsCheckOneAndNoEffectWritesNoSnapshot) {
  ReaderWindow& r = OpenSampleBook();
  EXPECT_TRUE(r.menu["N23"]->isChecked());
  QSignalSpy shown(&r, &ReaderWindow::pageShown);
  struct Choice {
    const char* item;
    int effect;
  };
  for (const Choice c : {Choice{"N26", 1}, Choice{"N24", 2}, Choice{"N24", 2}, Choice{"N23", 0}}) {
    SCOPED_TRACE(c.item);
    r.menu[c.item]->trigger();
    EXPECT_EQ(r.appearance.pageEffect, c.effect);
    for (const char* item : {"N23", "N26", "N24"}) EXPECT_EQ(r.menu[item]->isChecked(), item == std::string(c.item));
  }
  Settle();
  EXPECT_EQ(shown.count(), 0);  // no page was rebuilt
  Press(r, Qt::Key_Return);
  Press(r, Qt::Key_Control);
  EXPECT_FALSE(Exists("tmp/tmp.jpg"));
  EXPECT_FALSE(r.PicShow1->Busy());
  EXPECT_FALSE(r.Panel7->isHidden());
  EXPECT_EQ(r.WebBrowser1->Address(), form1().AppDir + "tmp\\tmp.htm");
  r.hide();
}

// "普通翻页效果": the page comes in behind a transition from the page shown
// before to a snapshot of the new one, in the style of the button (Enter 15,
// Ctrl 14); the live page is uncovered when the transition ends.
TEST_F(ReaderTest, PlainEffectTurnsPagesInTheButtonsStyles) {
  ReaderWindow& r = OpenSampleBook();
  EXPECT_EQ(r.TransitionStyle, kStyleUnrollFromRight);  // before any button
  r.menu["N26"]->trigger();
  struct Turn {
    Qt::Key key;
    int style;
    int chapter;
  };
  for (const Turn t : {Turn{Qt::Key_Return, 15, 1}, Turn{Qt::Key_Return, 15, 2}, Turn{Qt::Key_Control, 14, 1}}) {
    SCOPED_TRACE(t.chapter);
    const int requests = r.PageTurnSound->Requests();
    EXPECT_EQ(TurnWithEffect(r, t.key, false), t.style);
    EXPECT_EQ(r.ChapterIndex, t.chapter);
    EXPECT_GT(r.PicShow1->FramesDrawn(), 1);  // it ran, frame by frame
    EXPECT_EQ(r.PageTurnSound->Requests(), requests + 1);  // the sound comes at the end
    const QImage snapshot(QString::fromStdString(Path("tmp/tmp.jpg").string()), "JPG");
    ASSERT_FALSE(snapshot.isNull());
    EXPECT_EQ(snapshot.size(), r.WebBrowser1->size());
    EXPECT_EQ(r.WebBrowser1->Address(), form1().AppDir + "tmp\\tmp.htm");
    EXPECT_EQ(r.WebBrowser1->ReadyState(), 4);
  }
  // A click in the contents reuses the style set last.
  r.ListBox1->SetItemIndex(4);
  QSignalSpy shown(&r, &ReaderWindow::pageShown);
  r.ShowSelectedEntry();
  WaitFor([&] { return r.PicShow1->Busy(); });
  EXPECT_EQ(r.PicShow1->Style(), 14);
  r.PicShow1->Stop();
  WaitFor([&] { return shown.count() > 0; });
  EXPECT_EQ(r.ChapterIndex, 4);
  r.hide();
}

// "页面百变效果": successive pages use styles 0, 1, 2, …, and after 171 comes 0.
TEST_F(ReaderTest, VariedEffectWalksThroughEveryStyle) {
  ReaderWindow& r = OpenSampleBook();
  r.menu["N24"]->trigger();
  EXPECT_EQ(r.N24Tag, 0);
  for (const int style : {0, 1, 2}) EXPECT_EQ(TurnWithEffect(r, Qt::Key_Return, true), style);
  EXPECT_EQ(r.N24Tag, 3);
  r.N24Tag = kTransitionStyles - 1;
  EXPECT_EQ(TurnWithEffect(r, Qt::Key_Control, true), 171);  // the buttons' styles do not count here
  EXPECT_EQ(TurnWithEffect(r, Qt::Key_Return, true), 0);
  EXPECT_EQ(r.N24Tag, 1);
  r.hide();
}

// A page asked for while another is still behind its transition takes over:
// the old transition ends at once and the new page gets its own.
TEST_F(ReaderTest, ANewerPageTakesOverARunningTransition) {
  ReaderWindow& r = OpenSampleBook();
  r.menu["N26"]->trigger();
  QSignalSpy shown(&r, &ReaderWindow::pageShown);
  r.BtnNext->click();
  WaitFor([&] { return r.PicShow1->Busy(); });
  r.ListBox1->SetItemIndex(5);
  r.ShowSelectedEntry();  // the list is not held back by PageBusy
  WaitFor([&] { return shown.count() > 0; });
  EXPECT_EQ(shown.count(), 1);  // one display ended: the newer one
  EXPECT_EQ(r.ChapterIndex, 5);
  EXPECT_FALSE(r.Panel7->isHidden());
  EXPECT_FALSE(r.PageBusy);
  r.hide();
}

// A transition whose end never arrives is ended by the window's own limit,
// and the display finishes all the same.
TEST_F(ReaderTest, ATransitionWithoutAnEndIsEndedByTheLimit) {
  ReaderWindow& r = OpenSampleBook();
  r.menu["N26"]->trigger();
  r.TransitionLimit->setInterval(300);
  r.PicShow1->blockSignals(true);  // finished() never reaches the window
  QSignalSpy shown(&r, &ReaderWindow::pageShown);
  QElapsedTimer timer;
  timer.start();
  r.BtnNext->click();
  WaitFor([&] { return r.PicShow1->Busy(); });
  EXPECT_TRUE(r.Panel7->isHidden());
  WaitFor([&] { return shown.count() > 0; });
  EXPECT_LT(timer.elapsed(), 900);  // before the transition's own second was up
  EXPECT_FALSE(r.PicShow1->Busy());
  EXPECT_FALSE(r.Panel7->isHidden());
  EXPECT_FALSE(r.PageBusy);
  EXPECT_EQ(r.ChapterIndex, 1);
  r.PicShow1->blockSignals(false);
  r.hide();
}

// Esc while the option menu (or one of its submenus) is open closes that menu
// only; the next Esc, with nothing open, closes the reader.
TEST_F(ReaderTest, EscapeClosesAnOpenMenuBeforeTheReader) {
  ReaderWindow& r = OpenSampleBook();
  QApplication::setActiveWindow(&r);
  r.PopupMenu1->popup(r.mapToGlobal(QPoint(100, 20)));
  QMenu* spacing = r.menu["N28"]->menu();
  spacing->popup(r.mapToGlobal(QPoint(300, 40)));
  QCoreApplication::processEvents();
  for (QMenu* open : {spacing, r.PopupMenu1}) {
    ASSERT_EQ(QApplication::activePopupWidget(), open);
    QTest::keyClick(open, Qt::Key_Escape);  // an open menu has the keys
    QCoreApplication::processEvents();
    EXPECT_FALSE(open->isVisible());
    EXPECT_TRUE(r.isVisible()) << "Esc closed the reader while a menu was open";
  }
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  Press(r, Qt::Key_Escape, false);
  EXPECT_FALSE(r.isVisible());
  EXPECT_TRUE(form1().isVisible());
}

// The sound is asked for after every display; "静音" keeps the caption and
// stops it from the next display on.
TEST_F(ReaderTest, MuteStopsThePageTurnSound) {
  ReaderWindow& r = OpenSampleBook();
  EXPECT_EQ(r.PageTurnSound->Requests(), 1);  // the first page
  Press(r, Qt::Key_Return);
  EXPECT_EQ(r.PageTurnSound->Requests(), 2);
  r.menu["N20"]->trigger();
  EXPECT_TRUE(r.menu["N20"]->isChecked());
  EXPECT_TRUE(r.appearance.muted);
  EXPECT_EQ(r.menu["N20"]->text().toStdString(), "静音");
  Press(r, Qt::Key_Return);
  Press(r, Qt::Key_Control);
  EXPECT_EQ(r.PageTurnSound->Requests(), 2);
  r.menu["N20"]->trigger();
  EXPECT_FALSE(r.appearance.muted);
  EXPECT_EQ(r.menu["N20"]->text().toStdString(), "静音");
  Press(r, Qt::Key_Return);
  EXPECT_EQ(r.PageTurnSound->Requests(), 3);
  r.hide();
}

// The wave in the resources is short mono 22,050 Hz 16-bit PCM; playing it
// where there is no audio output is silent and returns at once.
TEST(PageTurnSoundTest, ShortPcmWavePlayedWithoutWaiting) {
  QFile file(QString::fromLatin1(kPageTurnSoundResource));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray wave = file.readAll();
  ASSERT_GT(wave.size(), 44);
  const auto u16 = [&](int at) { return static_cast<uint8_t>(wave[at]) | static_cast<uint8_t>(wave[at + 1]) << 8; };
  const auto u32 = [&](int at) { return static_cast<uint32_t>(u16(at)) | static_cast<uint32_t>(u16(at + 2)) << 16; };
  EXPECT_EQ(wave.left(4), "RIFF");
  EXPECT_EQ(wave.mid(8, 8), "WAVEfmt ");
  EXPECT_EQ(u16(20), 1);      // PCM
  EXPECT_EQ(u16(22), 1);      // one channel
  EXPECT_EQ(u32(24), 22050u);  // samples per second
  EXPECT_EQ(u16(34), 16);     // bits per sample
  EXPECT_EQ(wave.mid(36, 4), "data");
  const double seconds = u32(40) / (22050.0 * 2);
  EXPECT_GT(seconds, 0.1);
  EXPECT_LT(seconds, 1.0);

  PageSound sound;
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < 20; ++i) sound.Play();  // each one cuts off the last
  EXPECT_LT(timer.elapsed(), 200);
  EXPECT_EQ(sound.Requests(), 20);
  EXPECT_FALSE(sound.Audible());  // offscreen: nobody listens
}

// Auto-scroll: F2 starts and stops it; each tick moves the page down by the
// step until its end, where the timer goes on ticking and nothing moves.
TEST_F(ReaderTest, AutoScrollMovesByTheStepUpToTheEnd) {
  ReaderWindow& r = OpenSampleBook();
  QAction* n16 = r.menu["N16"];
  EXPECT_EQ(n16->text().toStdString(), "滚屏");
  EXPECT_TRUE(r.ScrollStopped);
  EXPECT_EQ(r.appearance.ScrollStep, 3);
  EXPECT_EQ(r.appearance.ScrollInterval, 800);
  ShowLongPage(r);
  const TPageView::BodyMeasures start = r.WebBrowser1->Measures();
  ASSERT_GT(start.scrollHeight, start.offsetHeight + 300);
  EXPECT_EQ(start.scrollTop, 0);

  Press(r, Qt::Key_F2, false);
  EXPECT_EQ(n16->text().toStdString(), "停止滚屏");
  EXPECT_FALSE(r.ScrollStopped);
  EXPECT_TRUE(r.Timer1->isActive());
  EXPECT_EQ(r.Timer1->interval(), 800);
  r.Timer1->setInterval(3600 * 1000);  // real ticks stay out of the way of the counted ones
  // The ticks one by one: 3 pixels each, up to the end of the page.
  int ticks = 0;
  for (int top = 0; top + start.offsetHeight < start.scrollHeight; ++ticks) {
    r.ScrollTick();
    const int now = r.WebBrowser1->Measures().scrollTop;
    ASSERT_EQ(now, std::min(top + 3, start.scrollHeight - start.offsetHeight)) << "tick " << ticks;
    top = now;
  }
  EXPECT_GT(ticks, 10);
  const int bottom = r.WebBrowser1->Measures().scrollTop;
  r.ScrollTick();
  r.ScrollTick();
  EXPECT_EQ(r.WebBrowser1->Measures().scrollTop, bottom);  // at the end nothing moves…
  EXPECT_TRUE(r.Timer1->isActive());                       // …and the timer goes on
  EXPECT_EQ(r.ChapterIndex, 0);                            // nor is the page turned

  // The next chapter, longer than the view, starts at its top and scrolls from there.
  Press(r, Qt::Key_Return);
  const TPageView::BodyMeasures chapter = r.WebBrowser1->Measures();
  EXPECT_EQ(chapter.scrollTop, 0);
  ASSERT_GT(chapter.scrollHeight, chapter.offsetHeight);
  r.ScrollTick();
  EXPECT_EQ(r.WebBrowser1->Measures().scrollTop, 3);
  // The book's own page before it, shorter than the view, does not move.
  Press(r, Qt::Key_Control);
  const TPageView::BodyMeasures own = r.WebBrowser1->Measures();
  EXPECT_EQ(own.scrollTop, 0);
  ASSERT_LE(own.scrollHeight, own.offsetHeight);
  r.ScrollTick();
  EXPECT_EQ(r.WebBrowser1->Measures().scrollTop, 0);
  EXPECT_TRUE(r.Timer1->isActive());
  // A long page shown after it scrolls from its top again.
  ShowLongPage(r);
  r.ScrollTick();
  EXPECT_EQ(r.WebBrowser1->Measures().scrollTop, 3);

  Press(r, Qt::Key_F2, false);
  EXPECT_EQ(n16->text().toStdString(), "滚屏");
  EXPECT_TRUE(r.ScrollStopped);
  EXPECT_FALSE(r.Timer1->isActive());
  r.hide();
}

// The timer itself drives the page at the pace set, which takes effect at
// the next start; a new step takes effect at the next tick.
TEST_F(ReaderTest, AutoScrollRunsOnTheTimerAtThePaceSet) {
  ReaderWindow& r = OpenSampleBook();
  dialogs::QueueText(QStringLiteral("40"));
  r.menu["N18"]->trigger();
  EXPECT_EQ(r.appearance.ScrollInterval, 40);
  ShowLongPage(r);
  r.menu["N16"]->trigger();
  EXPECT_EQ(r.Timer1->interval(), 40);
  WaitFor([&] { return r.WebBrowser1->Measures().scrollTop >= 6; });
  dialogs::QueueText(QStringLiteral("10"));
  r.menu["N17"]->trigger();
  EXPECT_EQ(r.appearance.ScrollStep, 10);
  const int before = r.WebBrowser1->Measures().scrollTop;
  WaitFor([&] { return r.WebBrowser1->Measures().scrollTop >= before + 20; });
  EXPECT_EQ((r.WebBrowser1->Measures().scrollTop - before) % 10, 0);
  dialogs::QueueText(QStringLiteral("200"));
  r.menu["N18"]->trigger();
  EXPECT_EQ(r.Timer1->interval(), 40);  // a running scroll keeps its pace
  r.menu["N16"]->trigger();
  r.menu["N16"]->trigger();
  EXPECT_EQ(r.Timer1->interval(), 200);
  // An interval of 0 or below never ticks.
  dialogs::QueueText(QStringLiteral("0"));
  r.menu["N18"]->trigger();
  r.menu["N16"]->trigger();
  r.menu["N16"]->trigger();
  EXPECT_EQ(r.menu["N16"]->text().toStdString(), "停止滚屏");
  EXPECT_FALSE(r.Timer1->isActive());
  r.hide();
}

// Cancel or a text that is no whole number keeps the step and the interval,
// without a message.
TEST_F(ReaderTest, ScrollPromptsIgnoreInvalidNumbers) {
  ReaderWindow& r = OpenSampleBook();
  const std::optional<QString> answers[] = {std::nullopt,           QStringLiteral("abc"), QStringLiteral(""),
                                            QStringLiteral("1.5"),  QStringLiteral("12x"), QStringLiteral("九")};
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.value_or(QStringLiteral("<cancel>")).toStdString());
    dialogs::QueueText(answer);
    r.menu["N17"]->trigger();
    dialogs::QueueText(answer);
    r.menu["N18"]->trigger();
    EXPECT_EQ(r.appearance.ScrollStep, 3);
    EXPECT_EQ(r.appearance.ScrollInterval, 800);
  }
  EXPECT_TRUE(Messages().empty());
  dialogs::QueueText(QStringLiteral("-2"));  // not held to a range
  r.menu["N17"]->trigger();
  EXPECT_EQ(r.appearance.ScrollStep, -2);
  r.hide();
}

// Closing the reader stops auto-scroll; the step and the interval are kept
// across a restart, auto-scroll is not.
TEST_F(ReaderTest, ClosingStopsAutoScrollAndKeepsItsSettings) {
  ReaderWindow& r = OpenSampleBook();
  dialogs::QueueText(QStringLiteral("7"));
  r.menu["N17"]->trigger();
  dialogs::QueueText(QStringLiteral("300"));
  r.menu["N18"]->trigger();
  Press(r, Qt::Key_F2, false);
  ASSERT_TRUE(r.Timer1->isActive());
  Press(r, Qt::Key_Escape, false);
  EXPECT_FALSE(r.isVisible());
  EXPECT_EQ(r.menu["N16"]->text().toStdString(), "滚屏");
  EXPECT_TRUE(r.ScrollStopped);
  EXPECT_FALSE(r.Timer1->isActive());

  Start();
  EXPECT_EQ(form2().appearance.ScrollStep, 7);
  EXPECT_EQ(form2().appearance.ScrollInterval, 300);
  EXPECT_TRUE(form2().ScrollStopped);
  EXPECT_EQ(form2().menu["N16"]->text().toStdString(), "滚屏");
}

// "工具栏翻转" moves the toolbar to the other edge and back; an option change
// leaves it where it is, and the next start puts it where it was left.
// The effect and the mute choices come back too.
TEST_F(ReaderTest, ToolbarPlaceAndSoundChoicesLastAcrossARestart) {
  ReaderWindow& r = OpenSampleBook();
  EXPECT_EQ(ToolbarRow(r), 0);
  r.menu["N8"]->trigger();
  EXPECT_EQ(r.Panel2Tag, 1);
  EXPECT_EQ(ToolbarRow(r), 1);
  r.menu["N8"]->trigger();
  EXPECT_EQ(ToolbarRow(r), 0);
  r.menu["N8"]->trigger();
  Press(r, Qt::Key_F8, false);  // the contents panel hidden as well
  QSignalSpy shown(&r, &ReaderWindow::pageShown);
  r.menu["Nb2"]->trigger();  // rebuilds the page
  WaitFor([&] { return shown.count() > 0; });
  EXPECT_EQ(ToolbarRow(r), 1);
  EXPECT_TRUE(r.Panel1->isHidden());
  r.menu["N24"]->trigger();
  r.menu["N20"]->trigger();
  Press(r, Qt::Key_Escape, false);

  Start();
  ReaderWindow& again = form2();
  EXPECT_EQ(again.Panel2Tag, 1);
  EXPECT_EQ(ToolbarRow(again), 1);
  EXPECT_TRUE(again.menu["N24"]->isChecked());
  EXPECT_FALSE(again.menu["N23"]->isChecked());
  EXPECT_TRUE(again.menu["N20"]->isChecked());
  EXPECT_EQ(again.N24Tag, 0);  // the style counter starts afresh
  EXPECT_TRUE(again.Panel1->isHidden());
}

// "set" opens the option menu where the pointer is.
TEST_F(ReaderTest, SetButtonOpensTheOptionMenuAtThePointer) {
  ReaderWindow& r = OpenSampleBook();
  const QPoint at = r.mapToGlobal(QPoint(120, 90));
  QCursor::setPos(at);
  r.btn_set->click();
  WaitFor([&] { return r.PopupMenu1->isVisible(); });
  EXPECT_EQ(r.PopupMenu1->pos(), QCursor::pos());
  r.PopupMenu1->hide();
  r.hide();
}

// F11 exports the book behind the progress window, whose bar moves by
// chapter, and the reader comes back when it is done; a cancelled export
// keeps what it wrote and a complete index.
TEST_F(ReaderTest, ExportRunsBehindTheProgressWindow) {
  ReaderWindow& r = OpenSampleBook();
  const int entries = r.ListBox1->Count();
  QSignalSpy ended(&r, &ReaderWindow::exportEnded);
  dialogs::QueueYesNo(true);
  Press(r, Qt::Key_F11, false);
  EXPECT_FALSE(r.isVisible());
  EXPECT_TRUE(form4().isVisible());
  WaitFor([&] { return ended.count() > 0; });
  EXPECT_TRUE(r.isVisible());
  EXPECT_FALSE(form4().isVisible());
  EXPECT_EQ(form1().trayOwner(), TrayOwner::Reader);
  EXPECT_TRUE(Exists("download/小说阅读网/书/index.htm"));
  EXPECT_TRUE(Exists("download/小说阅读网/书/" + std::to_string(entries - 1) + ".htm"));
  EXPECT_EQ(form4().ProgressBar1->value(), form4().ProgressBar1->maximum());

  // Cancel after the export has begun: it ends after the chapter in progress.
  std::filesystem::remove_all(Path("download"));
  dialogs::QueueYesNo(true);
  Press(r, Qt::Key_F11, false);
  form4().CancelPressed();
  WaitFor([&] { return ended.count() > 1; });
  EXPECT_TRUE(r.isVisible());
  EXPECT_TRUE(Exists("download/小说阅读网/书/index.htm"));
  EXPECT_FALSE(Exists("download/小说阅读网/书/" + std::to_string(entries - 1) + ".htm"));
  r.hide();
}

// Cancel in the middle of an F11 export (the site paced, as with
// fetch.gap-ms): the folder is a whole book of the chapters written, which
// passes the link check, and the reader says how far it got and where, with
// a button that opens the folder. The next F11 offers to export only the
// rest, and then the book is complete.
TEST_F(ReaderTest, ACancelledExportIsAWholeBookAndTheNextOneFinishesIt) {
  ReaderWindow& r = OpenSampleBook([](Settings& s) { s.fetchGapMs = "15"; });
  const int total = r.ListBox1->Count() - 1;  // entry 0 is the book itself
  const std::filesystem::path folder = Path("download/小说阅读网/书");
  std::vector<std::string> opened;
  SetBrowserOpenerForTests([&](const std::string& address) {
    opened.push_back(address);
    return true;
  });
  QSignalSpy ended(&r, &ReaderWindow::exportEnded);
  dialogs::QueueYesNo(true);
  dialogs::QueueButton(true);
  Press(r, Qt::Key_F11, false);
  // The bar counts the export's chapters once it has begun.
  WaitFor([&] { return form4().ProgressBar1->maximum() == total && form4().ProgressBar1->value() >= 5; });
  form4().CancelPressed();
  WaitFor([&] { return ended.count() > 0; });
  std::vector<std::string> said = Messages();
  ASSERT_EQ(said.size(), 1u);
  const size_t at = said[0].find("导出已取消：已导出 ");
  ASSERT_NE(at, std::string::npos) << said[0];
  const int written = std::stoi(said[0].substr(at + std::string("导出已取消：已导出 ").size()));
  EXPECT_NE(said[0].find("/" + std::to_string(total) + " 章"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find(folder.string()), std::string::npos) << said[0];
  EXPECT_GE(written, 5);
  ASSERT_LT(written, total);
  std::vector<std::string> listed;
  for (int n = 1; n <= written; ++n) listed.push_back(std::to_string(n) + ".htm");
  EXPECT_EQ(test::IndexedPages(folder), listed);
  EXPECT_EQ(test::DeadLinks(folder), std::vector<std::string>{});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(QUrl::fromEncoded(QByteArray::fromStdString(opened[0])).toLocalFile().toStdString(), folder.string() + "/");

  // The next F11: only the rest, then the whole book.
  dialogs::QueueYesNo(true);
  dialogs::QueueYesNo(true);  // "只导出这些章节？"
  Press(r, Qt::Key_F11, false);
  WaitFor([&] { return ended.count() > 1; });
  said = Messages();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("导出完成：共 " + std::to_string(total) + " 章"), std::string::npos) << said[0];
  EXPECT_EQ(static_cast<int>(test::IndexedPages(folder).size()), total);
  EXPECT_EQ(test::DeadLinks(folder), std::vector<std::string>{});
  EXPECT_EQ(form4().ProgressBar1->maximum(), total - written + 1);  // the last page written is written again
  SetBrowserOpenerForTests(nullptr);
  r.hide();
}

// A book whose contents page cannot be fetched is not shown as a book
// without chapters: the reader says so, on the site whose harvest goes on
// with an empty list (多玩) and on the one whose error ends the opening.
TEST_F(ReaderTest, AContentsPageThatFailsIsSaid) {
  ClosedPort closed;
  for (const auto& [code, said] :
       {std::pair{1, "目录页下载失败，没有得到章节列表：\n"}, std::pair{2, "目录页下载失败，这本书没有打开：\n"}}) {
    SCOPED_TRACE(code);
    CatalogueWindow& f = Start();
    sites.Apply(f.settings);
    f.settings.fetchRetries = "0";
    (code == 1 ? f.settings.site1Base : f.settings.site2Base) = closed.Url("");
    f.SiteCommand(code);
    f.ListBox2->SetItems({Gbk("《书》")});
    f.BookURLList = {code == 1 ? "book/1001/" : "20001"};
    f.ListBox2->SetItemIndex(0);
    QSignalSpy ready(&form2(), &ReaderWindow::chapterListReady);
    QSignalSpy failed(&form2(), &ReaderWindow::chapterListFailed);
    Messages();
    f.OpenClicked();
    WaitFor([&] { return ready.count() + failed.count() > 0; });
    QCoreApplication::processEvents();
    // (The opening that an error ends sends the program into the tray, which says something of its own here.)
    const std::vector<std::string> shown = Messages();
    const auto message = std::find_if(shown.begin(), shown.end(), [&](const auto& m) { return m.starts_with(said); });
    ASSERT_NE(message, shown.end()) << (shown.empty() ? "" : shown[0]);
    EXPECT_NE(message->find(closed.Url("")), std::string::npos) << *message;
    form2().hide();
  }
}

// Every sixth show of an entry fetches the notice again.
TEST_F(ReaderTest, ContentsClicksCountTowardsTheNoticeRefresh) {
  ReaderWindow& r = OpenSampleBook();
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

// --- reading positions ------------------------------------------------------------

// The lines of the position list file, UTF-8.
class PositionsTest : public ReaderTest {
 protected:
  // Entries cut after their fourth field (the trailing title and time vary with the run).
  static std::vector<std::string> Heads(std::vector<std::string> lines) {
    for (std::string& l : lines) {
      size_t end = 0;
      for (int f = 0; f < 4 && end != std::string::npos; ++f) {
        end = l.find("』", end);
        if (end != std::string::npos) end += std::string("』").size();
      }
      if (end != std::string::npos) l.resize(end);
    }
    return lines;
  }
  std::vector<std::string> AutoMark() { return Heads(SplitLines(Read("set/AutoMark"))); }
  static std::vector<std::string> Marks(const ReaderWindow& r) { return Heads(Utf8(r.ListBoxMark->Items())); }
  static std::string Entry(const std::string& name, const std::string& site, const std::string& address,
                           int chapter, const std::string& prefix = {}) {
    return prefix + "『" + name + "』『" + site + "』『" + address + "』『" + std::to_string(chapter) + "』";
  }
  // Starts the program again on the same folder, on the sample sites.
  CatalogueWindow& Restart() {
    CatalogueWindow& f = Start();
    sites.Apply(f.settings);
    return f;
  }
  void WaitForPage(ReaderWindow& r, const std::function<void()>& action) {
    QSignalSpy shown(&r, &ReaderWindow::pageShown);
    action();
    WaitFor([&] { return shown.count() > 0; });
  }
};

// The first book read gets its entry; closing adds the last-read entry, and
// after a restart F5 in the catalogue reopens the book at that chapter.
TEST_F(PositionsTest, LastReadReopensTheBookAtItsChapterAcrossARestart) {
  ReaderWindow& r = OpenSampleBook();
  const std::string name = GbkToUtf8(r.BookName);
  const std::string site = GbkToUtf8(form1().SiteName);
  const std::string address = GbkToUtf8(r.BookAddress);
  EXPECT_EQ(Marks(r), (Lines{Entry(name, site, address, 0)}));
  for (int i = 0; i < 3; ++i) Press(r, Qt::Key_Return);
  EXPECT_EQ(Marks(r), (Lines{Entry(name, site, address, 3)}));
  // The chapter's title and the time follow the four fields; the list shows the title, not the time.
  EXPECT_NE(GbkToUtf8(r.ListBoxMark->Line(0)).find(Entry(name, site, address, 3) + "『" + GbkToUtf8(r.ListBox1->Line(3)) + "』『"),
            std::string::npos);
  EXPECT_EQ(r.ListBoxMark->model()->index(0, 0).data().toString().toStdString(),
            Entry(name, site, address, 3) + "『" + GbkToUtf8(r.ListBox1->Line(3)) + "』");
  EXPECT_FALSE(Exists("set/AutoMark"));  // written only when the reader closes
  Press(r, Qt::Key_Escape, false);
  EXPECT_EQ(AutoMark(), (Lines{Entry(name, site, address, 3), Entry("上次阅读。。", site, address, 3, "0")}));

  CatalogueWindow& f = Restart();
  f.show();
  f.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  ReaderWindow& again = form2();
  EXPECT_EQ(again.ListBoxMark->Count(), 2);
  WaitForPage(again, [&] { QTest::keyClick(&f, Qt::Key_F5); });
  EXPECT_TRUE(again.isVisible());
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(again.ChapterIndex, 3);
  EXPECT_EQ(again.ListBox1->ItemIndex(), 3);
  EXPECT_EQ(GbkToUtf8(again.BookName), "上次阅读。。");
  EXPECT_EQ(again.mark.CurrentEntry, 1);
  EXPECT_EQ(again.mark.LinkedEntry, "0");
  // Reading on keeps both the last-read entry (with its prefix) and the book's own entry up to date.
  Press(again, Qt::Key_Return);
  EXPECT_EQ(Marks(again),
            (Lines{Entry(name, site, address, 4), Entry("上次阅读。。", site, address, 4, "0")}));
  Press(again, Qt::Key_Escape, false);
  EXPECT_EQ(AutoMark(), (Lines{Entry(name, site, address, 4), Entry("上次阅读。。", site, address, 4, "0")}));
}

// Four runs on one folder, reading through "上次阅读" twice in one of them
// with a close under "退出时不修改自动标签" between: after every run the file
// holds the book entry and the last-read entry naming it, and nothing else
// gathers in front of an entry.
TEST_F(PositionsTest, EntriesKeepTheirFormAcrossRestarts) {
  ReaderWindow& r = OpenSampleBook();
  const std::string name = GbkToUtf8(r.BookName);
  const std::string site = GbkToUtf8(form1().SiteName);
  const std::string address = GbkToUtf8(r.BookAddress);
  const auto expected = [&](int chapter) {
    return Lines{Entry(name, site, address, chapter), Entry("上次阅读。。", site, address, chapter, "0")};
  };
  for (int i = 0; i < 3; ++i) Press(r, Qt::Key_Return);
  Press(r, Qt::Key_Escape, false);
  ASSERT_EQ(AutoMark(), expected(3));

  // Run 2: through "上次阅读", a close that keeps the file, and "上次阅读" again.
  CatalogueWindow& f2 = Restart();
  ReaderWindow& r2 = form2();
  WaitForPage(r2, [&] { f2.LastRead(); });
  Press(r2, Qt::Key_Return);
  EXPECT_EQ(Marks(r2), expected(4));
  r2.menu["N14"]->trigger();
  Press(r2, Qt::Key_Escape, false);
  EXPECT_EQ(AutoMark(), expected(3)) << "a close under 退出时不修改自动标签 writes nothing";
  EXPECT_EQ(Marks(r2), expected(4));
  r2.menu["N14"]->trigger();
  WaitForPage(r2, [&] { f2.LastRead(); });
  EXPECT_EQ(r2.ListBox1->ItemIndex(), 4);
  EXPECT_EQ(r2.mark.LinkedEntry, "0") << "the last-read entry still names the book entry";
  Press(r2, Qt::Key_Return);
  Press(r2, Qt::Key_Escape, false);
  EXPECT_EQ(AutoMark(), expected(5));

  // Run 3: "上次阅读" and closing at once; run 4: the book from the catalogue.
  CatalogueWindow& f3 = Restart();
  WaitForPage(form2(), [&] { f3.LastRead(); });
  EXPECT_EQ(form2().ListBox1->ItemIndex(), 5);
  Press(form2(), Qt::Key_Escape, false);
  EXPECT_EQ(AutoMark(), expected(5));
  ReaderWindow& r4 = OpenSampleBook();
  EXPECT_EQ(r4.ListBox1->ItemIndex(), 5);
  Press(r4, Qt::Key_Escape, false);
  EXPECT_EQ(AutoMark(), expected(5));
}

// "上次阅读" with nothing saved opens nothing and says so in the status line.
TEST_F(PositionsTest, LastReadWithoutTheReaderFilesSaysSo) {
  CatalogueWindow& f = Start();
  f.menu["N17"]->trigger();
  EXPECT_FALSE(form2().isVisible());
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(f.PanelStatus->text().toStdString(), "上次阅读：还没有记录（关闭阅读窗口时记下正在读的书）");
}

// "保存" writes the three files of a position file; "打开。。。" in the
// catalogue opens the book again at the saved chapter under the saved-file name.
TEST_F(PositionsTest, PositionFileSavedAndOpened) {
  ReaderWindow& r = OpenSampleBook();
  Press(r, Qt::Key_Return);
  Press(r, Qt::Key_Return);
  const QString path = QString::fromStdString(Path("book.Mark").string());
  dialogs::QueueFileName(path);
  r.BtnSave->click();
  ASSERT_TRUE(Exists("book.Mark"));
  EXPECT_EQ(SplitLines(Read("book.Mark")), Utf8(r.ListBox1->Items()));
  EXPECT_EQ(SplitLines(Read("book.Mark.list")), r.PageUrlList);
  EXPECT_EQ(Read("book.Mark.set"), "2\r\n" + GbkToUtf8(form1().SiteName) + "\r\n");
  const int count = r.ListBox1->Count();
  Press(r, Qt::Key_Escape, false);

  CatalogueWindow& f = Restart();
  ReaderWindow& again = form2();
  dialogs::QueueFileName(path);
  WaitForPage(again, [&] { f.menu["N12"]->trigger(); });
  EXPECT_TRUE(again.isVisible());
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(again.ListBox1->Count(), count);
  EXPECT_EQ(again.ChapterIndex, 2);
  EXPECT_EQ(GbkToUtf8(again.BookName), "保存的定位文件。。");
  // The reading gets a saved-file entry of its own.
  Press(again, Qt::Key_Return);
  EXPECT_EQ(Marks(again).back(), Entry("保存的定位文件。。", GbkToUtf8(f.SiteName), "", 3));
  again.hide();
}

// "保存" and "打开。。。" open their dialogs in SetDir, whatever folder the
// program was started from: a name typed there lands in set/ with its two
// side files, and the open dialog finds it there.
TEST_F(PositionsTest, PositionFileDialogsOpenInSetDir) {
  TempDir elsewhere;
  const QString started = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(elsewhere.path().string())));
  ReaderWindow& r = OpenSampleBook();
  Press(r, Qt::Key_Return);
  const QString setDir = QString::fromStdString(Path("set").string());
  dialogs::TakeFileDialogs();
  dialogs::QueueFileName(QStringLiteral("书签"));  // typed without the suffix
  r.BtnSave->click();
  std::vector<dialogs::FileDialogRequest> asked = dialogs::TakeFileDialogs();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].save);
  EXPECT_EQ(QDir(asked[0].folder), QDir(setDir));
  EXPECT_EQ(asked[0].defaultSuffix, QStringLiteral("Mark"));
  for (const char* file : {"set/书签.Mark", "set/书签.Mark.list", "set/书签.Mark.set"}) EXPECT_TRUE(Exists(file)) << file;
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path())) << "nothing lands in the working folder";
  EXPECT_FALSE(Exists("书签.Mark"));
  Press(r, Qt::Key_Escape, false);

  CatalogueWindow& f = Restart();
  dialogs::QueueFileName(QStringLiteral("书签.Mark"));
  WaitForPage(form2(), [&] { f.menu["N12"]->trigger(); });
  asked = dialogs::TakeFileDialogs();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(asked[0].save);
  EXPECT_EQ(QDir(asked[0].folder), QDir(setDir));
  EXPECT_EQ(form2().ListBox1->ItemIndex(), 1);
  EXPECT_EQ(GbkToUtf8(form2().BookName), "保存的定位文件。。");
  form2().hide();
  QDir::setCurrent(started);
}

TEST_F(PositionsTest, UnreadablePositionFileIsReported) {
  CatalogueWindow& f = Start();
  WriteLines("bad.Mark", {"第一章"});
  dialogs::QueueFileName(QString::fromStdString(Path("bad.Mark").string()));
  f.menu["N12"]->trigger();
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_FALSE(form2().isVisible());
}

// An entry opened from the position list reopens its book at the entry's
// chapter and brings the contents back into the panel.
TEST_F(PositionsTest, EntryOpenedFromTheListResumesItsChapter) {
  ReaderWindow& r = OpenSampleBook();
  for (int i = 0; i < 4; ++i) Press(r, Qt::Key_Return);
  Press(r, Qt::Key_Escape, false);
  Restart();
  ReaderWindow& again = form2();
  again.ToggleMarkList();
  ASSERT_EQ(again.ListBoxMarkTag, 1);
  // No entry selected: nothing opens.
  again.menu["PopMark_open"]->trigger();
  EXPECT_EQ(again.PopMarkOpenTag, 0);
  again.ListBoxMark->SetItemIndex(0);
  WaitForPage(again, [&] { again.menu["PopMark_open"]->trigger(); });
  EXPECT_EQ(again.ListBoxMarkTag, 0);
  EXPECT_EQ(again.ChapterIndex, 4);
  EXPECT_EQ(again.PopMarkOpenTag, 0);
  EXPECT_EQ(again.mark.CurrentEntry, 0);
  again.hide();
}

// Lock blocks opening and deleting; deleting the entry being read asks twice.
TEST_F(PositionsTest, LockAndDeletionQuestions) {
  ReaderWindow& r = OpenSampleBook();
  Press(r, Qt::Key_Return);
  r.ListBoxMark->SetItemIndex(0);
  r.menu["PopMark_Lock"]->trigger();
  EXPECT_EQ(r.PopMarkLockTag, 1);
  EXPECT_EQ(r.menu["PopMark_Lock"]->text().toStdString(), "解锁自动标签列表");
  r.menu["PopMark_open"]->trigger();
  r.menu["PopMark_Del"]->trigger();
  EXPECT_EQ(Messages(), (Lines{"列表已锁定！", "列表已锁定！"}));
  Press(r, Qt::Key_Return);  // a locked list is left alone
  EXPECT_NE(Marks(r).at(0).find("『1』"), std::string::npos);
  r.menu["PopMark_Lock"]->trigger();
  EXPECT_EQ(r.PopMarkLockTag, 0);
  EXPECT_EQ(r.menu["PopMark_Lock"]->text().toStdString(), "锁定自动标签列表");

  dialogs::QueueYesNo(false);  // the first question: No
  r.menu["PopMark_Del"]->trigger();
  EXPECT_EQ(r.ListBoxMark->Count(), 1);
  dialogs::QueueYesNo(true);
  dialogs::QueueYesNo(false);  // the second question: No
  r.menu["PopMark_Del"]->trigger();
  EXPECT_EQ(r.ListBoxMark->Count(), 1);
  EXPECT_EQ(r.mark.CurrentEntry, 0);
  dialogs::QueueYesNo(true);
  dialogs::QueueYesNo(true);
  r.menu["PopMark_Del"]->trigger();
  EXPECT_EQ(r.ListBoxMark->Count(), 0);
  EXPECT_EQ(r.mark.CurrentEntry, -1);
  EXPECT_EQ(r.mark.LinkedEntry, "-1");
  // The next display starts a new entry.
  Press(r, Qt::Key_Return);
  EXPECT_EQ(r.ListBoxMark->Count(), 1);
  EXPECT_EQ(r.mark.CurrentEntry, 0);
  r.hide();
}

// With "退出时不修改自动标签" checked, closing writes none of the files; "显示/隐藏自动标签" toggles the list.
TEST_F(PositionsTest, N14LeavesTheFilesAndN27TogglesTheList) {
  ReaderWindow& r = OpenSampleBook();
  r.menu["N27"]->trigger();
  EXPECT_EQ(r.ListBoxMarkTag, 1);
  EXPECT_FALSE(r.ListBoxMark->isHidden());
  r.menu["N27"]->trigger();
  EXPECT_EQ(r.ListBoxMarkTag, 0);
  r.menu["N14"]->trigger();
  EXPECT_TRUE(r.menu["N14"]->isChecked());
  Press(r, Qt::Key_Escape, false);
  EXPECT_FALSE(r.isVisible());
  EXPECT_FALSE(Exists("set/AutoMark"));
  EXPECT_FALSE(Exists("set/default.1"));
  EXPECT_FALSE(Exists("set/FontAndColor.web"));
  EXPECT_EQ(r.mark.CurrentEntry, -1);
  Restart();
  EXPECT_FALSE(form2().menu["N14"]->isChecked());
}

}  // namespace
}  // namespace qb::test
