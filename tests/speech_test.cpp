// Reading aloud against a real speech-dispatcher: the marks of the sentences
// arrive in order, pause holds them, the reader highlights the sentence being
// read and keeps it in view, the next chapter follows, the sleep timer and
// the chapter's end stop the reading; without a service the items are greyed
// with the install hint and nothing else changes. And the reader's script.
// scripts/test.sh starts the service (espeak-ng into a null sink) and sets
// SPEECHD_ADDRESS; without it the speaking cases skip, unless
// QB_REQUIRE_SPEECH is set. By hand:
//   SPEECHD_ADDRESS=unix_socket:/path/to/speechd.sock build/tests/speech_tests
#include "desktop/speech.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "desktop/browser.h"
#include "desktop/dialogs.h"
#include "desktop/page_view.h"
#include "desktop/picture_transition.h"
#include "sample_book_fixture.h"

namespace qb::test {
namespace {

// Drives SpeechClient by itself and then through ReaderWindow's menu items, and judges both by the
// signals they emit. A case makes its QSignalSpy first, triggers the action, then turns the event
// loop in Await until the count or state it wants is reached; a spy made after the action could
// miss a signal sent at once. QB_NEEDS_SPEECH leaves the function it stands in, so it belongs
// directly in a test body, ahead of anything that opens a connection. The reader fixtures differ
// in the address they leave in SPEECHD_ADDRESS: one uses the real service, the other puts a dead
// socket there for the length of a test.
#define QB_NEEDS_SPEECH()                                                                       \
  do {                                                                                          \
    if (qEnvironmentVariableIsEmpty("SPEECHD_ADDRESS")) {                                       \
      if (!qEnvironmentVariableIsEmpty("QB_REQUIRE_SPEECH")) FAIL() << "needs SPEECHD_ADDRESS"; \
      GTEST_SKIP() << "needs a speech service (SPEECHD_ADDRESS)";                               \
    }                                                                                           \
  } while (false)

// Polls `done` between short turns of the event loop, so it is called many times and must bear
// that. It is asked once more after the time is up, so a condition met in the last turn still
// counts. With a `done` that is always false it serves as a plain wait during which signals and
// timers are still handled.
template <class Done>
bool Await(Done done, int ms = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return done();
}

std::string PageTextOf(ReaderWindow& r) { return r.WebBrowser1->toPlainText().toStdString(); }

// Takes the first argument of each recorded signal, in order of arrival; it fits only signals
// whose first argument is a number, such as the sentence index.
std::vector<int> Indices(const QSignalSpy& spy) {
  std::vector<int> out;
  for (const QList<QVariant>& args : spy) out.push_back(args.at(0).toInt());
  return out;
}

// Shows contents entry `entry` (entry 0 of the sample book is its notice, without a text).
void ToChapter(ReaderWindow& r, int entry) {
  // Made before the entry is shown, so that a page shown at once is counted too. The assertion
  // below leaves only this helper when it fails; the calling test goes on.
  QSignalSpy shown(&r, &ReaderWindow::pageShown);
  r.ListBox1->SetItemIndex(entry);
  r.ShowSelectedEntry();
  ASSERT_TRUE(Await([&] { return shown.count() > 0; }));
}

// --- the client alone -------------------------------------------------------------

TEST(SpeechClientOnARealService, MarksArriveInOrderThenTheEnd) {
  QB_NEEDS_SPEECH();
  SpeechClient speech;
  ASSERT_TRUE(speech.Connected()) << speech.Error().toStdString();
  speech.SetRate(100);
  QSignalSpy marks(&speech, &SpeechClient::sentenceStarted);
  QSignalSpy finished(&speech, &SpeechClient::finished);
  // The second sentence holds <, > and &, which mean something in markup: they must neither break
  // the request nor cost a mark.
  ASSERT_TRUE(
      speech.Speak({QStringLiteral("第一句。"), QStringLiteral("第二句<有>&符号。"), QStringLiteral("第三句。")}));
  ASSERT_TRUE(Await([&] { return finished.count() > 0; }));
  // Indices count from 0, and each sentence gives exactly one mark: a repeated or skipped one
  // fails here.
  EXPECT_EQ(Indices(marks), (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(speech.Speaking());
}

TEST(SpeechClientOnARealService, PauseHoldsTheMarksAndResumeSpeaksTheCutSentenceAgain) {
  QB_NEEDS_SPEECH();
  SpeechClient speech;
  ASSERT_TRUE(speech.Connected()) << speech.Error().toStdString();
  speech.SetRate(100);
  QSignalSpy marks(&speech, &SpeechClient::sentenceStarted);
  QSignalSpy finished(&speech, &SpeechClient::finished);
  ASSERT_TRUE(speech.Speak({QStringLiteral("天亮了。"), QStringLiteral("他走出门去，看了看远处的山。"),
                            QStringLiteral("风很大。"), QStringLiteral("他笑了。")}));
  // With the second mark in, the pause falls inside the text, with sentences before and after it.
  ASSERT_TRUE(Await([&] { return marks.count() > 1; }));
  speech.Pause();
  EXPECT_TRUE(speech.Paused());
  // Kept apart from `held`, because a report already on its way may still add a mark. Say marks 0
  // and 1 have come: `cut` is 1. If nothing more arrives `held` is 2, and got[2], the first mark
  // after Resume, may be 1 (the cut sentence again) or 2, but not 3.
  const int cut = marks.last().at(0).toInt();
  Await([] { return false; }, 300);  // reports already on their way
  const qsizetype held = marks.count();
  Await([] { return false; }, 1500);
  EXPECT_EQ(marks.count(), held) << "marks went on while paused";
  EXPECT_EQ(finished.count(), 0);
  speech.Resume();
  ASSERT_TRUE(Await([&] { return finished.count() > 0; }));
  const std::vector<int> got = Indices(marks);
  // Guards the index in the next check: at least one mark must have come after the resume.
  ASSERT_GT(got.size(), static_cast<size_t>(held));
  EXPECT_LE(got[static_cast<size_t>(held)], cut + 1) << "resumed past the sentence that was cut off";
  EXPECT_EQ(got.back(), 3);
}

TEST(SpeechClientOnARealService, RespeakGoesOnFromTheCurrentSentence) {
  QB_NEEDS_SPEECH();
  SpeechClient speech;
  ASSERT_TRUE(speech.Connected()) << speech.Error().toStdString();
  QSignalSpy marks(&speech, &SpeechClient::sentenceStarted);
  QSignalSpy finished(&speech, &SpeechClient::finished);
  QSignalSpy cancelled(&speech, &SpeechClient::cancelled);
  ASSERT_TRUE(speech.Speak({QStringLiteral("天亮了。"), QStringLiteral("他走出门去。"), QStringLiteral("风很大。")}));
  ASSERT_TRUE(Await([&] { return marks.count() > 1; }));
  const int current = marks.last().at(0).toInt();
  // The rate changes in the middle of a reading, and Respeak then starts again at the current
  // sentence. With marks 0 and 1 received, the whole sequence becomes 0, 1, 1, 2.
  speech.SetRate(100);
  speech.Respeak();
  ASSERT_TRUE(Await([&] { return finished.count() > 0; }));
  const std::vector<int> got = Indices(marks);
  EXPECT_EQ(got[2], current) << "the sentence cut off is spoken again";
  EXPECT_EQ(got.back(), 2);
  // The restart stays inside the client: listeners see neither a cancellation nor a second end, so
  // they do not take it for the end of the reading.
  EXPECT_EQ(cancelled.count(), 0);
  EXPECT_EQ(finished.count(), 1);
}

TEST(SpeechClientWithoutAService, ANamedSocketWithNoServiceIsNoConnection) {
  TempDir dir;
  // The directory exists but nothing listens at this name. The address goes to the constructor, so
  // this case needs no running service and has no skip.
  SpeechClient speech(QStringLiteral("unix_socket:") + QString::fromStdString((dir.path() / "none.sock").string()));
  EXPECT_FALSE(speech.Connected());
  EXPECT_FALSE(speech.Error().isEmpty());
  EXPECT_FALSE(speech.Speak({QStringLiteral("没有服务。")}));
  EXPECT_TRUE(speech.Voices().empty());
}

// --- the reader ---------------------------------------------------------------------

class ReaderSpeechTest : public SampleBookTest {
 protected:
  // The sample book's first chapter in a short view (a few lines in it), read fast.
  ReaderWindow& OpenSmall() {
    ReaderWindow& r = OpenSampleBook();
    ToChapter(r, 1);
    // A view this low cannot hold the whole chapter, so there is something to scroll. The events
    // are processed next so that the layout and the scroll range follow the new height before a
    // test uses them.
    r.WebBrowser1->setMaximumHeight(150);
    QCoreApplication::processEvents();
    // An EXPECT, since the ASSERT macros return without a value and cannot stand in a function
    // that returns a reference.
    EXPECT_TRUE(r.EnsureSpeech());
    r.menu["NRateFastest"]->trigger();
    return r;
  }
  // Scrolled to the page's bottom: the reading starts at the last sentences in view.
  static void ToBottom(ReaderWindow& r) {
    QScrollBar* bar = r.WebBrowser1->verticalScrollBar();
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
  }
  // Scrolled so that the chapter's `fromEnd`-th last sentence starts the view's top line.
  static void ToSentenceFromEnd(ReaderWindow& r, size_t fromEnd) {
    // Receives the offset where the text to be read ends; only the part before it is split, so
    // what follows the chapter is not counted as sentences.
    int end = 0;
    const QString text = r.WebBrowser1->PositionedText(&end);
    const std::vector<SentenceSpan> spans =
        SplitSentences(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(end)));
    // Keeps the index below in range; `fromEnd` must also be at least 1. With 40 sentences and
    // `fromEnd` 4 the index is 36, which leaves sentences 36 to 39 to read.
    ASSERT_GT(spans.size(), fromEnd);
    QTextCursor c(r.WebBrowser1->document());
    c.setPosition(static_cast<int>(spans[spans.size() - fromEnd].at));
    QScrollBar* bar = r.WebBrowser1->verticalScrollBar();
    bar->setValue(bar->value() + r.WebBrowser1->cursorRect(c).top());
    QCoreApplication::processEvents();
  }
};

TEST_F(ReaderSpeechTest, TheHighlightMovesAndTheNextChapterFollows) {
  QB_NEEDS_SPEECH();
  ReaderWindow& r = OpenSmall();
  ASSERT_EQ(r.ListBox1->ItemIndex(), 1);
  // A page effect is chosen: it stands aside while reading (no transition runs).
  r.menu["N26"]->trigger();
  QSignalSpy transitions(r.PicShow1, &TPicShow::finished);
  // Auto-scroll runs before: it stands aside while reading, and goes on after.
  r.menu["N16"]->trigger();
  ASSERT_TRUE(r.Timer1->isActive() || r.appearance.ScrollInterval <= 0);
  ToSentenceFromEnd(r, 4);
  QSignalSpy spoken(&r, &ReaderWindow::sentenceSpoken);
  r.menu["NSpeakStart"]->trigger();
  ASSERT_TRUE(r.ReadingAloud());
  // Taken while entry 1 is still on show. The checks after the wait compare with this copy, since
  // the window itself may have moved on to the next chapter by then.
  const std::vector<SentenceSpan> sentences = r.PageSentences();
  const QString text = r.WebBrowser1->PositionedText();
  EXPECT_FALSE(r.Timer1->isActive());
  EXPECT_EQ(r.menu["NSpeakStart"]->text(), QStringLiteral("停止朗读\tF5"));

  // The first sentences read are the last ones of the chapter, each highlighted in turn.
  std::vector<std::pair<int, int>> marked;
  // Collects each new highlight as the loop polls; the same range seen again is dropped. Ranges of
  // another chapter are kept out, and a turn of the chapter ends the wait early, so too few
  // highlights fail at the count below and not by running out the time.
  ASSERT_TRUE(Await([&] {
    if (!spoken.isEmpty() && r.ListBox1->ItemIndex() == 1 &&
        (marked.empty() || marked.back() != r.WebBrowser1->MarkedRange()))
      marked.push_back(r.WebBrowser1->MarkedRange());
    return marked.size() >= 2 || r.ListBox1->ItemIndex() != 1;
  }));
  ASSERT_GE(marked.size(), 2u);
  EXPECT_LT(marked[0].first, marked[1].first);
  EXPECT_GT(marked[0].second, 0);
  const int first = Indices(spoken).front();
  // The view was scrolled to the fourth sentence from the end; one earlier is accepted too. With
  // 40 sentences, 36 is aimed at and 35 still passes.
  EXPECT_GE(first, static_cast<int>(sentences.size()) - 5);
  EXPECT_GT(first, 3) << "the reading starts at the sentences in view, not at the top";
  // The highlighted text is the sentence of the page.
  const SentenceSpan s = sentences[static_cast<size_t>(first)];
  // Sentence spans and the marked range both count positions in the page's document, so they can
  // be compared without conversion.
  EXPECT_EQ(marked[0], std::make_pair(static_cast<int>(s.at), static_cast<int>(s.length)));
  // The sentences are the chapter's: the banner after the rule is not read.
  const SentenceSpan last = sentences.back();
  EXPECT_FALSE(
      text.mid(static_cast<qsizetype>(last.at), static_cast<qsizetype>(last.length)).contains(QStringLiteral("公告")));
  EXPECT_LT(last.at + last.length, static_cast<size_t>(text.indexOf(QStringLiteral("示例站点公告"))));

  // At the chapter's end the next chapter is shown and read from its top, its title first.
  ASSERT_TRUE(Await([&] { return r.ListBox1->ItemIndex() == 2 && r.SpokenSentence() >= 0; }, 60000));
  EXPECT_EQ(r.ChapterIndex, 2) << "the position follows the chapter read";
  EXPECT_EQ(transitions.count(), 0) << "the page effect ran while reading aloud";
  // The title is sentence 0, but it may already be over when the poll notices the new chapter, so
  // 1 is accepted as well.
  EXPECT_LE(r.SpokenSentence(), 1);
  const auto [at, length] = r.WebBrowser1->MarkedRange();
  EXPECT_GT(length, 0);
  // The sentence read is in view.
  QTextCursor c(r.WebBrowser1->document());
  c.setPosition(at);
  const QRect rect = r.WebBrowser1->cursorRect(c);
  EXPECT_GE(rect.top(), 0);
  EXPECT_LE(rect.bottom(), r.WebBrowser1->viewport()->height());

  QSignalSpy stopped(&r, &ReaderWindow::readingStopped);
  r.menu["NSpeakStart"]->trigger();
  // Checked without turning the event loop: the signal has to come during the trigger itself, and
  // once.
  EXPECT_EQ(stopped.count(), 1);
  EXPECT_FALSE(r.ReadingAloud());
  EXPECT_EQ(r.WebBrowser1->MarkedRange().second, 0);
  EXPECT_TRUE(r.Timer1->isActive() || r.appearance.ScrollInterval <= 0) << "auto-scroll goes on";
  // Toggles auto-scroll, switched on at the start of the test, off again.
  r.menu["N16"]->trigger();
}

TEST_F(ReaderSpeechTest, TheSleepTimerStopsTheReading) {
  QB_NEEDS_SPEECH();
  ReaderWindow& r = OpenSmall();
  r.menu["NSleep15"]->trigger();
  EXPECT_FALSE(r.SpeechSleep->isActive()) << "it counts from the start of the reading";
  QSignalSpy spoken(&r, &ReaderWindow::sentenceSpoken);
  r.menu["NSpeakStart"]->trigger();
  ASSERT_TRUE(r.SpeechSleep->isActive());
  EXPECT_EQ(r.SpeechSleep->interval(), 15 * 60000);
  ASSERT_TRUE(Await([&] { return spoken.count() > 0; }));
  // The quarter of an hour passes at once.
  QSignalSpy stopped(&r, &ReaderWindow::readingStopped);
  // Restarts the window's own timer with 10 ms in place of 900000, so the real timeout handling
  // runs without the wait.
  r.SpeechSleep->start(10);
  ASSERT_TRUE(Await([&] { return stopped.count() > 0; }, 5000));
  EXPECT_FALSE(r.ReadingAloud());
  EXPECT_FALSE(r.speech()->Speaking());
  const qsizetype after = spoken.count();
  Await([] { return false; }, 1000);
  EXPECT_EQ(spoken.count(), after) << "no sentence after the timer";
  EXPECT_TRUE(r.menu["NSleepOff"]->isChecked()) << "a sleep timer serves one reading";
}

// One way to make a reading end with its chapter. Both cases run the same test and must give the
// same result: the reading stops and the contents entry stays where it was.
struct ChapterEndCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  const char* item;  // the menu item chosen before reading
};

class ReaderChapterEnd : public ReaderSpeechTest, public ::testing::WithParamInterface<ChapterEndCase> {};

TEST_P(ReaderChapterEnd, TheReadingStopsAtTheChapterEnd) {
  QB_NEEDS_SPEECH();
  ReaderWindow& r = OpenSmall();
  r.menu[GetParam().item]->trigger();
  // Leaves only the last sentences to be read, which keeps the wait for the chapter's end short.
  ToBottom(r);
  QSignalSpy stopped(&r, &ReaderWindow::readingStopped);
  r.menu["NSpeakStart"]->trigger();
  ASSERT_TRUE(Await([&] { return stopped.count() > 0; }, 60000));
  EXPECT_EQ(r.ListBox1->ItemIndex(), 1);
  EXPECT_FALSE(r.ReadingAloud());
}

INSTANTIATE_TEST_SUITE_P(Choices, ReaderChapterEnd,
                         ::testing::Values(ChapterEndCase{"SleepAtTheChapterEnd", "NSleepChapter"},
                                           ChapterEndCase{"NextChapterOff", "NSpeakNext"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderSpeechTest, TheChoicesAreKeptInTheSettings) {
  QB_NEEDS_SPEECH();
  ReaderWindow& r = OpenSmall();
  r.menu["NPitchHigh"]->trigger();
  r.menu["NSpeakNext"]->trigger();
  const std::string ini = Read("set/settings.ini");
  // The line breaks on both sides make the search match a whole line: speech.rate=1000, or a
  // longer key ending in the same words, would not pass. The rate itself was chosen in OpenSmall.
  EXPECT_NE(ini.find("\nspeech.rate=100\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("\nspeech.pitch=40\n"), std::string::npos);
  EXPECT_NE(ini.find("\nspeech.after-chapter=stop\n"), std::string::npos);
  EXPECT_TRUE(r.menu["NPitchHigh"]->isChecked());
  EXPECT_FALSE(r.menu["NSpeakNext"]->isChecked());

  // The voices come from the service: 默认 first, then its Chinese voices.
  QMenu* voices = r.menu["NSpeakVoice"]->menu();
  // Sent by hand, so that what the menu does on opening happens without showing it; the actions
  // are read only afterwards.
  emit voices->aboutToShow();
  const QList<QAction*> items = voices->actions();
  ASSERT_GE(items.size(), 2);
  EXPECT_TRUE(items[0]->isChecked());
  QAction* chinese = items[1];
  ASSERT_FALSE(chinese->menu()) << "no Chinese voice";
  chinese->trigger();
  // The label up to its first full-width bracket is the voice's name: 甲（乙） gives 甲, and a label
  // without a bracket is taken whole.
  const QString name = chinese->text().section(QStringLiteral("（"), 0, 0);
  EXPECT_EQ(r.speech()->VoiceName(), name);
  EXPECT_NE(Read("set/settings.ini").find("\nspeech.voice=" + name.toStdString() + "\n"), std::string::npos);
}

// --- without a service -----------------------------------------------------------------

class ReaderWithoutSpeechTest : public SampleBookTest {
 protected:
  void SetUp() override {
    SampleBookTest::SetUp();
    saved_ = qgetenv("SPEECHD_ADDRESS");
    // qgetenv gives an empty value both for an unset variable and for an empty one; this flag lets
    // TearDown put back the right one of the two.
    had_ = qEnvironmentVariableIsSet("SPEECHD_ADDRESS");
    // Set before the test body opens its window, so the window meets the dead address from the
    // start. The file is never created; its directory lives as long as the fixture.
    qputenv("SPEECHD_ADDRESS", ("unix_socket:" + (nowhere_.path() / "none.sock").string()).c_str());
  }
  void TearDown() override {
    if (had_)
      qputenv("SPEECHD_ADDRESS", saved_);
    else
      qunsetenv("SPEECHD_ADDRESS");
    SampleBookTest::TearDown();
  }

 private:
  TempDir nowhere_;
  QByteArray saved_;
  bool had_ = false;
};

TEST_F(ReaderWithoutSpeechTest, TheItemsAreGreyedWithTheInstallHintAndNothingElseChanges) {
  ReaderWindow& r = OpenSampleBook();
  const std::string page = PageTextOf(r);
  emit r.PopupMenu1->aboutToShow();
  for (const char* name :
       {"NSpeakStart", "NSpeakPause", "NSpeakRate", "NSpeakPitch", "NSpeakVoice", "NSpeakNext", "NSpeakSleep"}) {
    EXPECT_FALSE(r.menu[name]->isEnabled()) << name;
    EXPECT_TRUE(r.menu[name]->toolTip().contains(QStringLiteral("speech-dispatcher-espeak-ng"))) << name;
  }
  EXPECT_TRUE(r.menu["NSpeakHint"]->isVisible());
  // The rest of the menu, the script and the keys work as before.
  for (const char* name : {"N16", "N20", "NScriptT", "NExportTxt", "NSpeech"})
    EXPECT_TRUE(r.menu[name]->isEnabled()) << name;
  // The key goes straight to the page view and the call below straight to the window, so the start
  // is tried by ways that do not pass through the greyed menu item.
  QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
  QCoreApplication::sendEvent(r.WebBrowser1, &f5);
  r.StartReadingAloud();
  EXPECT_FALSE(r.ReadingAloud());
  EXPECT_EQ(PageTextOf(r), page);
  EXPECT_EQ(r.WebBrowser1->MarkedRange().second, 0);
}

// --- the script ---------------------------------------------------------------------------

TEST_F(ReaderWithoutSpeechTest, TheBookIsShownInTheChosenScriptAndTheChoiceIsKept) {
  ReaderWindow& r = OpenSampleBook();
  ToChapter(r, 1);
  const std::string before = PageTextOf(r);
  // Without one of these simplified characters on the page, their absence after the change would
  // prove nothing.
  ASSERT_TRUE(before.find("们") != std::string::npos || before.find("说") != std::string::npos)
      << before.substr(0, 300);
  // Counts from after the chapter was shown: the change to the traditional script makes it 1, the
  // way back makes it 2.
  QSignalSpy shown(&r, &ReaderWindow::pageShown);
  r.menu["NScriptT"]->trigger();
  ASSERT_TRUE(Await([&] { return shown.count() > 0; }));
  const std::string after = PageTextOf(r);
  EXPECT_EQ(after.find("们"), std::string::npos);
  EXPECT_EQ(after.find("说"), std::string::npos);
  EXPECT_TRUE(after.find("們") != std::string::npos || after.find("說") != std::string::npos);
  EXPECT_TRUE(r.menu["NScriptT"]->isChecked());
  EXPECT_NE(Read("set/settings.ini").find("\nreader.script=t\n"), std::string::npos);
  // The contents show their titles converted; the list keeps them as fetched.
  const std::vector<std::string> titles = r.ListBox1->Items();
  int differing = 0;
  for (int i = 0; i < r.ListBox1->Count(); ++i) {
    const QString shown = r.ListBox1->model()->data(r.ListBox1->model()->index(i, 0)).toString();
    // Items() gives the stored titles and the model gives what is displayed. Each row must equal
    // its stored title put through the same conversion, including titles the conversion leaves as
    // they are.
    EXPECT_EQ(shown, ToQ(ConvertScriptGbk(titles[static_cast<size_t>(i)], Script::Traditional)));
    differing += shown != ToQ(titles[static_cast<size_t>(i)]) ? 1 : 0;
  }
  EXPECT_GT(differing, 0) << "no title of the sample book changes its script";
  // Back to the text as fetched.
  r.menu["NScriptOriginal"]->trigger();
  ASSERT_TRUE(Await([&] { return shown.count() > 1; }));
  EXPECT_EQ(PageTextOf(r), before);
  EXPECT_EQ(r.ListBox1->model()->data(r.ListBox1->model()->index(1, 0)).toString(), ToQ(titles[1]));
  EXPECT_EQ(r.ListBox1->Items(), titles);
}

TEST_F(ReaderWithoutSpeechTest, TheExportsWriteTheReadersScript) {
  ReaderWindow& r = OpenSampleBook();
  ToChapter(r, 1);
  QSignalSpy shown(&r, &ReaderWindow::pageShown);
  r.menu["NScriptT"]->trigger();
  ASSERT_TRUE(Await([&] { return shown.count() > 0; }));
  QSignalSpy ended(&r, &ReaderWindow::exportEnded);
  // Stands in for opening a browser during the export and reports success; it is taken out again
  // once the export has ended, so that later tests do not inherit it.
  SetBrowserOpenerForTests([](const std::string&) { return true; });
  // The answers are queued before the export is triggered, so they are ready when it asks.
  dialogs::QueueYesNo(true);
  dialogs::QueueButton(false);
  r.menu["NExportTxt"]->trigger();
  ASSERT_TRUE(Await([&] { return ended.count() > 0; }));
  SetBrowserOpenerForTests({});
  Messages();
  // A file that was not written reads as empty and fails at the check below.
  const std::string bytes = ReadFileBytes(Path("download/书.txt")).value_or("");
  // UTF-8 unless the text was written in GBK.
  const std::string book = bytes.find("第") != std::string::npos ? bytes : GbkToUtf8(bytes);
  ASSERT_FALSE(book.empty());
  EXPECT_EQ(book.find("们"), std::string::npos);
  EXPECT_EQ(book.find("说"), std::string::npos);
  EXPECT_TRUE(book.find("們") != std::string::npos || book.find("說") != std::string::npos);
}

}  // namespace
}  // namespace qb::test
