// Aligning two sources' 5,000-chapter lists of one book against sorting both
// lists' titles (std::sort) in the same run. The two of each pair run in turn
// (which goes first alternates); `ratio` is the median of the rounds' ratios
// (align / sort).
#include <benchmark/benchmark.h>

#include "paired_rounds.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "demo/demo_catalog.h"
#include "harvest/chapter_audit.h"

namespace {

using qb::bench::Median;

constexpr int kChapters = 5000;

const char* const kNames[] = {"风起云涌", "夜雨孤灯", "少年游", "故人来", "山河远", "剑气长歌", "烟雨江南",
                              "归去来兮", "青云直上", "月下独酌", "长夜将明", "旧梦重温"};

// The first source: 第一千二百章 风起云涌 (Chinese numerals, full-width space).
std::vector<std::string> FirstSource() {
  std::vector<std::string> titles;
  for (int i = 1; i <= kChapters; ++i)
    titles.push_back("第" + qb::demo::ChineseNumber(i) + "章　" + kNames[i % 12] + std::to_string(i % 97));
  return titles;
}

// The second: Arabic numerals, notes in brackets, a chapter missing every 250
// and an announcement every 400.
std::vector<std::string> SecondSource() {
  std::vector<std::string> titles;
  for (int i = 1; i <= kChapters; ++i) {
    if (i % 250 == 0) continue;
    if (i % 400 == 0) titles.push_back("上架感言（求月票）");
    std::string t = "第" + std::to_string(i) + "章 " + kNames[i % 12] + std::to_string(i % 97);
    if (i % 7 == 0) t += "（求收藏）";
    titles.push_back(std::move(t));
  }
  return titles;
}

template <typename F>
double Ms(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_AlignChapters5000_vs_SortTitles(benchmark::State& state) {
  const std::vector<std::string> a = FirstSource(), b = SecondSource();
  std::vector<double> ratios, alignMs, sortMs;
  int round = 0;
  for (auto _ : state) {
    double align = 0, sort = 0;
    auto doAlign = [&] {
      align = Ms([&] {
        const std::vector<int> m = qb::AlignChapters(a, b);
        benchmark::DoNotOptimize(m.data());
      });
    };
    auto doSort = [&] {
      sort = Ms([&] {
        std::vector<std::string> x = a, y = b;
        std::sort(x.begin(), x.end());
        std::sort(y.begin(), y.end());
        benchmark::DoNotOptimize(x.data());
        benchmark::DoNotOptimize(y.data());
      });
    };
    if (round++ % 2) {
      doAlign();
      doSort();
    } else {
      doSort();
      doAlign();
    }
    ratios.push_back(align / sort);
    alignMs.push_back(align);
    sortMs.push_back(sort);
    state.SetIterationTime(align / 1000.0);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["align_ms"] = Median(alignMs);
  state.counters["sort_ms"] = Median(sortMs);
}
BENCHMARK(BM_AlignChapters5000_vs_SortTitles)->Iterations(41)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
