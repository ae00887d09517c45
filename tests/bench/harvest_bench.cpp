// Harvesting against merely downloading: a 言情小说吧 list of 100,000 books
// (20 pages of 5000) and a 多玩 contents page of 20,000 chapters, served from
// loopback (argument 0) and at the speed of an 8 MB/s line (argument 1). Each
// harvest case has a download case that fetches the same pages with the same
// kind of client, in turn with it; the harvest should cost at most 1.3 times
// as much. Peak memory (ru_maxrss) is reported as a counter. The benchmarks
// after them time the pieces a harvest adds to a download.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/catalogue_files.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/booklist.h"
#include "harvest/chapters.h"
#include "harvest/duowan.h"
#include "harvest/yanqing.h"
#include "harvest/shapes/duowan_shape.h"
#include "net/client_context.h"
#include "net/http_client.h"
#include "support/loopback_server.h"

namespace {

constexpr int kBooks = 100000;
constexpr int kPerPage = 5000;
constexpr int kChapters = 20000;
constexpr int kBlockSize = 5000;  // books per block of the update

std::string ContentsPage() {
  std::string page = "<html><head><meta charset=\"utf-8\"><title>长篇</title></head><body>" + std::string(120, ' ');
  page += std::string(qb::shapes::duowan::kContentsList) + "><ul>\n";
  for (int i = 1; i <= kChapters; ++i)
    page += "<li><a href=\"/book/1/" + std::to_string(i) + ".html\">第" + std::to_string(i) + "章 山河旧梦</a></li>\n";
  page += "</ul></div>" + std::string(qb::shapes::duowan::kContentsEnd) + "</body></html>";
  return page;
}

constexpr int kFeikuPages = 40;
constexpr int kFeikuPerPage = 50;
constexpr int kFeikuLatencyMs = 20;

// Page n of the 飞库 list (GBK), in the shape of its list pages.
std::string FeikuListPage(int n) {
  std::string page =
      "<html><head><title>list</title><meta name=\"keywords\" content=\"novels, books, a list of books to "
      "read\"></head><body>\n<div id=\"CrListText\">\n";
  for (int i = 0; i < kFeikuPerPage; ++i) {
    const std::string b = std::to_string((n - 1) * kFeikuPerPage + i + 1);
    page += "<ul><li class=\"li1\">" + b + "</li><li class=\"li2\"><a target=_blank href=\"/books/" + b +
            "/List.shtm\"><img src=\"i.gif\"></a><a href=\"/books/" + b + "/Index.html\" title=\"x\"> 书 " + b +
            " </a></li><li class=\"li3\"><a href=\"/x\">第" + b + "章</a></li><li class=\"li4\">2008-1-1</li>"
            "<li class=\"li5\"><a href=\"/a\">作者" + b + "</a></li><li class=\"li6\">&nbsp;完成 </li></ul>\n";
  }
  page += "</div>\n<div class=\"pager\"><font>共 " + std::to_string(kFeikuPages * kFeikuPerPage) + " 条 , 当前 " +
          std::to_string(n) + "/" + std::to_string(kFeikuPages) + " 页</font> <b>" + std::to_string(kFeikuPages) +
          "</b></div></body></html>\n";
  return qb::Gbk(page);
}

// Sends a body at about kLineBytesPerSecond, in 64 KiB pieces: a page as it
// comes over a real line rather than over loopback.
constexpr double kLineBytesPerSecond = 8.0 * 1024 * 1024;

void SendThrottled(httplib::Response& res, std::string body, const char* type) {
  auto shared = std::make_shared<std::string>(std::move(body));
  res.set_content_provider(shared->size(), type, [shared](size_t offset, size_t length, httplib::DataSink& sink) {
    const size_t n = std::min<size_t>(length, 64 * 1024);
    std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(n) / kLineBytesPerSecond));
    sink.write(shared->data() + offset, n);
    return true;
  });
}

// One server for the whole run. "/line/..." serves the same pages at the speed of a real line.
class Sites {
 public:
  Sites() {
    contents_ = ContentsPage();
    // The list pages are made once, so that the server's own work stays out of both sides' times.
    for (int n = 1; n <= kBooks / kPerPage + 1; ++n)
      listPages_.push_back(qb::test::LoopbackServer::YanqingListPage(kBooks, kPerPage, n));
    auto listPage = [this](const httplib::Request& req) {
      const int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
      if (page >= 1 && page <= static_cast<int>(listPages_.size())) return listPages_[static_cast<size_t>(page - 1)];
      return qb::test::LoopbackServer::YanqingListPage(kBooks, kPerPage, page);
    };
    server_.Get(R"(/yanqing/list\.php)", [listPage](const httplib::Request& req, httplib::Response& res) {
      res.set_content(listPage(req), "text/html");
    });
    server_.Get(R"(/line/yanqing/list\.php)", [listPage](const httplib::Request& req, httplib::Response& res) {
      SendThrottled(res, listPage(req), "text/html");
    });
    server_.Get(R"(/duowan/.*)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(contents_, "text/html; charset=utf-8");
    });
    server_.Get(R"(/line/duowan/.*)", [this](const httplib::Request&, httplib::Response& res) {
      SendThrottled(res, contents_, "text/html; charset=utf-8");
    });
    // A 飞库 category of kFeikuPages list pages, each answered after
    // kFeikuLatencyMs as a distant host would.
    server_.Get(R"(/feiku/Book/ShowBookList\.aspx)", [](const httplib::Request& req, httplib::Response& res) {
      const int page = req.has_param("page") ? std::stoi(req.get_param_value("page")) : 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(kFeikuLatencyMs));
      res.set_content(FeikuListPage(page), "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
    settings_ = qb::DefaultSettings();
    settings_.site1Base = Url("/duowan");
    settings_.site3Base = Url("/yanqing");
    settings_.site4Base = Url("/feiku");
    line_ = settings_;
    line_.site1Base = Url("/line/duowan");
    line_.site3Base = Url("/line/yanqing");
  }
  ~Sites() {
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Loopback (false) or the throttled line (true).
  const qb::Settings& settings(bool line = false) const { return line ? line_ : settings_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::string contents_;
  std::vector<std::string> listPages_;
  qb::Settings settings_;
  qb::Settings line_;
};

Sites& TheSites() {
  static Sites sites;
  return sites;
}

// A program folder for the run, removed at its end.
struct BenchHome {
  BenchHome() {
    std::string t = (std::filesystem::temp_directory_path() / "quillbay-bench-XXXXXX").string();
    if (!::mkdtemp(t.data())) throw std::runtime_error("cannot make a folder for the benchmark");
    dir = t;
  }
  ~BenchHome() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);  // only the folder made above
  }
  std::filesystem::path dir;
};

std::string TempHome() {
  static const BenchHome home;
  return qb::GbkPathText(home.dir) + "\\";
}

void ReportMemory(benchmark::State& state) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Processor time of the whole process (every thread, the server's too), in ms.
double ProcessorMilliseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The page faults of the process so far (memory touched for the first time).
long PageFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

struct Timed {
  double wall = 0;       // ms
  double processor = 0;  // ms, all threads
  double faults = 0;     // page faults, all threads
};

template <class Work>
Timed Time(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  const double processor = ProcessorMilliseconds();
  const long faults = PageFaults();
  work();
  return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
          ProcessorMilliseconds() - processor, static_cast<double>(PageFaults() - faults)};
}

// Runs the harvest and the plain download in turn, `rounds` times each (which
// goes first alternates), and reports the median of each and of the ratio of
// each round's pair: a machine that speeds up or slows down meanwhile moves
// both alike. The processor time of each (every thread of the process) shows
// what the harvest adds where processors are scarce.
template <class Harvest, class Download>
void Compare(benchmark::State& state, int rounds, Harvest&& harvest, Download&& download) {
  std::vector<double> harvests, downloads, ratios, harvestCpu, downloadCpu, harvestFaults, downloadFaults;
  for (auto _ : state) {
    for (int r = 0; r < rounds; ++r) {
      Timed h, d;
      if (r % 2 == 0) {
        h = Time(harvest);
        d = Time(download);
      } else {
        d = Time(download);
        h = Time(harvest);
      }
      harvests.push_back(h.wall);
      downloads.push_back(d.wall);
      ratios.push_back(h.wall / d.wall);
      harvestCpu.push_back(h.processor);
      downloadCpu.push_back(d.processor);
      harvestFaults.push_back(h.faults);
      downloadFaults.push_back(d.faults);
    }
  }
  state.counters["harvest_ms"] = Median(harvests);
  state.counters["download_ms"] = Median(downloads);
  state.counters["ratio"] = Median(ratios);
  state.counters["harvest_cpu_ms"] = Median(harvestCpu);
  state.counters["download_cpu_ms"] = Median(downloadCpu);
  state.counters["harvest_faults"] = Median(harvestFaults);
  state.counters["download_faults"] = Median(downloadFaults);
  ReportMemory(state);
}

// Argument 0: loopback; 1: the throttled line. The download fetches the pages
// the update fetches: the 20 full ones and the empty one after them.
void BM_YanqingUpdate(benchmark::State& state) {
  const bool line = state.range(0) == 1;
  const qb::Settings& settings = TheSites().settings(line);
  const qb::Site& site = *qb::SiteByCode(3);
  qb::EnsureFolder(TempHome() + site.name);
  const auto harvest = [&] {
    qb::HttpClient client(qb::HttpOptions::Shared());
    qb::ClientHarvestContext ctx(client, &site, settings, TempHome());
    qb::ListPair books, categories;
    qb::UpdateBookList(ctx, site, "main", "main", books, categories);
    if (categories.names.size() != kBooks / kBlockSize + 1) state.SkipWithError("the list was not harvested");
  };
  const auto download = [&] {
    qb::HttpClient client(qb::HttpOptions::Shared());
    std::string page;
    for (int n = 1; n <= kBooks / kPerPage + 1; ++n)
      client.Get(settings.site3Base + "/list.php?page=" + std::to_string(n), page);
    benchmark::DoNotOptimize(page.size());
  };
  Compare(state, line ? 3 : 9, harvest, download);
}
BENCHMARK(BM_YanqingUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DuowanChapters(benchmark::State& state) {
  const bool line = state.range(0) == 1;
  const qb::Settings& settings = TheSites().settings(line);
  const auto harvest = [&] {
    qb::HttpClient client(qb::HttpOptions::ChapterList());
    qb::ClientHarvestContext ctx(client, qb::SiteByCode(1), settings, TempHome());
    qb::ChapterList chapters;
    qb::HarvestChapterList(ctx, *qb::SiteByCode(1), "book/1/", qb::Gbk("长篇"), chapters);
    if (chapters.size() < kChapters) state.SkipWithError("the contents page was not cut");
  };
  const auto download = [&] {
    qb::HttpClient client(qb::HttpOptions::ChapterList());
    std::string page;
    client.Get(settings.site1Base + "/book/1/index.html", page);
    benchmark::DoNotOptimize(page.size());
  };
  Compare(state, line ? 5 : 41, harvest, download);
}
BENCHMARK(BM_DuowanChapters)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// A 飞库 category of 40 list pages from a host that answers each after 20 ms:
// the update with fetch.concurrency=4 (pages fetched four at once once the
// first page gave the page count) against the same update one page after
// the other (fetch.concurrency=1, the requests as they always were).
void BM_FeikuList40Pages_FourAtOnce_vs_OneByOne(benchmark::State& state) {
  const qb::Site& site = *qb::SiteByCode(4);
  qb::EnsureFolder(TempHome() + site.name);
  const auto update = [&](const char* concurrency) {
    qb::Settings settings = TheSites().settings();
    settings.fetchConcurrency = concurrency;
    qb::HttpClient client(qb::WithFetchLimits(qb::HttpOptions::Shared(), settings));
    qb::ClientHarvestContext ctx(client, &site, settings, TempHome());
    qb::ListPair books, categories;
    qb::UpdateBookList(ctx, site, "c", "1", books, categories);
    if (books.names.size() != static_cast<size_t>(kFeikuPages * kFeikuPerPage))
      state.SkipWithError("the list was not harvested");
  };
  std::vector<double> four, one, ratios;
  for (auto _ : state) {
    for (int r = 0; r < 5; ++r) {
      // Which goes first alternates, so a machine that speeds up or slows down moves both alike.
      Timed a, b;
      if (r % 2 == 0) {
        a = Time([&] { update("4"); });
        b = Time([&] { update("1"); });
      } else {
        b = Time([&] { update("1"); });
        a = Time([&] { update("4"); });
      }
      four.push_back(a.wall);
      one.push_back(b.wall);
      ratios.push_back(a.wall / b.wall);
    }
  }
  state.counters["four_at_once_ms"] = Median(four);
  state.counters["one_by_one_ms"] = Median(one);
  state.counters["ratio"] = Median(ratios);
}
BENCHMARK(BM_FeikuList40Pages_FourAtOnce_vs_OneByOne)->Unit(benchmark::kMillisecond)->Iterations(1);

extern "C" char** environ;

// Runs a program with its standard output and error going nowhere; its exit status, -1 when it did not run.
int Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `quillbay-cli books` on the 言情小说吧 list of 100,000 books (the 20 full pages
// and the empty one after them, each parsed, the blocks written and every
// line printed), against `curl -K` fetching the same 21 pages in one process.
// Both are processes started the same way, in turn; `ratio` is the median of
// the rounds' ratios (books / curl). The starts alone (`quillbay-cli --version`
// and `curl --version`, timed after the rounds) show how much of either is the
// program's start.
void BM_Books100k_vs_Curl(benchmark::State& state) {
  const Sites& sites = TheSites();
  const std::filesystem::path home = std::filesystem::path(qb::RealPath(TempHome())) / "books100k";
  std::filesystem::create_directories(home / "set");
  {
    std::ofstream ini(home / "set" / "settings.ini");
    ini << "site3.base=" << sites.settings().site3Base << "\n";
  }
  const std::filesystem::path config = home / "curl.cfg";
  {
    std::ofstream cfg(config);
    for (int n = 1; n <= kBooks / kPerPage + 1; ++n)
      cfg << "url = \"" << sites.settings().site3Base << "/list.php?page=" << n << "\"\noutput = \"/dev/null\"\n";
  }
  const std::vector<std::string> books = {QB_CLI, "--home", home.string(), "books", "3"};
  const std::vector<std::string> curl = {"curl", "--silent", "--show-error", "--fail", "-K", config.string()};
  const std::vector<std::string> booksStart = {QB_CLI, "--version"};
  const std::vector<std::string> curlStart = {"curl", "--version"};
  if (Spawn(books) != 0) return state.SkipWithError("quillbay-cli books failed");
  std::vector<double> ratios, booksMs, curlMs, booksStartMs, curlStartMs;
  const auto time = [](const std::vector<std::string>& args) {
    const auto start = std::chrono::steady_clock::now();
    const int status = Spawn(args);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return status == 0 ? ms : -1.0;
  };
  for (auto _ : state) {
    for (int r = 0; r < 15; ++r) {
      double a = 0, b = 0;
      if (r % 2 == 0) {
        a = time(books);
        b = time(curl);
      } else {
        b = time(curl);
        a = time(books);
      }
      if (a < 0) return state.SkipWithError("quillbay-cli books failed");
      if (b < 0) return state.SkipWithError("curl failed");
      booksMs.push_back(a);
      curlMs.push_back(b);
      ratios.push_back(a / b);
    }
    // After the rounds, so that they run as they always did.
    for (int r = 0; r < 15; ++r) {
      booksStartMs.push_back(time(booksStart));
      curlStartMs.push_back(time(curlStart));
    }
  }
  state.counters["books_ms"] = Median(booksMs);
  state.counters["curl_ms"] = Median(curlMs);
  state.counters["books_start_ms"] = Median(booksStartMs);
  state.counters["curl_start_ms"] = Median(curlStartMs);
  state.counters["ratio"] = Median(ratios);
}
BENCHMARK(BM_Books100k_vs_Curl)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same harvest into the two lists of strings that the windows take
// (the compact list made into them), against the same download.
void BM_DuowanChapters_ListPair(benchmark::State& state) {
  const qb::Settings& settings = TheSites().settings();
  const auto harvest = [&] {
    qb::HttpClient client(qb::HttpOptions::ChapterList());
    qb::ClientHarvestContext ctx(client, qb::SiteByCode(1), settings, TempHome());
    qb::ListPair chapters;
    qb::HarvestChapterList(ctx, *qb::SiteByCode(1), "book/1/", qb::Gbk("长篇"), chapters);
    if (chapters.names.size() < kChapters) state.SkipWithError("the contents page was not cut");
  };
  const auto download = [&] {
    qb::HttpClient client(qb::HttpOptions::ChapterList());
    std::string page;
    client.Get(settings.site1Base + "/book/1/index.html", page);
    benchmark::DoNotOptimize(page.size());
  };
  Compare(state, 41, harvest, download);
}
BENCHMARK(BM_DuowanChapters_ListPair)->Unit(benchmark::kMillisecond)->Iterations(1);

// The cutting alone, on one page of 5000 rows: what the update adds to a download.
void BM_YanqingListPage_Cut(benchmark::State& state) {
  const std::string page = qb::test::LoopbackServer::YanqingListPage(kBooks, kPerPage, 1);
  for (auto _ : state) {
    qb::ListPair rows = qb::CutYanqingBookListPage(page);
    benchmark::DoNotOptimize(rows.names.size());
  }
}
BENCHMARK(BM_YanqingListPage_Cut)->Unit(benchmark::kMillisecond);

// Writing one full block's files (5000 names and addresses) and fenlei.ml.
void BM_YanqingBlock_Save(benchmark::State& state) {
  const qb::Site& site = *qb::SiteByCode(3);
  const qb::ListPair rows = qb::CutYanqingBookListPage(qb::test::LoopbackServer::YanqingListPage(kBooks, kPerPage, 1));
  const qb::ListPair categories{{"5000", "10000"}, {}};
  qb::EnsureFolder(TempHome() + site.name);
  for (auto _ : state) {
    if (!qb::SaveBookFiles(TempHome(), site, "5000", rows) || !qb::SaveCategoryFiles(TempHome(), site, categories))
      state.SkipWithError("the block could not be written");
  }
}
BENCHMARK(BM_YanqingBlock_Save)->Unit(benchmark::kMillisecond);

// The two steps the chapter-list harvest adds to a download of the 多玩 contents page.
void BM_DuowanContents_Decode(benchmark::State& state) {
  const std::string page = ContentsPage();
  for (auto _ : state) {
    std::string gbk = qb::DecodeUtf8Page(page);
    benchmark::DoNotOptimize(gbk.size());
  }
}
BENCHMARK(BM_DuowanContents_Decode)->Unit(benchmark::kMillisecond);

void BM_DuowanContents_Cut(benchmark::State& state) {
  const std::string page = qb::DecodeUtf8Page(ContentsPage());
  for (auto _ : state) {
    qb::ChapterListCut cut = qb::CutDuowanChapters(page);
    benchmark::DoNotOptimize(cut.entries.size());
  }
}
BENCHMARK(BM_DuowanContents_Cut)->Unit(benchmark::kMillisecond);

// The one walk over the page as it arrives, into the compact list.
void BM_DuowanContents_CutUtf8(benchmark::State& state) {
  const std::string page = ContentsPage();
  for (auto _ : state) {
    qb::LeanChapterListCut cut = qb::CutDuowanChaptersUtf8(page);
    benchmark::DoNotOptimize(cut.entries.size());
  }
}
BENCHMARK(BM_DuowanContents_CutUtf8)->Unit(benchmark::kMillisecond);

// The least any harvest of that page does: make and free the 20,000 titles and
// addresses of the result, copied from texts that are already cut.
void BM_DuowanContents_ListOnly(benchmark::State& state) {
  std::vector<std::string> titles, addresses;
  for (int i = 1; i <= kChapters; ++i) {
    titles.push_back(qb::Gbk("第" + std::to_string(i) + "章 山河旧梦"));
    addresses.push_back("/book/1/" + std::to_string(i) + ".html");
  }
  for (auto _ : state) {
    qb::ListPair list;
    list.names.reserve(titles.size());
    list.addresses.reserve(addresses.size());
    for (size_t i = 0; i < titles.size(); ++i) {
      list.names.emplace_back(std::string_view(titles[i]));
      list.addresses.emplace_back(std::string_view(addresses[i]));
    }
    benchmark::DoNotOptimize(list.names.data());
  }
}
BENCHMARK(BM_DuowanContents_ListOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
