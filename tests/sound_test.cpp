// The page-turn sound as it is heard: played into the null sink of a real
// sound server and recorded from that sink's monitor with parec, the windows
// on the real X server. scripts/test.sh starts both (a private PulseAudio
// server with one null sink, Xvfb with icewm). Without a display or a sound
// server the cases skip, unless QB_REQUIRE_DISPLAY or QB_REQUIRE_SOUND is
// set: then they fail. By hand:
//   DISPLAY=:99 PULSE_SERVER=unix:/path/to/native build/tests/sound_tests
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "desktop/page_sound.h"
#include "desktop/page_view.h"
#include "sample_book_fixture.h"

namespace qb::test {
namespace {

// The recording: mono 16-bit, at the wave's own rate, so that its energy
// compares with the wave's.
constexpr int kRate = 22050;
// A window is heard when its loudest 20 ms stand this far above silence (a
// null sink's monitor gives exact zeros), and heard whole when it holds at
// least this share of the wave's energy.
constexpr double kHeardRms = 500;
constexpr double kWholeShare = 0.5;

bool Required(const char* variable) { return !qEnvironmentVariableIsEmpty(variable); }

// Leaves the test for want of `what`: a skip, or a failure where it is required.
#define QB_NEEDS(variable, what)                                                                   \
  do {                                                                                             \
    if (Required(variable)) FAIL() << "needs " << what << ", and " << variable << " is set";      \
    GTEST_SKIP() << "needs " << what;                                                             \
  } while (false)

// Runs the events for `ms`.
void RunEvents(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Records the default output's monitor for as long as it lives.
class Recorder final {
 public:
  ~Recorder() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(3000);
    }
  }

  // Starts parec; an empty text when it records, else what is missing.
  std::string Start() {
    const QString parec = QStandardPaths::findExecutable(QStringLiteral("parec"));
    if (parec.isEmpty()) return "parec (pulseaudio-utils)";
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    if (!pactl.waitForFinished(5000) || pactl.exitStatus() != QProcess::NormalExit || pactl.exitCode() != 0)
      return "a sound server (pactl info fails; scripts/test.sh starts one)";
    process_.setProgram(parec);
    process_.setArguments({QStringLiteral("--device=@DEFAULT_MONITOR@"), QStringLiteral("--format=s16le"),
                           QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=1"),
                           QStringLiteral("--latency-msec=20")});
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start();
    if (!process_.waitForStarted(5000)) return "parec to start";
    // A monitor gives samples all along, silence too: a tenth of a second must come soon.
    QElapsedTimer timer;
    timer.start();
    while (Mark() < kRate / 10 && timer.elapsed() < 5000) QThread::msleep(5);
    if (Mark() < kRate / 10)
      return "a recording from the default output's monitor (parec: " +
             process_.readAllStandardError().toStdString() + ")";
    return {};
  }

  // How many samples have come so far: a turn made now sounds after this one.
  qsizetype Mark() {
    QCoreApplication::processEvents();
    process_.waitForReadyRead(0);
    bytes_ += process_.readAllStandardOutput();
    return bytes_.size() / 2;
  }

  std::vector<int16_t> Samples() {
    Mark();
    std::vector<int16_t> samples(static_cast<size_t>(bytes_.size() / 2));
    std::memcpy(samples.data(), bytes_.constData(), samples.size() * 2);
    return samples;
  }

 private:
  QProcess process_;
  QByteArray bytes_;
};

// What one stretch of the recording holds.
struct Heard {
  double loudestRms = 0;  // of its loudest 20 ms
  double energy = 0;      // the sum of the squared samples
  int onsetMs = -1;       // from the stretch's start to its first 20 ms above silence
};

Heard Listen(const std::vector<int16_t>& samples, qsizetype from, qsizetype to) {
  Heard heard;
  constexpr qsizetype frame = kRate / 50;
  to = std::min<qsizetype>(to, static_cast<qsizetype>(samples.size()));
  for (qsizetype at = from; at < to; at += frame) {
    double sum = 0;
    const qsizetype end = std::min(at + frame, to);
    for (qsizetype i = at; i < end; ++i) sum += double(samples[i]) * samples[i];
    heard.energy += sum;
    const double rms = std::sqrt(sum / double(end - at));
    heard.loudestRms = std::max(heard.loudestRms, rms);
    if (heard.onsetMs < 0 && rms > kHeardRms) heard.onsetMs = static_cast<int>((at - from) * 1000 / kRate);
  }
  return heard;
}

// The energy of the wave itself, as the recording would hold it whole.
double WaveEnergy() {
  QFile file(QString::fromLatin1(kPageTurnSoundResource));
  if (!file.open(QIODevice::ReadOnly)) return 0;
  const std::optional<Wave> wave = ReadWave(file.readAll());
  if (!wave || wave->bits != 16 || wave->channels != 1 || wave->sampleRate != kRate) return 0;
  double energy = 0;
  for (qsizetype i = 0; i + 1 < wave->samples.size(); i += 2) {
    int16_t s;
    std::memcpy(&s, wave->samples.constData() + i, 2);
    energy += double(s) * s;
  }
  return energy;
}

// Checks that each stretch between two marks holds one whole sound (or, when
// `heard` is false, none), and says what it found, for the record.
void ExpectEachHeard(Recorder& recorder, const std::vector<qsizetype>& marks, bool heard, const char* what) {
  const std::vector<int16_t> samples = recorder.Samples();
  const double whole = WaveEnergy();
  ASSERT_GT(whole, 0) << "the wave in the resources is not the mono 16-bit one the recording compares with";
  int count = 0;
  std::string report;
  for (size_t k = 0; k + 1 < marks.size(); ++k) {
    const Heard h = Listen(samples, marks[k], marks[k + 1]);
    const bool loud = h.loudestRms > kHeardRms;
    const bool full = h.energy >= kWholeShare * whole;
    if (loud && full) ++count;
    char line[160];
    std::snprintf(line, sizeof line, "  %s %zu: loudest %.0f, %.0f%% of the wave's energy, onset %d ms\n", what,
                  k + 1, h.loudestRms, 100 * h.energy / whole, h.onsetMs);
    report += line;
    if (heard) {
      EXPECT_TRUE(loud) << what << " " << k + 1 << " was not heard";
      EXPECT_TRUE(full) << what << " " << k + 1 << " was cut short";
    } else {
      EXPECT_LT(h.loudestRms, kHeardRms) << what << " " << k + 1 << " made a sound";
    }
  }
  std::printf("%d of %zu %ss heard whole\n%s", count, marks.size() - 1, what, report.c_str());
}

// Whether the program runs on a real display: elsewhere the sound is silent on purpose.
bool OnRealDisplay() {
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

#define QB_NEEDS_SOUND_AND_DISPLAY(recorder)                                                    \
  do {                                                                                          \
    if (!OnRealDisplay()) QB_NEEDS("QB_REQUIRE_DISPLAY", "an X display (QT_QPA_PLATFORM=xcb)"); \
    const std::string missing = (recorder).Start();                                             \
    if (!missing.empty()) QB_NEEDS("QB_REQUIRE_SOUND", missing);                                \
  } while (false)

// The sound alone: each play is heard whole, the first one of the process
// too, also when the main thread is busy right after it (as while a long page
// is laid out or a transition is drawn).
TEST(PageSoundOnANullSink, EveryPlayIsHeardWhole) {
  Recorder recorder;
  QB_NEEDS_SOUND_AND_DISPLAY(recorder);
  PageSound sound;
  std::vector<qsizetype> marks;
  for (int i = 0; i < 6; ++i) {
    marks.push_back(recorder.Mark());
    sound.Play();
    ASSERT_TRUE(sound.Audible()) << "no audio output found although a sound server answers";
    if (i % 2 == 1) QThread::msleep(400);  // busy: no event is handled meanwhile
    RunEvents(i % 2 == 1 ? 300 : 700);
  }
  marks.push_back(recorder.Mark());
  ExpectEachHeard(recorder, marks, true, "play");
}

// A play that follows another at once cuts it off, and is heard whole
// itself: five plays 20 ms apart and a last one sound as little more than one
// whole sound, where sounds played one after the other would sound as six.
TEST(PageSoundOnANullSink, ANewPlayCutsTheLastOneOffAndIsHeardWhole) {
  Recorder recorder;
  QB_NEEDS_SOUND_AND_DISPLAY(recorder);
  PageSound sound;
  sound.Play();
  RunEvents(1000);
  const qsizetype first = recorder.Mark();
  for (int i = 0; i < 5; ++i) {
    sound.Play();
    RunEvents(20);
  }
  const qsizetype last = recorder.Mark();
  sound.Play();
  RunEvents(2500);
  const qsizetype end = recorder.Mark();
  ExpectEachHeard(recorder, {last, end}, true, "last play");
  const double all = Listen(recorder.Samples(), first, end).energy;
  std::printf("six plays, five of them cut off, sound as %.2f whole sounds\n", all / WaveEnergy());
  EXPECT_LT(all, 3 * WaveEnergy()) << "the sounds were played one after the other, not cut off";
  // Once its sound has played out, the stream is closed again.
  QElapsedTimer timer;
  timer.start();
  while (sound.StreamOpen() && timer.elapsed() < 8000) RunEvents(50);
  EXPECT_FALSE(sound.StreamOpen());
}

// The reader as a person uses it: a book opened from the catalogue, its pages
// turned with Enter under each page-turn effect; every display is heard, from
// the first one on, and none while "静音" is checked.
struct TurnCase {
  const char* name;
  const char* effect;  // the effect's menu item
  bool muted;
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

class ReaderSoundOnANullSink : public SampleBookTest, public ::testing::WithParamInterface<TurnCase> {
 protected:
  // Enter on the page, as the user presses it; waits until the page is shown.
  void TurnWithEnter(ReaderWindow& r) {
    QSignalSpy shown(&r, &ReaderWindow::pageShown);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(r.WebBrowser1, &down);
    WaitFor([&] { return shown.count() > 0; });
  }
};

TEST_P(ReaderSoundOnANullSink, EveryDisplayIsHeardUnlessMuted) {
  Recorder recorder;
  QB_NEEDS_SOUND_AND_DISPLAY(recorder);
  std::vector<qsizetype> marks = {recorder.Mark()};
  ReaderWindow& r = OpenSampleBook({}, [&] {
    form2().menu[GetParam().effect]->trigger();
    if (GetParam().muted) form2().menu["N20"]->trigger();
  });
  ASSERT_TRUE(form2().menu[GetParam().effect]->isChecked());
  // The sound comes at the end of a display and lasts a third of a second.
  RunEvents(700);
  for (int turn = 0; turn < 5; ++turn) {
    marks.push_back(recorder.Mark());
    TurnWithEnter(r);
    RunEvents(700);
  }
  marks.push_back(recorder.Mark());
  EXPECT_EQ(r.ChapterIndex, 5);
  EXPECT_EQ(r.PageTurnSound->Requests(), GetParam().muted ? 0 : 6);
  ExpectEachHeard(recorder, marks, !GetParam().muted, "display");
  r.hide();
}

INSTANTIATE_TEST_SUITE_P(Effects, ReaderSoundOnANullSink,
                         ::testing::Values(TurnCase{"NoEffect", "N23", false}, TurnCase{"PlainTurn", "N26", false},
                                           TurnCase{"EveryStyle", "N24", false},
                                           TurnCase{"MutedPlainTurn", "N26", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb::test

int main(int argc, char** argv) {
  // On the real X server when one is named; without one the cases skip
  // offscreen, or this stops here with the reason where a display is required.
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    if (qb::test::Required("QB_REQUIRE_DISPLAY") && qgetenv("QT_QPA_PLATFORM") == "xcb") {
      std::fprintf(stderr, "sound_tests: QB_REQUIRE_DISPLAY is set, but DISPLAY is not (scripts/test.sh starts Xvfb)\n");
      return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  qb::dialogs::SetTestMode(true);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
