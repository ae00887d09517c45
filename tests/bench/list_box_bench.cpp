// The list box with 100,000 TAB-separated lines (as 言情小说吧's are): loading
// the lines and drawing the first screen, which measures the columns on a
// sample, and drawing a screen further down, which measures nothing. Each
// against the same list box drawing the lines plainly with Qt's own delegate.
// `ratio` = columns / plain, the median of paired rounds.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStyledItemDelegate>
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "desktop/list_box.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kLines = 100000;

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Takes its own copy, so sorting leaves the caller's rounds in order. The list must not be empty.
// An even count gives the upper of the two middle values: 50 rounds give v[25], 15 give v[7].
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

const std::vector<std::string>& Lines() {
  // Built once, on the first call; later calls share the same lines.
  static const std::vector<std::string> lines = [] {
    static const char* const words[] = {"青灯", "流云", "西风", "烟波", "孤城", "旧梦", "长歌", "星河", "故园", "半山"};
    std::vector<std::string> out;
    out.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
      std::string title;
      // Titles run from one to four words. For i = 7, w goes from 0 to 3 and picks words 7, 3, 2
      // and 1.
      for (int w = 0; w <= i % 4; ++w) title += words[(i / (w + 1)) % 10];
      out.push_back(qb::Gbk("《" + title + "》\t\t\t【作者" + std::to_string(i % 500) + "】\t\t\t『古代言情』\t\t\t" +
                            std::to_string(i % 90) + ".4万\t\t\t\t♂" + std::to_string(i * 7 % 100000) +
                            "\t\t\t♀2008-10-18"));
    }
    return out;
  }();
  return lines;
}

struct Pair {
  qb::ListBox columns, plain;
  Pair() {
    // A view does not take ownership of its delegate, so the parent is what deletes it.
    plain.setItemDelegate(new QStyledItemDelegate(&plain));
    for (qb::ListBox* l : {&columns, &plain}) {
      l->resize(640, 480);
      l->show();
    }
    // Lets the pending show and resize events run before a round is timed.
    QCoreApplication::processEvents();
  }
};

// Loads the lines and draws the first screen.
double LoadAndDraw(qb::ListBox& list) {
  // Copied before the clock starts, so a round times handing the lines over, not duplicating them.
  std::vector<std::string> lines = Lines();
  const auto a = Clock::now();
  list.SetItems(std::move(lines));
  // Paints at once into a pixmap, so the drawing falls between the two clock readings instead of
  // waiting for a paint event.
  const QPixmap shot = list.viewport()->grab();
  const auto b = Clock::now();
  benchmark::DoNotOptimize(shot.cacheKey());
  return Ms(a, b);
}

// Draws a screen in the middle of the loaded list.
double ScrollAndDraw(qb::ListBox& list, int row) {
  const auto a = Clock::now();
  list.scrollTo(list.model()->index(row, 0), QAbstractItemView::PositionAtTop);
  const QPixmap shot = list.viewport()->grab();
  const auto b = Clock::now();
  benchmark::DoNotOptimize(shot.cacheKey());
  return Ms(a, b);
}

void BM_ColumnsLoadAndFirstScreen_vs_PlainList(benchmark::State& state) {
  Pair pair;
  std::vector<double> ratios, ours, plain;
  for (auto _ : state) {
    const double c = LoadAndDraw(pair.columns);
    const double p = LoadAndDraw(pair.plain);
    ours.push_back(c);
    plain.push_back(p);
    ratios.push_back(c / p);
    // The benchmark's own time covers the columns alone, in seconds; the plain list's time reaches
    // only the counters.
    state.SetIterationTime(c / 1000.0);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["columns_ms"] = Median(ours);
  state.counters["plain_ms"] = Median(plain);
}

void BM_ColumnsScreen_vs_PlainList(benchmark::State& state) {
  Pair pair;
  // Both lists are loaded and drawn once outside the loop, which keeps the first screen's column
  // measuring out of the rounds.
  LoadAndDraw(pair.columns);
  LoadAndDraw(pair.plain);
  std::vector<double> ratios, ours, plain;
  int row = 1000;
  for (auto _ : state) {
    // Jumps far each round: 1000 gives 8919, and 96028 wraps to 4047. The highest row is 99899,
    // which leaves enough lines below to fill a screen.
    row = (row + 7919) % (kLines - 100);
    const double c = ScrollAndDraw(pair.columns, row);
    const double p = ScrollAndDraw(pair.plain, row);
    ours.push_back(c);
    plain.push_back(p);
    ratios.push_back(c / p);
    state.SetIterationTime(c / 1000.0);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["columns_ms"] = Median(ours);
  state.counters["plain_ms"] = Median(plain);
}

}  // namespace

int main(int argc, char** argv) {
  // Has to precede QApplication, which picks its platform when constructed; a value already set is
  // kept.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("BM_ColumnsLoadAndFirstScreen_vs_PlainList", BM_ColumnsLoadAndFirstScreen_vs_PlainList)
      ->Iterations(15)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_ColumnsScreen_vs_PlainList", BM_ColumnsScreen_vs_PlainList)
      ->Iterations(50)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
