// Checking 200 shelf books over the six sample sites (the four built in and
// the two rule sites, all on the demo server) for news, against the curl
// command-line tool fetching the same contents pages with `--parallel` under
// the same per-host limit. The check's requests are recorded once and given
// to curl. The two run in turn, the order alternating from round to round;
// `ratio` is the median of the rounds' ratios (check / curl), `check_ms` and
// `curl_ms` the medians of each, `pages` the requests of one check.
#include <benchmark/benchmark.h>

#include "paired_rounds.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unistd.h>

#include "base/paths.h"
#include "base/settings.h"
#include "rules/rule.h"
#include "rules/rule_sites.h"
#include "shelf/shelf_check.h"
#include "shelf_books.h"

namespace {

using qb::bench::Median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path WorkDir() { return fs::temp_directory_path() / ("quillbay-shelf-bench-" + std::to_string(::getpid())); }

// The limit of requests in flight to one host that the check keeps: the
// smallest of fetch.concurrency and the rule sites' perHost on that host.
int HostLimit(const qb::Settings& settings) {
  int limit = qb::ReadFetchTuning(settings).concurrency;
  for (const int code : qb::test::kSampleSites)
    if (const qb::rules::Rule* rule = qb::rules::RuleOfSite(*qb::test::SampleSite(code)); rule && rule->site.perHost > 0)
      limit = std::min(limit, rule->site.perHost);
  return limit;
}

double Curl(const std::vector<std::string>& urls, int n) {
  const fs::path out = WorkDir() / "curl";
  fs::remove_all(out);
  fs::create_directories(out);
  const fs::path config = WorkDir() / "urls.cfg";
  {
    std::ofstream cfg(config);
    for (size_t i = 0; i < urls.size(); ++i)
      cfg << "url = \"" << urls[i] << "\"\noutput = \"" << (out / (std::to_string(i) + ".htm")).string() << "\"\n";
  }
  const std::string command = "curl --silent --show-error --no-progress-meter --fail --parallel --parallel-max " +
                              std::to_string(n) + " --config '" + config.string() + "'";
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return status == 0 ? ms : -1;
}

void BM_ShelfCheck200_vs_CurlParallel(benchmark::State& state) {
  fs::create_directories(WorkDir());
  qb::DemoSites demo;
  qb::test::LoadSampleRuleSites(demo, WorkDir() / "home");
  qb::Settings settings = qb::DefaultSettings();
  demo.Apply(settings);
  const std::string appDir = qb::GbkPathText(WorkDir() / "home") + "\\";

  // 200 books, spread over the six sites.
  qb::Shelf shelf;
  for (int i = 0; shelf.size() < 200; ++i)
    for (const int code : qb::test::kSampleSites)
      if (shelf.size() < 200) shelf.push_back(qb::test::SampleRow(demo, code, i));

  // The requests of one check, for curl.
  std::vector<std::string> urls;
  std::mutex mutex;
  qb::CheckOptions record;
  record.fetched = [&](const std::string& url) {
    std::lock_guard lock(mutex);
    urls.push_back(url.starts_with("http") ? url : demo.Url("/") + url);
  };
  const auto first = qb::CheckShelf(shelf, settings, appDir, record);
  for (const auto& o : first)
    if (o.kind != qb::CheckOutcome::Kind::Unchanged) return state.SkipWithError(("a book failed: " + o.error).c_str());
  const int limit = HostLimit(settings);

  std::vector<double> ratios, checkMs, curlMs;
  const auto check = [&] {
    const auto start = Clock::now();
    const auto out = qb::CheckShelf(shelf, settings, appDir);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    for (const auto& o : out)
      if (o.kind != qb::CheckOutcome::Kind::Unchanged) return -1.0;
    return ms;
  };
  int round = 0;
  for (auto _ : state) {
    const auto [a, b] = qb::bench::InTurn(round, check, [&] { return Curl(urls, limit); });
    if (a < 0) return state.SkipWithError("the check did not finish");
    if (b < 0) return state.SkipWithError("curl failed");
    checkMs.push_back(a);
    curlMs.push_back(b);
    ratios.push_back(a / b);
    state.SetIterationTime(a / 1000.0);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["check_ms"] = Median(checkMs);
  state.counters["curl_ms"] = Median(curlMs);
  state.counters["pages"] = static_cast<double>(urls.size());
  state.counters["host_limit"] = limit;
}

}  // namespace

BENCHMARK(BM_ShelfCheck200_vs_CurlParallel)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(WorkDir(), ignored);
  return 0;
}
