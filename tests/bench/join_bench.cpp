// One book on several sites, what it costs where lists are read:
// - joining a 2,000-entry position list (100 books on two sites) against
//   reading that list from its file (LoadPositions);
// - joining a 1,000-row shelf (100 books on two sites) against reading its
//   rows from the file (LoadLines and ParseShelfLine).
// The two of each pair run in turn (which goes first alternates); `ratio` is
// the median of the rounds' ratios (ours / the reference).
#include <benchmark/benchmark.h>

#include "paired_rounds.h"

#include <chrono>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/positions.h"
#include "demo/demo_catalog.h"
#include "harvest/find.h"
#include "shelf/shelf.h"
#include "temp_dir.h"

namespace {

using qb::bench::InTurn;
using qb::bench::Median;

// Runs `f` once and gives the wall time in fractional milliseconds. The result of `f` is dropped,
// so callers store it or pass it to `DoNotOptimize` to keep the measured work from being removed.
template <typename F>
double Ms(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The key function handed to `JoinBookEntries`: the GBK name becomes UTF-8 before it is
// normalised.
std::string Folded(std::string_view gbk) { return qb::NormaliseBookKey(qb::GbkToUtf8(gbk)); }

// Book i's name: the sample catalogue's names, all different.
std::string Name(int i) { return qb::Utf8ToGbk(qb::demo::BookAt(5, i).name); }

void BM_JoinPositions2000_vs_LoadPositions(benchmark::State& state) {
  qb::test::TempDir dir;
  qb::Lines list;
  for (int i = 0; i < 1800; ++i)
    list.push_back(qb::MakeEntry(qb::Reading{Name(i), qb::Gbk("墨香书院"), "m/" + std::to_string(i), "3",
                                             qb::Gbk("第四章　风起"), std::to_string(1798000000 + i), ""}));
  // `i * 17` ends at 1683, below 1800, so each of these names is already in the list under the
  // other site. Their times start at 1799000000, later than any above.
  for (int i = 0; i < 100; ++i)
    list.push_back(qb::MakeEntry(qb::Reading{Name(i * 17), qb::Gbk("听雨文库"), "t/" + std::to_string(i), "9",
                                             qb::Gbk("第十章"), std::to_string(1799000000 + i), ""}));
  list.push_back("5" + qb::MakeEntry(qb::LastReadName(), qb::Gbk("墨香书院"), "m/5", "3"));
  // `SkipWithError` does not leave the function: the loop below then runs no rounds, and `Median`
  // gives 0 for the empty vectors.
  if (!qb::SavePositions(dir.gbk(), list).empty()) state.SkipWithError("AutoMark not written");
  std::vector<double> ratios, joinMs, loadMs;
  int round = 0;
  for (auto _ : state) {
    // Declared inside the loop so that it starts each round empty, which tells the join whether
    // the load has already run.
    qb::Lines loaded;
    const auto [join, load] = InTurn(
        round,
        [&] {
          // Made ready outside `Ms`, so neither the load nor the copy counts as join time. In
          // round 0 the join goes first and reads the file itself; in round 1 it copies what the
          // timed load left.
          qb::Lines copy = loaded.empty() ? qb::LoadPositions(dir.gbk()) : loaded;
          return Ms([&] { benchmark::DoNotOptimize(qb::JoinBookEntries(copy, Folded)); });
        },
        [&] { return Ms([&] { loaded = qb::LoadPositions(dir.gbk()); }); });
    ratios.push_back(join / load);
    joinMs.push_back(join);
    loadMs.push_back(load);
    // Manual time is in seconds, hence the division; only the join's share of the round is
    // reported.
    state.SetIterationTime(join / 1000.0);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["join_ms"] = Median(joinMs);
  state.counters["load_ms"] = Median(loadMs);
}
BENCHMARK(BM_JoinPositions2000_vs_LoadPositions)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_JoinShelf1000_vs_ReadRows(benchmark::State& state) {
  qb::test::TempDir dir;
  qb::Shelf shelf;
  for (int i = 0; i < 900; ++i) {
    qb::ShelfBook b;
    b.site = qb::Gbk("墨香书院");
    b.address = "m/" + std::to_string(i);
    b.name = Name(i);
    b.readAt = 1798000000 + i;
    shelf.push_back(b);
  }
  // `i * 9` ends at 891, below 900, so every row here repeats a name from the first site and
  // should merge with that row.
  for (int i = 0; i < 100; ++i) {
    qb::ShelfBook b;
    b.site = qb::Gbk("听雨文库");
    b.address = "t/" + std::to_string(i);
    b.name = Name(i * 9);
    b.readAt = 1799000000 + i;
    shelf.push_back(b);
  }
  if (!qb::SaveShelf(dir.gbk(), shelf)) state.SkipWithError("shelf.txt not written");
  const std::string file = qb::ShelfFile(dir.gbk());
  // Reads the file afresh on each call and builds the whole shelf from it; lines that
  // `ParseShelfLine` turns down are left out.
  const auto readRows = [&] {
    qb::Shelf rows;
    const std::optional<qb::Lines> lines = qb::LoadLines(file);
    for (const std::string& line : *lines)
      if (auto b = qb::ParseShelfLine(line)) rows.push_back(std::move(*b));
    return rows;
  };
  std::vector<double> ratios, joinMs, readMs;
  int round = 0;
  size_t left = 0;
  for (auto _ : state) {
    const auto [join, read] = InTurn(
        round,
        [&] {
          // `JoinSameBooks` shrinks the shelf it is given, so each round joins a new copy, made
          // before the clock starts.
          qb::Shelf copy = shelf;
          const double ms = Ms([&] { benchmark::DoNotOptimize(qb::JoinSameBooks(copy)); });
          left = copy.size();
          return ms;
        },
        [&] { return Ms([&] { benchmark::DoNotOptimize(readRows().size()); }); });
    ratios.push_back(join / read);
    joinMs.push_back(join);
    readMs.push_back(read);
    state.SetIterationTime(join / 1000.0);
  }
  // 900 + 100 rows with 100 shared names leave 900. `left` is overwritten each round, so this
  // checks the last one.
  if (left != 900) state.SkipWithError("the shelf's rows were not joined");
  state.counters["ratio"] = Median(ratios);
  state.counters["join_ms"] = Median(joinMs);
  state.counters["read_ms"] = Median(readMs);
}
BENCHMARK(BM_JoinShelf1000_vs_ReadRows)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
