// FindFrom against glibc memmem on a 4 MB page whose marker stands only at the
// end, and StripTags on a megabyte of markup.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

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
