// A rule file's site against merely fetching its pages, served from loopback.
// BM_RuleContents50Pages_vs_Curl: a book's contents of 5000 chapters over 50
// pages, harvested through the rule site's driver as `chapters` does, against
// fetching the same 50 pages one after another with libcurl on one kept-alive
// connection (a bare easy handle). BM_RuleExport1000_vs_Curl: a book of 1000
// chapters of the rule site exported as F11 (html, fetch.concurrency=1, the
// cache off) against libcurl fetching its 1000 pages the same way. The two
// sides run in turn (which goes first alternates); `ratio` is the median of
// the rounds' ratios (rule site / curl); the contents also report
// `cpu_ratio`, the median of the rounds' ratios of the process's CPU time
// while each side runs (the server's included on both). `parse_ms` is libxml2's bare HTML
// parse of the 50 contents pages alone; `cut_ms` the rule's contents cutter
// on them alone (which scans them in one pass, without a tree): the least
// the harvest adds to the fetch; `scan_ms` its one-pass scan alone, the part
// that comes before the next page is asked for. `client_ratio`: our HTTP client alone
// fetching the 50 pages against curl, in paired rounds. The export also reports `cpu_ratio`, the
// median of the rounds' ratios of the process's CPU time while each side
// runs (the server's included on both), and `writer_cpu_ms`, the CPU of the
// thread that cuts and writes the pages.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>
#include <libxml/HTMLparser.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/appearance.h"
#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/chapters.h"
#include "export/export_book.h"
#include "net/client_context.h"
#include "net/http_client.h"
#include "rules/cut.h"
#include "rules/rule.h"
#include "rules/row_scan.h"
#include "rules/rule_sites.h"
#include "tests/bench/bench_server.h"
#include "tests/bench/paired_rounds.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kContentsPages = 50;
constexpr int kPerContentsPage = 100;  // 5000 chapters
constexpr int kExportChapters = 1000;

// Contents page n of 50: a head, a navigation bar, 100 rows and a pager.
std::string ContentsPage(int n) {
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>长河 目录</title>"
      "<script>var a=1;</script><style>li{margin:0}</style></head><body>"
      "<div class=nav><a href=/>首页</a> &gt; <a href=/book/1/>长河</a></div><h1 class=title>长河</h1>"
      "<ul class=chapters>\n";
  for (int i = (n - 1) * kPerContentsPage + 1; i <= n * kPerContentsPage; ++i)
    page += "<li><a href=\"/book/1/" + std::to_string(i) + ".html\">第" + std::to_string(i) +
            "章 山河旧梦</a></li>\n";
  page += "</ul><div class=pager>";
  if (n > 1) page += "<a rel=prev href=\"/book/1/list/" + std::to_string(n - 1) + ".html\">上一页</a>";
  if (n < kContentsPages) page += "<a rel=next href=\"/book/1/list/" + std::to_string(n + 1) + ".html\">下一页</a>";
  page += "</div></body></html>";
  return page;
}

// A chapter page of some 6 KB of text in paragraphs, an ad among them.
const std::string& ChapterPage() {
  static const std::string page = [] {
    std::string p =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>第一章</title></head><body>"
        "<div class=nav><a href=/>首页</a></div><h1 class=chapter-title>第一章 风起</h1><article id=text>";
    for (int i = 0; p.size() < 6 * 1024; ++i) {
      p += "<p>林知夏想起小时候在青石巷度过的那些夏天，心里忽然有些发酸。</p>";
      if (i == 10) p += "<p class=ad>松风文库，最快更新！</p>";
    }
    p += "</article><div class=bottem><a href=/book/1/>目录</a></div></body></html>";
    return p;
  }();
  return page;
}

class Server : public qb::bench::BenchServer {
 public:
  Server()
      : BenchServer([](httplib::Server& server) {
          static const std::vector<std::string> contents = [] {
            std::vector<std::string> pages;
            for (int n = 1; n <= kContentsPages; ++n) pages.push_back(ContentsPage(n));
            return pages;
          }();
          server.Get(R"(/book/1/list/(\d+)\.html)", [](const httplib::Request& req, httplib::Response& res) {
            const int n = std::stoi(req.matches[1]);
            if (n < 1 || n > kContentsPages) return void(res.status = 404);
            res.set_content(contents[n - 1], "text/html; charset=utf-8");
          });
          server.Get(R"(/book/1/(\d+)\.html)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(ChapterPage(), "text/html; charset=utf-8");
          });
        }) {}
};

// One server and its rule site for the whole run.
const Server& TheServer() {
  static const Server server;
  return server;
}
const qb::Site& RuleSite() {
  static const qb::Site* site = []() -> const qb::Site* {
    const Server& server = TheServer();
    const std::string text = R"({"format": 1, "site": {"name": "长河书屋", "base": ")" + server.Url("") +
                             R"(", "charset": "utf-8"},
      "contents": {"list": "ul.chapters > li", "name": "a", "address": "a", "nextPage": "div.pager a[rel=next]"},
      "chapter": {"title": "h1.chapter-title", "content": "article#text"},
      "clean": {"content": {"drop": ["p.ad"]}}})";
    auto loaded = qb::rules::ParseRuleFile(text, "bench.json");
    if (loaded.rules.empty()) return nullptr;
    const auto& state = qb::rules::AddRuleSite(std::move(loaded.rules.front()), "bench.json");
    return state.ready() ? qb::SiteByCode(state.code) : nullptr;
  }();
  return *site;
}

std::string TempHome() {
  const auto dir = std::filesystem::temp_directory_path() / "quillbay-rule-site-bench";
  std::filesystem::create_directories(dir);
  return dir.string() + "\\";
}

qb::Settings BenchSettings() {
  qb::Settings settings = qb::DefaultSettings();
  settings.cacheChapters = "off";  // every round fetches its pages
  settings.fetchConcurrency = "1";
  return settings;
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

// The CPU time of `clock` (a process's or a thread's) in milliseconds.
double CpuMs(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs `ours` and curl in turn, each round; `ours` gives milliseconds or -1.
template <class Ours>
void Compare(benchmark::State& state, const std::vector<std::string>& urls, Ours&& ours, const char* oursName) {
  std::vector<double> ratios, oursMs, curlMs, cpuRatios;
  int round = 0;
  for (auto _ : state) {
    double a = 0, b = 0, aCpu = 0, bCpu = 0;
    const auto runOurs = [&] {
      const double cpu = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
      a = ours();
      aCpu = CpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu;
    };
    const auto runCurl = [&] {
      const double cpu = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
      b = FetchWithCurl(urls);
      bCpu = CpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpu;
    };
    if (round++ % 2 == 0) {
      runOurs();
      runCurl();
    } else {
      runCurl();
      runOurs();
    }
    if (a < 0) return state.SkipWithError("the rule site's harvest did not finish");
    oursMs.push_back(a);
    curlMs.push_back(b);
    ratios.push_back(a / b);
    cpuRatios.push_back(aCpu / bCpu);
    state.SetIterationTime(a / 1000.0);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["cpu_ratio"] = Median(cpuRatios);
  state.counters[oursName] = Median(oursMs);
  state.counters["curl_ms"] = Median(curlMs);
}

void BM_RuleContents50Pages_vs_Curl(benchmark::State& state) {
  const Server& server = TheServer();
  const qb::Site& site = RuleSite();
  const qb::Settings settings = BenchSettings();
  const std::string book = server.Url("/book/1/list/1.html");
  std::vector<std::string> urls;
  for (int n = 1; n <= kContentsPages; ++n) urls.push_back(server.Url("/book/1/list/" + std::to_string(n) + ".html"));
  const auto harvest = [&] {
    qb::HttpClient client(qb::WithFetchLimits(qb::HttpOptions::ChapterList(), settings));
    qb::ClientHarvestContext ctx(client, &site, settings, TempHome());
    qb::ListPair chapters;
    qb::ContentsOutcome outcome;
    const auto start = Clock::now();
    qb::HarvestChapterList(ctx, site, book, qb::Gbk("长河"), chapters, outcome);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return chapters.names.size() == kContentsPages * kPerContentsPage ? ms : -1.0;
  };
  Compare(state, urls, harvest, "contents_ms");
  std::vector<std::string> pages;
  for (int n = 1; n <= kContentsPages; ++n) pages.push_back(ContentsPage(n));
  std::vector<double> parseMs;
  for (int round = 0; round < 9; ++round) {
    const auto start = Clock::now();
    for (const std::string& page : pages) {
      htmlDocPtr doc = htmlReadMemory(page.data(), static_cast<int>(page.size()), "http://127.0.0.1/", "UTF-8",
                                      HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                          HTML_PARSE_NONET | HTML_PARSE_COMPACT);
      benchmark::DoNotOptimize(doc);
      xmlFreeDoc(doc);
    }
    parseMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["parse_ms"] = Median(parseMs);
  // The rule's contents cutter on the same 50 pages, without fetching them.
  const qb::rules::Rule* rule = qb::rules::RuleOfSite(site);
  std::vector<double> cutMs;
  for (int round = 0; rule && round < 9; ++round) {
    const auto start = Clock::now();
    for (int n = 1; n <= kContentsPages; ++n) {
      const std::string address = server.Url("/book/1/list/" + std::to_string(n) + ".html");
      const auto cut = qb::rules::CutContents(*rule, {pages[static_cast<size_t>(n - 1)], address, "text/html; charset=utf-8"});
      benchmark::DoNotOptimize(cut.value.entries.data());
    }
    cutMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["cut_ms"] = Median(cutMs);
  // The one-pass scan alone on the same pages: the part of the cut that comes
  // before the next page can be asked for (the rows' entries are made while
  // it is awaited).
  std::vector<double> scanMs;
  for (int round = 0; rule && round < 9; ++round) {
    const auto start = Clock::now();
    for (const std::string& page : pages) {
      const auto scanned = qb::rules::ScanContents(rule->contents, page);
      benchmark::DoNotOptimize(scanned);
    }
    scanMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["scan_ms"] = Median(scanMs);
  // Our client alone fetching the 50 pages (HttpClient::Get, the contents'
  // client options) against curl, paired in turn as above: what the client
  // costs beside the cut.
  std::vector<double> clientRatios;
  for (int round = 0; round < 15; ++round) {
    const auto client = [&] {
      qb::HttpClient http(qb::WithFetchLimits(qb::HttpOptions::ChapterList(), settings));
      std::string page;
      const auto start = Clock::now();
      for (const std::string& url : urls) http.Get(url, page);
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    double a = 0, b = 0;
    if (round % 2 == 0) {
      a = client();
      b = FetchWithCurl(urls);
    } else {
      b = FetchWithCurl(urls);
      a = client();
    }
    clientRatios.push_back(a / b);
  }
  state.counters["client_ratio"] = Median(clientRatios);
}
BENCHMARK(BM_RuleContents50Pages_vs_Curl)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RuleExport1000_vs_Curl(benchmark::State& state) {
  const Server& server = TheServer();
  const qb::Site& site = RuleSite();
  const qb::Settings settings = BenchSettings();
  qb::ListPair chapters;
  for (int i = 1; i <= kExportChapters; ++i) {
    chapters.names.push_back(qb::Gbk("第") + std::to_string(i) + qb::Gbk("章"));
    chapters.addresses.push_back(server.Url("/book/1/" + std::to_string(i) + ".html"));
  }
  // Beside the wall times, the CPU of the whole process (this thread, the
  // export's own threads and the server's) while each side runs, and the
  // CPU of the thread that cuts and writes the pages: on a busy machine the
  // CPU each side needs decides the ratio.
  std::vector<double> writerCpuMs;
  double cpuMs = 0;
  const auto exportBook = [&] {
    qb::HttpClient client(qb::WithFetchLimits(qb::HttpOptions::Shared(), settings));
    qb::ClientHarvestContext ctx(client, &site, settings, TempHome());
    qb::ExportRequest request;
    request.chapters = chapters;
    request.bookAddress = server.Url("/book/1/list/1.html");
    request.bookName = qb::Gbk("长河");
    request.appearance = qb::DefaultAppearance(settings);
    const double cpuStart = CpuMs(CLOCK_PROCESS_CPUTIME_ID), writerStart = CpuMs(CLOCK_THREAD_CPUTIME_ID);
    const auto start = Clock::now();
    const qb::ExportResult result = qb::ExportBook(ctx, site, request);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    writerCpuMs.push_back(CpuMs(CLOCK_THREAD_CPUTIME_ID) - writerStart);
    cpuMs = CpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
    return result.end == qb::ExportEnd::Finished && result.failedPages == 0 ? ms : -1.0;
  };
  const auto curl = [&] {
    const double cpuStart = CpuMs(CLOCK_PROCESS_CPUTIME_ID);
    const double ms = FetchWithCurl(chapters.addresses);
    cpuMs = CpuMs(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
    return ms;
  };
  std::vector<double> ratios, cpuRatios, exportMs, curlMs;
  int round = 0;
  for (auto _ : state) {
    double exportCpu = 0, curlCpu = 0;
    const auto [a, b] = qb::bench::InTurn(
        round,
        [&] {
          const double ms = exportBook();
          exportCpu = cpuMs;
          return ms;
        },
        [&] {
          const double ms = curl();
          curlCpu = cpuMs;
          return ms;
        });
    if (a < 0) return state.SkipWithError("the rule site's export did not finish");
    exportMs.push_back(a);
    curlMs.push_back(b);
    ratios.push_back(a / b);
    cpuRatios.push_back(exportCpu / curlCpu);
    state.SetIterationTime(a / 1000.0);
  }
  state.counters["ratio"] = qb::bench::Median(ratios);
  state.counters["export_ms"] = qb::bench::Median(exportMs);
  state.counters["curl_ms"] = qb::bench::Median(curlMs);
  state.counters["cpu_ratio"] = qb::bench::Median(cpuRatios);
  state.counters["writer_cpu_ms"] = qb::bench::Median(writerCpuMs);
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / "quillbay-rule-site-bench");
}
BENCHMARK(BM_RuleExport1000_vs_Curl)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
