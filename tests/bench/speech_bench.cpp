// Reading aloud and the script, against their references.
//
// BM_ShowChapter_Converted_vs_Plain: the reader showing a 10,000-character
// chapter in Traditional script against showing it as fetched (served from
// loopback, then from the chapter cache, on both sides).
//
// BM_FirstSentence_vs_SpdSay: a chapter's reading until its first sentence is
// spoken (the mark of the second sentence arrives: the first one has been
// played), against `spd-say -w` speaking the same sentence with the same voice
// in the same run, both through the service at SPEECHD_ADDRESS (scripts/test.sh
// starts one; by hand, any running speech-dispatcher). `start_ms` is the time
// to the first sentence's own start mark.
//
// Both run their two sides in turn, several rounds; `ratio` is the median of
// the rounds' ratios (ours / reference).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTextDocument>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/startup.h"
#include "base/gbk.h"
#include "base/script.h"
#include "desktop/list_box.h"
#include "desktop/page_view.h"
#include "desktop/speech.h"
#include "gui/catalogue/catalogue_window.h"
#include "gui/reader/reader_window.h"
#include "tests/bench/bench_server.h"
#include "tests/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A 多玩 chapter page with about 10,000 characters of story in short paragraphs.
std::string ChapterPage() {
  const std::string paragraph =
      "林知夏想起小时候在青石巷度过的那些夏天，心里忽然有些发酸。他们说这里的头发很长，"
      "那时的日子过得很慢，一碗凉茶就能消磨一个下午。“你还记得吗？”她问。<br>";
  std::string text;
  while (qb::GbkToUtf16(qb::Gbk(text)).size() < 10000) text += paragraph;
  return qb::bench::DuowanChapterPage(text.size(), "第一章", "第一章 山路", paragraph);
}

void RunEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }

// The reader's whole display of the chapter (ShowSelectedEntry to the page
// laid out: the chapter cache, cut, script, compose, write, normalise, show)
// in Traditional script against the same display as fetched.
void BM_ShowChapter_Converted_vs_Plain(benchmark::State& state) {
  const std::string body = ChapterPage();
  qb::bench::BenchServer server([&body](httplib::Server& s) {
    s.Get("/site1/book/1/1.html", [&body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "text/html; charset=utf-8");
    });
  });
  qb::test::TempDir home;
  qb::StartOptions options;
  options.home = home.path();
  std::string error;
  auto program = qb::CreateProgram(options, &error);
  if (!program) {
    state.SkipWithError(error.c_str());
    for (auto _ : state) {
    }
    return;
  }
  qb::CatalogueWindow& form1 = *program->form1;
  qb::ReaderWindow& reader = *program->form2;
  form1.settings.site1Base = server.Url("/site1");
  form1.SiteName = qb::Gbk("多玩");
  reader.resize(1000, 720);
  reader.show();
  reader.ListBox1->SetItems({qb::Gbk("第一章 山路")});
  reader.PageUrlList = {server.Url("/site1/book/1/1.html")};
  int shown = 0;
  QObject::connect(&reader, &qb::ReaderWindow::pageShown, [&shown] { ++shown; });
  const auto waitShown = [&](int before) {
    while (shown == before) RunEvents();
  };
  // The script is chosen first (the page shown once), then one display is timed.
  const auto show = [&](qb::Script script) {
    int before = shown;
    reader.SetScript(script);
    waitShown(before);
    reader.ListBox1->SetItemIndex(0);
    before = shown;
    const auto start = Clock::now();
    reader.ShowSelectedEntry();
    waitShown(before);
    benchmark::DoNotOptimize(reader.WebBrowser1->document()->documentLayout()->documentSize());
    return MsSince(start);
  };
  show(qb::Script::Traditional);  // the tables load once per process, the chapter goes into the cache
  show(qb::Script::Original);
  std::vector<double> ratios, converted, plain;
  for (auto _ : state) {
    const double ours = show(qb::Script::Traditional);
    const double reference = show(qb::Script::Original);
    ratios.push_back(ours / reference);
    converted.push_back(ours);
    plain.push_back(reference);
    state.SetIterationTime(ours / 1000.0);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["converted_ms"] = Median(converted);
  state.counters["plain_ms"] = Median(plain);
  reader.hide();
  program.reset();
}
BENCHMARK(BM_ShowChapter_Converted_vs_Plain)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

// Runs the events until `done` or `ms` pass.
template <class Done>
bool Await(Done done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  return done();
}

void BM_FirstSentence_vs_SpdSay(benchmark::State& state) {
  qb::SpeechClient speech;
  if (!speech.Connected()) {
    state.SkipWithError("no speech service (start speech-dispatcher or set SPEECHD_ADDRESS)");
    for (auto _ : state) {
    }
    return;
  }
  const QString voice = speech.VoiceName();
  const QStringList chapter = {QStringLiteral("林知夏想起小时候在青石巷度过的那些夏天。"),
                               QStringLiteral("那时的日子过得很慢。"), QStringLiteral("一碗凉茶就能消磨一个下午。")};
  int lastMark = -1;
  QObject::connect(&speech, &qb::SpeechClient::sentenceStarted, [&](int i) { lastMark = i; });
  // Ours: from Speak to the second sentence's mark; the first one's own mark gives start_ms.
  const auto ours = [&](double* startMs) {
    lastMark = -1;
    const auto start = Clock::now();
    if (!speech.Speak(chapter)) return -1.0;
    if (!Await([&] { return lastMark >= 0; }, 30000)) return -1.0;
    *startMs = MsSince(start);
    if (!Await([&] { return lastMark >= 1; }, 30000)) return -1.0;
    const double ms = MsSince(start);
    speech.Stop();
    return ms;
  };
  // The reference: spd-say speaking the same sentence with the same voice, waiting for its end.
  const auto spdSay = [&] {
    QStringList args = {QStringLiteral("-w")};
    if (!voice.isEmpty()) args << QStringLiteral("-y") << voice;
    args << chapter.front();
    const auto start = Clock::now();
    QProcess p;
    p.start(QStringLiteral("spd-say"), args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return -1.0;
    return MsSince(start);
  };
  std::vector<double> ratios, oursMs, startMs, referenceMs;
  for (auto _ : state) {
    double start = 0;
    const double a = ours(&start);
    const double b = spdSay();
    if (a <= 0 || b <= 0) {
      state.SkipWithError("a reading did not finish");
      break;
    }
    ratios.push_back(a / b);
    oursMs.push_back(a);
    startMs.push_back(start);
    referenceMs.push_back(b);
    state.SetIterationTime(a / 1000.0);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["first_sentence_ms"] = Median(oursMs);
  state.counters["start_ms"] = Median(startMs);
  state.counters["spd_say_ms"] = Median(referenceMs);
}
BENCHMARK(BM_FirstSentence_vs_SpdSay)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
