// The one-file exports against the HTML export of the same book in the same
// run: a 多玩 book of 1000 chapters (some 6 KB of text each) served from
// loopback, exported as EPUB (or as text) and as the folder of HTML pages, in
// turn, a few rounds each, the order alternating from round to round. `ratio`
// is the median of the rounds' ratios (EPUB or text / HTML).
//
// BM_EpubPeakMemory_10k_vs_1k exports the same kind of book of 1,000 and of
// 10,000 chapters as EPUB, each in a fresh child process (this program run
// again with --epub-peak-child, fetching from the parent's loopback server),
// and reports each child's peak resident memory (`peak_1k_MB`,
// `peak_10k_MB`, from wait4's ru_maxrss) and their `ratio` (10k / 1k).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
#include "tests/bench/bench_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// A 多玩 chapter page of some 6 KB of text (UTF-8).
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
          server.Get(R"(/site1/book/1/(\d+)\.html)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(ChapterPage(), "text/html; charset=utf-8");
          });
        }) {}
};

// The book of `n` chapters at `base` (the server's "/site1").
qb::ExportRequest Request(const std::string& base, const qb::Settings& settings, int n) {
  qb::ExportRequest request;
  for (int i = 0; i < n; ++i) {
    request.chapters.names.push_back(qb::Gbk("第") + std::to_string(i + 1) + qb::Gbk("章"));
    request.chapters.addresses.push_back(base + "/book/1/" + std::to_string(i + 1) + ".html");
  }
  request.bookAddress = "book/1/";
  request.bookName = qb::Gbk("长篇");
  request.appearance = qb::DefaultAppearance(settings);
  return request;
}

std::string TempHome() {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quillbay-export-formats-bench-" + std::to_string(static_cast<long>(getpid())));
  std::filesystem::create_directories(dir);
  return dir.string() + "\\";
}

enum class Format { Html, Epub, Text };

// One export in `format`; milliseconds, -1 when it did not finish.
double Export(Format format, const qb::Settings& settings, const qb::ExportRequest& request) {
  const qb::Site& site = *qb::SiteByCode(1);
  qb::HttpClient client(qb::WithFetchLimits(qb::HttpOptions::Shared(), settings));
  qb::ClientHarvestContext ctx(client, &site, settings, TempHome());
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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void Compare(benchmark::State& state, Format ours) {
  Server server;
  qb::Settings settings = qb::DefaultSettings();
  settings.site1Base = server.Url("/site1");
  settings.cacheChapters = "off";  // every round fetches its pages
  const qb::ExportRequest request = Request(server.Url("/site1"), settings, 1000);
  std::vector<double> ratios, oursMs, htmlMs;
  bool oursFirst = true;
  for (auto _ : state) {
    double a = 0, b = 0;
    if (oursFirst) {
      a = Export(ours, settings, request);
      b = Export(Format::Html, settings, request);
    } else {
      b = Export(Format::Html, settings, request);
      a = Export(ours, settings, request);
    }
    oursFirst = !oursFirst;
    if (a < 0 || b < 0) return state.SkipWithError("an export did not finish");
    oursMs.push_back(a);
    htmlMs.push_back(b);
    ratios.push_back(a / b);
    state.SetIterationTime(a / 1000.0);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters[ours == Format::Epub ? "epub_ms" : "txt_ms"] = Median(oursMs);
  state.counters["html_ms"] = Median(htmlMs);
  std::filesystem::remove_all(std::filesystem::path(TempHome().substr(0, TempHome().size() - 1)));
}

void BM_EpubExport1000_vs_HtmlExport1000(benchmark::State& state) { Compare(state, Format::Epub); }
BENCHMARK(BM_EpubExport1000_vs_HtmlExport1000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TextExport1000_vs_HtmlExport1000(benchmark::State& state) { Compare(state, Format::Text); }
BENCHMARK(BM_TextExport1000_vs_HtmlExport1000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The child's side: one EPUB export of `n` chapters from `base`; the exit
// status says whether it finished.
int EpubPeakChild(const std::string& base, int n) {
  qb::Settings settings = qb::DefaultSettings();
  settings.site1Base = base;
  settings.cacheChapters = "off";
  const int status = Export(Format::Epub, settings, Request(base, settings, n)) < 0 ? 1 : 0;
  std::filesystem::remove_all(std::filesystem::path(TempHome().substr(0, TempHome().size() - 1)));
  return status;
}

// The peak resident memory of a child exporting `n` chapters, in MB; -1 when
// its export did not finish.
double EpubPeakOfChild(const Server& server, int n) {
  std::string self(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (length <= 0) return -1;
  self.resize(static_cast<size_t>(length));
  std::string flag = "--epub-peak-child", base = server.Url("/site1"), count = std::to_string(n);
  char* argv[] = {self.data(), flag.data(), base.data(), count.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_EpubPeakMemory_10k_vs_1k(benchmark::State& state) {
  Server server;
  for (auto _ : state) {
    const double small = EpubPeakOfChild(server, 1000);
    const double large = EpubPeakOfChild(server, 10000);
    if (small < 0 || large < 0) return state.SkipWithError("an export did not finish");
    state.counters["peak_1k_MB"] = small;
    state.counters["peak_10k_MB"] = large;
    state.counters["ratio"] = large / small;
  }
}
BENCHMARK(BM_EpubPeakMemory_10k_vs_1k)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--epub-peak-child") == 0) return EpubPeakChild(argv[2], std::atoi(argv[3]));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
