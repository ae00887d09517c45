// The fetching additions against what they stand beside.
//
// BM_ReadAheadNextChapter_vs_DisplayAlone: "下一页" in the reader with the next
// chapter read ahead while the one before was shown, from a loopback site that
// answers every chapter in 300 ms, against the same reader step from a site
// that answers at once with the cache off (the display alone, no network
// wait). `ratio` is the median of the paired rounds (read-ahead / display).
//
// BM_ExportCachedBook_vs_CopyCachedFiles: the export (F11) of a 1000-chapter
// 多玩 book whose chapters are all in the chapter cache, against copying the
// 1000 cached files (read, then written beside and renamed, as the program
// writes every file). `ratio` is the median of the rounds (export / copy).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "base/textfile.h"
#include "desktop/list_box.h"
#include "gui/catalogue/catalogue_window.h"
#include "gui/reader/read_ahead.h"
#include "gui/reader/reader_window.h"
#include "harvest/chapter_cache.h"
#include "export/export_book.h"
#include "net/client_context.h"
#include "net/http_client.h"
#include "tests/bench/bench_server.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A 多玩 chapter page (UTF-8) with about `kb` KB of text.
std::string ChapterPage(int kb, int n) {
  return qb::bench::DuowanChapterPage(
      static_cast<size_t>(kb) * 1024, "章", "第" + std::to_string(n) + "章",
      "林知夏想起小时候在青石巷度过的那些夏天，心里忽然有些发酸。那时的日子过得很慢。<br>");
}

// /slow/book/1/N.html after 300 ms, /fast/book/1/N.html at once.
class Server : public qb::bench::BenchServer {
 public:
  Server()
      : BenchServer([](httplib::Server& server) {
          server.Get(R"(/(slow|fast)/book/1/(\d+)\.html)", [](const httplib::Request& req, httplib::Response& res) {
            if (req.matches[1] == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(300));
            res.set_content(ChapterPage(30, std::stoi(req.matches[2])), "text/html; charset=utf-8");
          });
        }) {}
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void RunEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }

void BM_ReadAheadNextChapter_vs_DisplayAlone(benchmark::State& state) {
  Server server;
  const fs::path home = fs::temp_directory_path() / "quillbay-fetch-bench";
  fs::remove_all(home);
  qb::StartOptions options;
  options.home = home;
  std::string error;
  auto program = qb::CreateProgram(options, &error);
  if (!program) {
    state.SkipWithError(error.c_str());
    return;
  }
  qb::CatalogueWindow& form1 = *program->form1;
  qb::ReaderWindow& reader = *program->form2;
  form1.SiteName = qb::Gbk("多玩");
  reader.BookAddress = "book/1/";
  reader.resize(1000, 720);
  reader.show();
  constexpr int kChapters = 200;
  const auto chapters = [&](const char* speed) {
    std::vector<std::string> names, urls;
    for (int n = 0; n < kChapters; ++n) {
      names.push_back(qb::Gbk("第" + std::to_string(n) + "章"));
      urls.push_back(server.Url(std::string("/") + speed + "/book/1/" + std::to_string(n) + ".html"));
    }
    reader.ListBox1->SetItems(names);
    reader.PageUrlList = urls;
  };
  int shown = 0;
  QObject::connect(&reader, &qb::ReaderWindow::pageShown, [&shown] { ++shown; });
  const auto show = [&](int n) {
    reader.ListBox1->SetItemIndex(n);
    const int before = shown;
    const auto start = Clock::now();
    reader.ShowSelectedEntry();
    while (shown == before) RunEvents();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  const auto readAheadDone = [&] {
    while (reader.readAhead()) RunEvents();
  };
  const qb::Settings defaults = qb::DefaultSettings();

  std::vector<double> ratios, oursMs, referenceMs;
  int n = 0;
  for (auto _ : state) {
    // Ours: chapter n shown (the reading time lets its next one arrive), then "下一页".
    form1.settings = defaults;
    form1.settings.site1Base = server.Url("/slow");
    chapters("slow");
    show(n);
    readAheadDone();
    const double a = show(n + 1);
    readAheadDone();
    // The display alone: the same step from a site without a wait, nothing cached.
    form1.settings.cacheChapters = "off";
    form1.settings.readerPrefetch = "off";
    form1.settings.site1Base = server.Url("/fast");
    chapters("fast");
    const double b = show(n + 1);
    oursMs.push_back(a);
    referenceMs.push_back(b);
    ratios.push_back(a / b);
    state.SetIterationTime(a / 1000.0);
    n = (n + 2) % (kChapters - 2);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["read_ahead_ms"] = Median(oursMs);
  state.counters["display_ms"] = Median(referenceMs);
  reader.hide();
  program.reset();
  fs::remove_all(home);
}
BENCHMARK(BM_ReadAheadNextChapter_vs_DisplayAlone)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ExportCachedBook_vs_CopyCachedFiles(benchmark::State& state) {
  constexpr int kChapters = 1000;
  const fs::path home = fs::temp_directory_path() / "quillbay-fetch-export-bench";
  fs::remove_all(home);
  fs::create_directories(home);
  const std::string appDir = qb::GbkPathText(home) + "\\";
  const qb::Site& site = *qb::SiteByName(qb::Gbk("多玩"));
  qb::Settings settings = qb::DefaultSettings();
  settings.site1Base = "http://127.0.0.1:9";  // nothing listens: a chapter not taken from the cache fails
  qb::ExportRequest request;
  request.bookAddress = "book/1/";
  request.bookName = qb::Gbk("书");
  const std::string folder = qb::ChapterCacheFolder(appDir, site, request.bookAddress);
  std::vector<std::string> files;
  for (int n = 0; n < kChapters; ++n) {
    const std::string url = settings.site1Base + "/book/1/" + std::to_string(n) + ".html";
    request.chapters.names.push_back(qb::Gbk("第" + std::to_string(n) + "章"));
    request.chapters.addresses.push_back(url);
    files.push_back(qb::ChapterCacheFile(folder, url));
    if (!qb::StoreCachedChapter(qb::ChapterCacheRoot(appDir), files.back(), url, ChapterPage(6, n), 1LL << 40)) {
      state.SkipWithError("cannot fill the cache");
      return;
    }
  }
  const fs::path copies = home / "copies";
  fs::create_directories(copies);

  std::vector<double> ratios, oursMs, referenceMs;
  for (auto _ : state) {
    qb::HttpClient client(qb::WithFetchLimits(qb::HttpOptions::Shared(), settings));
    qb::ClientHarvestContext ctx(client, &site, settings, appDir);
    auto start = Clock::now();
    const qb::ExportResult result = qb::ExportBook(ctx, site, request);
    const double a = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (result.end != qb::ExportEnd::Finished || result.failedPages != 0) {
      state.SkipWithError("a chapter did not come from the cache");
      return;
    }
    start = Clock::now();
    for (size_t i = 0; i < files.size(); ++i) {
      const auto bytes = qb::ReadFileBytes(qb::RealPath(files[i]));
      if (!bytes || !qb::WriteFileAtomic(copies / (std::to_string(i) + ".page"), *bytes)) {
        state.SkipWithError("cannot copy");
        return;
      }
    }
    const double b = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    oursMs.push_back(a);
    referenceMs.push_back(b);
    ratios.push_back(a / b);
    state.SetIterationTime(a / 1000.0);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["export_ms"] = Median(oursMs);
  state.counters["copy_ms"] = Median(referenceMs);
  fs::remove_all(home);
}
BENCHMARK(BM_ExportCachedBook_vs_CopyCachedFiles)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
