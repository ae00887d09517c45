// Exporting with several pages in flight against the curl command-line tool
// fetching the same pages as many at a time: a 多玩 book of 1000 chapters from
// a loopback server that answers each page after 50 ms (each connection on a
// thread of its own, so that up to 32 answers wait at once), exported as
// HTML, EPUB or text with fetch.concurrency=N, against
// `curl --parallel --parallel-max N` on the same 1000 addresses. The two run
// in turn, the order alternating from round to round; `ratio` is the median
// of the rounds' ratios (export / curl), `export_ms` and `curl_ms` the
// medians of each.
//
// Names: BM_Export_50msServer_vs_CurlParallel/{html,epub,txt}/{4,8}.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/appearance.h"
#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "export/export_book.h"
#include "export/export_epub.h"
#include "export/export_text.h"
#include "net/client_context.h"
#include "net/http_client.h"
#include "net/pace.h"
#include "tests/bench/bench_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kChapters = 1000;
constexpr auto kAnswerDelay = std::chrono::milliseconds(50);
constexpr double kLineBytesPerSecond = 8.0 * 1024 * 1024;

const std::string& ChapterPage() {
  static const std::string page = qb::bench::DuowanChapterPage(
      6 * 1024, "章", "第一章",
      "&nbsp;&nbsp;&nbsp;&nbsp;林知夏想起小时候在青石巷度过的那些夏天，心里忽然有些发酸。<br><br>");
  return page;
}

class Server : public qb::bench::BenchServer {
 public:
  Server()
      : BenchServer([](httplib::Server& server) {
          // A kept-alive connection holds its worker: enough workers for both
          // sides' connections and some left over.
          server.new_task_queue = [] { return new httplib::ThreadPool(48); };
          server.Get(R"(/site1/book/1/(\d+)\.html)", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(kAnswerDelay);
            res.set_content(ChapterPage(), "text/html; charset=utf-8");
          });
          // The same pages over one line of kLineBytesPerSecond that every
          // connection shares: each page takes its turn on the line, for as
          // long as its bytes need, and goes out when its turn ends.
          server.Get(R"(/line/site1/book/1/(\d+)\.html)", [](const httplib::Request&, httplib::Response& res) {
            static std::mutex line;
            static Clock::time_point lineFree;
            const std::string& page = ChapterPage();
            Clock::time_point sent;
            {
              const std::lock_guard lock(line);
              const auto start = std::max(Clock::now(), lineFree);
              lineFree = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                     static_cast<double>(page.size()) / kLineBytesPerSecond));
              sent = lineFree;
            }
            std::this_thread::sleep_until(sent);
            res.set_content(page, "text/html; charset=utf-8");
          });
        }) {}
};

fs::path WorkDir() {
  static const fs::path dir =
      fs::temp_directory_path() / ("quillbay-parallel-export-bench-" + std::to_string(static_cast<long>(getpid())));
  fs::create_directories(dir);
  return dir;
}

qb::ExportRequest Request(const qb::Settings& settings) {
  qb::ExportRequest request;
  for (int i = 0; i < kChapters; ++i) {
    request.chapters.names.push_back(qb::Gbk("第") + std::to_string(i + 1) + qb::Gbk("章"));
    request.chapters.addresses.push_back(settings.site1Base + "/book/1/" + std::to_string(i + 1) + ".html");
  }
  request.bookAddress = "book/1/";
  request.bookName = qb::Gbk("长篇");
  request.appearance = qb::DefaultAppearance(settings);
  return request;
}

enum class Format { Html, Epub, Text };

// One export; milliseconds, -1 when it did not finish. Each starts with the
// pace forgotten, as a fresh run of the program does.
double Export(Format format, const qb::Settings& settings, const qb::ExportRequest& request) {
  qb::HostPace::Shared().Reset();
  const qb::Site& site = *qb::SiteByCode(1);
  qb::HttpClient client(qb::WithFetchLimits(qb::HttpOptions::Shared(), settings));
  qb::ClientHarvestContext ctx(client, &site, settings, WorkDir().string() + "\\");
  const auto start = Clock::now();
  bool finished = false;
  switch (format) {
    case Format::Html:
      finished = qb::ExportBook(ctx, site, request).end == qb::ExportEnd::Finished;
      break;
    case Format::Epub:
      finished = qb::ExportBookEpub(ctx, site, request).end == qb::ExportEnd::Finished;
      break;
    case Format::Text:
      finished = qb::ExportBookText(ctx, site, request, {}).end == qb::ExportEnd::Finished;
      break;
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return finished ? ms : -1;
}

// `curl --parallel --parallel-max n` over the same addresses, each page
// written to a file of its own as the export writes its pages; milliseconds,
// -1 when curl failed.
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
  const std::string command = "curl --silent --show-error --no-progress-meter --fail --parallel --parallel-max " + std::to_string(n) +
                              " --config '" + config.string() + "'";
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return status == 0 ? ms : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void Compare(benchmark::State& state, Format format, int concurrency, bool overLine = false) {
  Server server;
  qb::Settings settings = qb::DefaultSettings();
  settings.site1Base = server.Url(overLine ? "/line/site1" : "/site1");
  settings.cacheChapters = "off";  // every round fetches its pages
  settings.fetchConcurrency = std::to_string(concurrency);
  const qb::ExportRequest request = Request(settings);
  std::vector<double> ratios, exportMs, curlMs;
  int round = 0;
  for (auto _ : state) {
    double a = 0, b = 0;
    if (round++ % 2 == 0) {
      a = Export(format, settings, request);
      b = Curl(request.chapters.addresses, concurrency);
    } else {
      b = Curl(request.chapters.addresses, concurrency);
      a = Export(format, settings, request);
    }
    if (a < 0) return state.SkipWithError("the export did not finish");
    if (b < 0) return state.SkipWithError("curl failed");
    exportMs.push_back(a);
    curlMs.push_back(b);
    ratios.push_back(a / b);
    state.SetIterationTime(a / 1000.0);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["export_ms"] = Median(exportMs);
  state.counters["curl_ms"] = Median(curlMs);
  if (overLine) {
    // The line itself: every page's bytes at kLineBytesPerSecond.
    const double lineMs = 1000.0 * kChapters * static_cast<double>(ChapterPage().size()) / kLineBytesPerSecond;
    state.counters["line_ms"] = lineMs;
    state.counters["export_vs_line"] = Median(exportMs) / lineMs;
  }
}

// A host that refuses (429, no Retry-After) any request that would make
// more than 2 answered within a second: a 120-chapter book exported with the
// default fetch.concurrency. Reports `lost` (pages with a failure text; 0
// wanted), `refused`, `rate` (chapters a second the host answered over the
// second half of the export) and `ratio` (rate / 2; within 0.8 to 1.2 wanted).
void BM_Export_429Above2PerSecond(benchmark::State& state) {
  constexpr int kBook = 120;
  std::mutex mutex;
  std::deque<Clock::time_point> answered;  // the answers of the last second
  std::vector<Clock::time_point> all;      // every answer, in order
  int refused = 0;
  qb::bench::BenchServer server([&](httplib::Server& s) {
    s.new_task_queue = [] { return new httplib::ThreadPool(48); };
    s.Get(R"(/site1/book/1/(\d+)\.html)", [&](const httplib::Request&, httplib::Response& res) {
      {
        const std::lock_guard lock(mutex);
        const auto now = Clock::now();
        while (!answered.empty() && now - answered.front() >= std::chrono::seconds(1)) answered.pop_front();
        if (answered.size() >= 2) {
          ++refused;
          res.status = 429;
          return res.set_content("Too Many Requests", "text/plain");
        }
        answered.push_back(now);
        all.push_back(now);
      }
      res.set_content(ChapterPage(), "text/html; charset=utf-8");
    });
  });
  qb::Settings settings = qb::DefaultSettings();
  settings.site1Base = server.Url("/site1");
  settings.cacheChapters = "off";
  qb::ExportRequest request;
  for (int i = 0; i < kBook; ++i) {
    request.chapters.names.push_back(qb::Gbk("第") + std::to_string(i + 1) + qb::Gbk("章"));
    request.chapters.addresses.push_back(server.Url("/site1/book/1/" + std::to_string(i + 1) + ".html"));
  }
  request.bookAddress = "book/1/";
  request.bookName = qb::Gbk("限速");
  request.appearance = qb::DefaultAppearance(settings);
  for (auto _ : state) {
    qb::HostPace::Shared().Reset();
    const qb::Site& site = *qb::SiteByCode(1);
    qb::HttpClient client(qb::WithFetchLimits(qb::HttpOptions::Shared(), settings));
    qb::ClientHarvestContext ctx(client, &site, settings, WorkDir().string() + "\\");
    const auto start = Clock::now();
    const qb::ExportResult result = qb::ExportBook(ctx, site, request);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (result.end != qb::ExportEnd::Finished) return state.SkipWithError("the export did not finish");
    const std::lock_guard lock(mutex);
    const size_t half = all.size() / 2;
    const double seconds = all.size() > half + 1 ? std::chrono::duration<double>(all.back() - all[half]).count() : 0;
    const double rate = seconds > 0 ? static_cast<double>(all.size() - 1 - half) / seconds : 0;
    state.counters["lost"] = result.failedPages;
    state.counters["refused"] = refused;
    state.counters["answered"] = static_cast<double>(all.size());
    state.counters["rate"] = rate;
    state.counters["ratio"] = rate / 2;
    state.counters["pace_slots"] = qb::HostPace::Shared().PaceOf(qb::HostOf(server.Url("/"))).slots;
    state.counters["pace_gap_ms"] = qb::HostPace::Shared().PaceOf(qb::HostOf(server.Url("/"))).gapMs;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::pair<const char*, Format> formats[] = {{"html", Format::Html}, {"epub", Format::Epub}, {"txt", Format::Text}};
  for (const auto& [name, format] : formats) {
    for (const int n : {4, 8}) {
      const Format f = format;
      benchmark::RegisterBenchmark(
          ("BM_Export_50msServer_vs_CurlParallel/" + std::string(name) + "/" + std::to_string(n)).c_str(),
          [f, n](benchmark::State& state) { Compare(state, f, n); })
          ->Iterations(3)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  // The same exports over a shared line of 8 MB/s, with the default
  // fetch.concurrency, against curl on the same line: `ratio` export / curl,
  // `export_vs_line` export / the line's own time for the bytes.
  for (const auto& [name, format] : formats) {
    const Format f = format;
    benchmark::RegisterBenchmark(("BM_Export_8MBpsLine_vs_CurlParallel/" + std::string(name) + "/4").c_str(),
                                 [f](benchmark::State& state) { Compare(state, f, 4, true); })
        ->Iterations(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_Export_429Above2PerSecond", BM_Export_429Above2PerSecond)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(WorkDir(), ignored);
  return 0;
}
