// The reader's whole path for one chapter, from ShowSelectedEntry to the page laid
// out in the view (fetch, cut, compose, write, normalise, display), against the
// bare fetch of the same page plus a bare QTextBrowser::setHtml of the same
// composed text, laid out at the same size. Chapter pages of about 30 KB and
// 2 MB of text (argument: KB) are served in the 多玩 layout from loopback. The
// two run in turn, several rounds each; `ratio` is the median of the rounds'
// ratios (ours / reference), `peak_MB` the peak memory of the process.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/resource.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QTextBrowser>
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
#include "base/textfile.h"
#include "desktop/list_box.h"
#include "desktop/page_view.h"
#include "desktop/qtext.h"
#include "gui/catalogue/catalogue_window.h"
#include "gui/reader/reader_window.h"
#include "net/http_client.h"
#include "tests/bench/bench_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// A 多玩 chapter page (UTF-8) with about `kb` KB of text in short paragraphs.
std::string ChapterPage(int kb) {
  return qb::bench::DuowanChapterPage(
      static_cast<size_t>(kb) * 1024, "第一章", "第一章 山路",
      "林知夏想起小时候在青石巷度过的那些夏天，心里忽然有些发酸。那时的日子过得很慢，一碗凉茶就能消磨一个下午。<br>");
}

class Server : public qb::bench::BenchServer {
 public:
  Server()
      : BenchServer([](httplib::Server& server) {
          server.Get(R"(/site1/book/1/(\d+)\.html)", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(ChapterPage(std::stoi(req.matches[1])), "text/html; charset=utf-8");
          });
        }) {}
};

double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void RunEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }

void BM_ReaderPage_vs_FetchAndSetHtml(benchmark::State& state) {
  const int kb = static_cast<int>(state.range(0));
  Server server;
  const std::filesystem::path home = std::filesystem::temp_directory_path() / "quillbay-reader-bench";
  std::filesystem::remove_all(home);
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
  form1.settings.site1Base = server.Url("/site1");
  form1.SiteName = qb::Gbk("多玩");
  const std::string url = server.Url("/site1/book/1/" + std::to_string(kb) + ".html");
  reader.resize(1000, 720);
  reader.show();
  QTextBrowser bare;
  bare.resize(reader.WebBrowser1->size());
  bare.show();

  int shown = 0;
  QObject::connect(&reader, &qb::ReaderWindow::pageShown, [&shown] { ++shown; });
  const auto ours = [&] {
    reader.ListBox1->SetItems({qb::Gbk("第一章 山路")});
    reader.PageUrlList = {url};
    reader.ListBox1->SetItemIndex(0);
    const int before = shown;
    const auto start = Clock::now();
    reader.ShowSelectedEntry();
    while (shown == before) RunEvents();
    reader.WebBrowser1->document()->documentLayout()->documentSize();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  const auto reference = [&] {
    const std::string composed = qb::ReadFileBytes(qb::RealPath(form1.AppDir + "tmp\\tmp.htm")).value_or("");
    const QString html = qb::ToQ(composed);
    const auto start = Clock::now();
    qb::HttpClient client(qb::HttpOptions::Shared());
    std::string page;
    client.Get(url, page);
    bare.setHtml(html);
    bare.document()->documentLayout()->documentSize();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };

  std::vector<double> ratios, oursMs, referenceMs;
  for (auto _ : state) {
    const double a = ours();
    const double b = reference();
    oursMs.push_back(a);
    referenceMs.push_back(b);
    ratios.push_back(a / b);
    state.SetIterationTime(a / 1000.0);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  state.counters["ratio"] = median(ratios);
  state.counters["reader_ms"] = median(oursMs);
  state.counters["fetch_sethtml_ms"] = median(referenceMs);
  state.counters["peak_MB"] = PeakMegabytes();
  reader.hide();
  program.reset();
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_ReaderPage_vs_FetchAndSetHtml)->Arg(30)->Arg(2048)->Iterations(15)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
