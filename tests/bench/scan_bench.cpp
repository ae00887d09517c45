// FindFrom against glibc memmem on 4 MB pages whose needle stands only at the
// end (separately, and paired in one benchmark with a ratio), and StripTags on
// a megabyte of markup.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "harvest/scan.h"

namespace {

const std::string kMarker = "<!-- end wzjj -->";

// Markup much like a list page: the marker's first bytes ("<!") and its other
// letters occur all the time, the marker itself only at the very end.
const std::string& Page() {
  static const std::string page = [] {
    std::string p;
    p.reserve(4u << 20);
    const std::string row = "<li><a href=\"/b/12345/index.html\">\xD0\xA1\xCB\xB5 end wzjj</a></li><!-- row -->\r\n";
    while (p.size() + row.size() + kMarker.size() < (4u << 20)) p += row;
    p += kMarker;
    return p;
  }();
  return page;
}

void BM_FindFrom(benchmark::State& state) {
  const std::string& page = Page();
  for (auto _ : state) {
    int at = qb::FindFrom(kMarker, page, 100);
    benchmark::DoNotOptimize(at);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_FindFrom);

void BM_memmem(benchmark::State& state) {
  const std::string& page = Page();
  for (auto _ : state) {
    const void* at = ::memmem(page.data() + 100, page.size() - 100, kMarker.data(), kMarker.size());
    benchmark::DoNotOptimize(at);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_memmem);

// A page of table rows, and a needle shaped like one of them that stands only
// at the end: every row begins the way the needle does.
const std::string& TablePage() {
  static const std::string page = [] {
    std::string p;
    p.reserve(4u << 20);
    for (int i = 0; p.size() < (4u << 20) - 256; ++i) {
      const std::string n = std::to_string(10000 + i % 80000);
      p += "<tr><td class=\"odd\"><a href=\"/book/" + n + "/\">\xD0\xA1\xCB\xB5" + n + "</a></td><td>" + n +
           "</td></tr>\r\n";
    }
    p += "<tr><td class=\"odd\"><a href=\"/book/99999/\">";
    return p;
  }();
  return page;
}
const std::string kRow = "<tr><td class=\"odd\"><a href=\"/book/99999/\">";

// FindFrom against memmem on the same search, run in turn (which goes first
// alternates) for paired rounds: `ratio` is the median of the rounds' ratios
// (FindFrom / memmem). Argument 0: the long marker over list markup; 1: the
// needle shaped like a table row.
void BM_FindFrom_vs_memmem(benchmark::State& state) {
  const bool table = state.range(0) == 1;
  const std::string& page = table ? TablePage() : Page();
  const std::string& needle = table ? kRow : kMarker;
  const int expected = static_cast<int>(page.size() - (table ? kRow.size() : kMarker.size()));
  using Clock = std::chrono::steady_clock;
  constexpr int kSearches = 20;
  const auto ours = [&] {
    const auto start = Clock::now();
    for (int k = 0; k < kSearches; ++k) {
      const int at = qb::FindFrom(needle, page, 100);
      benchmark::DoNotOptimize(at);
      if (at != expected) state.SkipWithError("FindFrom found the wrong place");
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kSearches;
  };
  const auto reference = [&] {
    const auto start = Clock::now();
    for (int k = 0; k < kSearches; ++k) {
      const void* at = ::memmem(page.data() + 100, page.size() - 100, needle.data(), needle.size());
      benchmark::DoNotOptimize(at);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kSearches;
  };
  std::vector<double> ratios, oursUs, referenceUs;
  int round = 0;
  for (auto _ : state) {
    double a = 0, b = 0;
    if (round++ % 2 == 0) {
      a = ours();
      b = reference();
    } else {
      b = reference();
      a = ours();
    }
    oursUs.push_back(a);
    referenceUs.push_back(b);
    ratios.push_back(a / b);
    state.SetIterationTime(a / 1e6);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  state.counters["ratio"] = median(ratios);
  state.counters["findfrom_us"] = median(oursUs);
  state.counters["memmem_us"] = median(referenceUs);
}
BENCHMARK(BM_FindFrom_vs_memmem)->Arg(0)->Arg(1)->Iterations(31)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_StripTags_1MB(benchmark::State& state) {
  std::string text;
  while (text.size() < (1u << 20)) text += "<p class=x>word</p><br>";
  for (auto _ : state) {
    std::string t = text;
    qb::StripTags(t);
    benchmark::DoNotOptimize(t.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_StripTags_1MB);

}  // namespace

BENCHMARK_MAIN();
