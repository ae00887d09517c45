// Exporting a book against merely fetching its pages: a 多玩 book of 1000
// chapters (argument 0) served from loopback, or at the speed of an 8 MB/s
// line (argument 1), exported as F11 does, against fetching the same 1000
// pages one after another with libcurl on one kept-alive connection (a bare
// easy handle). The two run in turn, first one then the other, a few rounds
// each; `ratio` is the median of the rounds' ratios (export / fetch).
// `client_ms` is the same fetch loop through the program's own HttpClient,
// for comparison. BM_ExportMemory exports 1000 and then 10,000 chapters and
// reports the peak memory after each (`peak_1000_MB`, `peak_10000_MB`) and
// their ratio (`memory_ratio`): the export holds a few pages at a time.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/appearance.h"
#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "export/export_book.h"
#include "net/client_context.h"
#include "net/http_client.h"
#include "tests/bench/bench_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kLineBytesPerSecond = 8.0 * 1024 * 1024;

// A 多玩 chapter page of some 6 KB of text (UTF-8).
const std::string& ChapterPage() {
  static const std::string page = qb::bench::DuowanChapterPage(
      6 * 1024, "章", "第一章", "林知夏想起小时候在青石巷度过的那些夏天，心里忽然有些发酸。<br>");
  return page;
}

class Server : public qb::bench::BenchServer {
 public:
  explicit Server(bool throttled)
      : BenchServer([throttled](httplib::Server& server) {
          server.Get(R"(/site1/book/1/(\d+)\.html)", [throttled](const httplib::Request&, httplib::Response& res) {
            if (!throttled) return res.set_content(ChapterPage(), "text/html; charset=utf-8");
            const std::string& page = ChapterPage();
            res.set_content_provider(page.size(), "text/html; charset=utf-8",
                                     [&page](size_t offset, size_t length, httplib::DataSink& sink) {
                                       const size_t n = std::min<size_t>(length, 64 * 1024);
                                       std::this_thread::sleep_for(
                                           std::chrono::duration<double>(n / kLineBytesPerSecond));
                                       sink.write(page.data() + offset, n);
                                       return true;
                                     });
          });
        }) {}
};

qb::ListPair Chapters(const Server& server, int n) {
  qb::ListPair chapters;
  for (int i = 0; i < n; ++i) {
    chapters.names.push_back(qb::Gbk("第") + std::to_string(i + 1) + qb::Gbk("章"));
    chapters.addresses.push_back(server.Url("/site1/book/1/" + std::to_string(i + 1) + ".html"));
  }
  return chapters;
}

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string TempHome() {
  const auto dir = std::filesystem::temp_directory_path() / "quillbay-export-bench";
  std::filesystem::create_directories(dir);
  return dir.string() + "\\";
}

// One export of `chapters` as F11 (the request holds the only copy of the
// list, as the reader's export runner does); milliseconds.
double Export(const qb::Settings& settings, qb::ListPair chapters) {
  const qb::Site& site = *qb::SiteByCode(1);
  qb::HttpClient client(qb::WithFetchLimits(qb::HttpOptions::Shared(), settings));
  qb::ClientHarvestContext ctx(client, &site, settings, TempHome());
  qb::ExportRequest request;
  request.chapters = std::move(chapters);
  request.bookAddress = "book/1/";
  request.bookName = qb::Gbk("长篇");
  request.appearance = qb::DefaultAppearance(settings);
  const auto start = Clock::now();
  const qb::ExportResult result = qb::ExportBook(ctx, site, request);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return result.end == qb::ExportEnd::Finished ? ms : -1;
}

// The pages fetched one after another on one easy handle, which keeps its
// connection; milliseconds.
double FetchWithCurl(const std::vector<std::string>& urls) {
  CURL* curl = curl_easy_init();
  std::string page;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &page);
  const auto start = Clock::now();
  for (const std::string& url : urls) {
    page.clear();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_perform(curl);
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  curl_easy_cleanup(curl);
  return ms;
}

// The same through the program's HttpClient; milliseconds.
double FetchWithClient(const std::vector<std::string>& urls) {
  qb::HttpClient client(qb::HttpOptions::Shared());
  const auto start = Clock::now();
  for (const std::string& url : urls) {
    std::string page;
    client.Get(url, page);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_Export1000_vs_Fetch1000(benchmark::State& state) {
  const bool line = state.range(0) == 1;
  Server server(line);
  qb::Settings settings = qb::DefaultSettings();
  settings.site1Base = server.Url("/site1");
  settings.cacheChapters = "off";  // every round fetches its pages
  const qb::ListPair chapters = Chapters(server, 1000);
  std::vector<double> ratios, exportMs, fetchMs, clientMs;
  int round = 0;
  for (auto _ : state) {
    // Every other round the fetch goes first, so neither side profits from
    // coming second (a warm server, a quiet disk).
    double a = 0, b = 0;
    if (round++ % 2 == 0) {
      a = Export(settings, chapters);
      b = FetchWithCurl(chapters.addresses);
    } else {
      b = FetchWithCurl(chapters.addresses);
      a = Export(settings, chapters);
    }
    if (a < 0) return state.SkipWithError("the export did not finish");
    exportMs.push_back(a);
    fetchMs.push_back(b);
    ratios.push_back(a / b);
    clientMs.push_back(FetchWithClient(chapters.addresses));
    state.SetIterationTime(a / 1000.0);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["export_ms"] = Median(exportMs);
  state.counters["fetch_ms"] = Median(fetchMs);
  state.counters["client_ms"] = Median(clientMs);
  state.counters["peak_MB"] = PeakMegabytes();
}
BENCHMARK(BM_Export1000_vs_Fetch1000)->Arg(0)->Arg(1)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ExportMemory_1000_vs_10000(benchmark::State& state) {
  Server server(false);
  qb::Settings settings = qb::DefaultSettings();
  settings.site1Base = server.Url("/site1");
  settings.cacheChapters = "off";  // every round fetches its pages
  for (auto _ : state) {
    if (Export(settings, Chapters(server, 1000)) < 0) return state.SkipWithError("the export did not finish");
    const double small = PeakMegabytes();
    if (Export(settings, Chapters(server, 10000)) < 0) return state.SkipWithError("the export did not finish");
    const double large = PeakMegabytes();
    state.counters["peak_1000_MB"] = small;
    state.counters["peak_10000_MB"] = large;
    state.counters["memory_ratio"] = large / small;
  }
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / "quillbay-export-bench");
}
BENCHMARK(BM_ExportMemory_1000_vs_10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
