// Page transitions at 1920x1080, offscreen.
//
// BM_TransitionFrames_vs_25fps: one whole transition on the widget for each of
// the ten styles whose frames cost most to draw (found by drawing every style's
// 25 frames once at start-up); the frames actually painted per second against
// the 25 per second the pacing asks for. `ratio` = drawn fps / 25, the median
// of the rounds; `frame_ms` is the style's mean drawing time per frame.
//
// BM_Snapshot_vs_TwoFrames: the page snapshot taken before a transition, as
// the reader takes it on the window's thread (the page view painted into a
// picture, the JPEG file of quality 90 handed to a thread beside it), against
// drawing two frames of the page-forward unroll (style 15), run in turn each
// round. `ratio` = snapshot / two frames, the median of the rounds;
// `ratio_median_style` compares with two frames of the style of median frame
// cost, `ratio_vs_period` with two frame periods (80 ms); `jpeg_ms` is the
// encode and write that runs beside, `ratio_with_jpeg` the snapshot with it.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "desktop/page_view.h"
#include "desktop/picture_transition.h"
#include "gui/reader/presentation.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 1920;
constexpr int kH = 1080;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Two pictures like pages: a tinted paper with lines of "text" blocks.
QImage PagePicture(QColor paper, QColor ink, int seed) {
  QImage img(kW, kH, QImage::Format_RGB32);
  img.fill(paper);
  QPainter g(&img);
  g.setPen(Qt::NoPen);
  g.setBrush(ink);
  unsigned r = 12345u + seed;
  for (int y = 40; y < kH - 40; y += 34) {
    int x = 60;
    while (x < kW - 120) {
      r = r * 1103515245u + 12345u;
      const int w = 18 + (r >> 16) % 60;
      g.drawRect(x, y, w, 20);
      x += w + 8;
    }
  }
  QLinearGradient shade(0, 0, kW, kH);
  shade.setColorAt(0, QColor(255, 255, 255, 40));
  shade.setColorAt(1, QColor(0, 0, 0, 40));
  g.fillRect(img.rect(), shade);
  return img;
}

const QImage& OldPage() {
  static const QImage img = PagePicture(QColor(250, 244, 225), QColor(40, 40, 40), 1);
  return img;
}
const QImage& NewPage() {
  static const QImage img = PagePicture(QColor(222, 236, 250), QColor(20, 30, 90), 2);
  return img;
}

struct StyleCost {
  int style;
  double frameMs;
};

// Every style's 25 frames drawn once into a picture like the offscreen
// window's, slowest first.
const std::vector<StyleCost>& StyleCosts() {
  static const std::vector<StyleCost> costs = [] {
    qb::TransitionRenderer renderer;
    renderer.SetPictures(OldPage(), NewPage(), QSize(kW, kH));
    QImage frame(kW, kH, QImage::Format_RGB32);
    std::vector<StyleCost> out;
    for (int s = 0; s < qb::kTransitionStyles; ++s) {
      renderer.Prepare(s);
      const auto start = Clock::now();
      {
        QPainter g(&frame);
        for (int k = 1; k <= qb::kTransitionFrames; ++k) renderer.Draw(g, s, double(k) / qb::kTransitionFrames);
      }
      out.push_back({s, Ms(start, Clock::now()) / qb::kTransitionFrames});
    }
    std::sort(out.begin(), out.end(), [](const StyleCost& a, const StyleCost& b) { return a.frameMs > b.frameMs; });
    return out;
  }();
  return costs;
}

void BM_TransitionFrames_vs_25fps(benchmark::State& state, int style, double frameMs) {
  qb::TPicShow show;
  show.resize(kW, kH);
  show.SetPictures(OldPage(), NewPage());
  show.SetStyle(style);
  show.show();
  QEventLoop settle;
  QTimer::singleShot(50, &settle, &QEventLoop::quit);
  settle.exec();

  std::vector<double> ratios, fps, frames, seconds;
  for (auto _ : state) {
    QEventLoop loop;
    QObject::connect(&show, &qb::TPicShow::finished, &loop, &QEventLoop::quit);
    const auto start = Clock::now();
    show.Execute();
    loop.exec();
    const double s = Ms(start, Clock::now()) / 1000.0;
    const double drawnFps = show.FramesDrawn() / s;
    ratios.push_back(drawnFps / 25.0);
    fps.push_back(drawnFps);
    frames.push_back(show.FramesDrawn());
    seconds.push_back(s);
    state.SetIterationTime(s);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["drawn_fps"] = Median(fps);
  state.counters["frames"] = Median(frames);
  state.counters["seconds"] = Median(seconds);
  state.counters["frame_ms"] = frameMs;
  state.counters["style"] = style;
}

void BM_Snapshot_vs_TwoFrames(benchmark::State& state) {
  // A chapter page of some 60 lines of text in the page view.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qb_transition_bench";
  std::filesystem::create_directories(dir);
  const std::string page = (dir / "tmp.htm").string();
  {
    std::ofstream out(page, std::ios::binary);
    out << "<html><body bgcolor=#FFF8E8><font size=4 color=#202020>";
    for (int i = 0; i < 60; ++i)
      out << "<p>Line " << i << ": the road wound up the hill between the pines, and the wind "
          << "carried the sound of the river far below, steady as breathing.</p>";
    out << "</font></body></html>";
  }
  const std::string jpeg = (dir / "tmp.jpg").string();
  qb::TPageView view;
  view.resize(kW, kH);
  view.Navigate(page);

  // The frames compared: the page-forward unroll, the style the reader starts
  // with and uses for every next page; and the style of median frame cost.
  const std::vector<StyleCost>& costs = StyleCosts();
  const int typical = costs[costs.size() / 2].style;
  qb::TransitionRenderer renderer;
  renderer.SetPictures(OldPage(), NewPage(), QSize(kW, kH));
  QImage frame(kW, kH, QImage::Format_RGB32);
  auto twoFrames = [&](int style, int k) {
    renderer.Prepare(style);
    const auto start = Clock::now();
    QPainter g(&frame);
    renderer.Draw(g, style, double(1 + k % 24) / qb::kTransitionFrames);
    renderer.Draw(g, style, double(2 + k % 24) / qb::kTransitionFrames);
    g.end();
    return Ms(start, Clock::now());
  };

  std::vector<double> ratios, ratiosTypical, ratiosWithJpeg, snapMs, renderMs, jpegMs, twoMs, twoTypicalMs;
  int k = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    const QImage shot = view.Snapshot();
    const auto b = Clock::now();
    std::future<bool> beside = qb::SaveSnapshotBeside(shot, jpeg);
    const auto c = Clock::now();
    const bool saved = beside.get();
    const auto d = Clock::now();
    if (!saved) state.SkipWithError("JPEG not written");
    const double two = twoFrames(qb::kStyleUnrollFromRight, k);
    const double twoTypical = twoFrames(typical, k);
    ++k;
    snapMs.push_back(Ms(a, c));
    renderMs.push_back(Ms(a, b));
    jpegMs.push_back(Ms(c, d));
    ratiosWithJpeg.push_back(Ms(a, d) / two);
    twoMs.push_back(two);
    twoTypicalMs.push_back(twoTypical);
    ratios.push_back(Ms(a, c) / two);
    ratiosTypical.push_back(Ms(a, c) / twoTypical);
    state.SetIterationTime(Ms(a, c) / 1000.0);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["snapshot_ms"] = Median(snapMs);
  state.counters["render_ms"] = Median(renderMs);
  state.counters["jpeg_ms"] = Median(jpegMs);
  state.counters["two_frames_ms"] = Median(twoMs);
  state.counters["ratio_median_style"] = Median(ratiosTypical);
  state.counters["two_frames_median_style_ms"] = Median(twoTypicalMs);
  state.counters["ratio_vs_period"] = Median(snapMs) / (2.0 * qb::kTransitionFrameMs);
  state.counters["ratio_with_jpeg"] = Median(ratiosWithJpeg);
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);

  const std::vector<StyleCost>& costs = StyleCosts();
  std::fprintf(stderr, "frame cost at %dx%d, slowest styles first (ms):\n", kW, kH);
  for (size_t i = 0; i < costs.size(); ++i)
    std::fprintf(stderr, "%3d %-34s %6.2f%s", costs[i].style,
                 qb::TransitionStyleName(costs[i].style).toStdString().c_str(), costs[i].frameMs,
                 i % 3 == 2 ? "\n" : "  |  ");
  std::fprintf(stderr, "\n");
  for (size_t i = 0; i < 10 && i < costs.size(); ++i) {
    const StyleCost c = costs[i];
    std::string name = "BM_TransitionFrames_vs_25fps/style" + std::to_string(c.style) + "_";
    for (QChar ch : qb::TransitionStyleName(c.style))
      if (ch.isLetterOrNumber()) name += char(ch.toLatin1());
    benchmark::RegisterBenchmark(name.c_str(), BM_TransitionFrames_vs_25fps, c.style, c.frameMs)
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_Snapshot_vs_TwoFrames", BM_Snapshot_vs_TwoFrames)
      ->Iterations(15)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
