// One search over the six sample sources (多玩, 墨香书院 and 听雨文库 live;
// the stored lists of 小说阅读网, 言情小说吧 and 飞库 offline) while 听雨文库
// answers only after 2 s: the time until the other five have answered
// against the slowest of those five searched alone, in turn, paired rounds.
// `ratio` is the median of the rounds' ratios (five beside the slow one /
// slowest alone).
#include <benchmark/benchmark.h>

#include "paired_rounds.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/catalogue_files.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "demo/demo_sites.h"
#include "net/find_everywhere.h"
#include "rules/rule_sites.h"
#include "support/scripted_server.h"

namespace {

using qb::bench::Median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Bench {
  qb::DemoSites sites;
  qb::test::ScriptedServer proxy{sites.Url("")};
  fs::path home;
  std::string appDir;
  qb::Settings settings = qb::DefaultSettings();

  Bench() {
    std::string t = (fs::temp_directory_path() / "quillbay-find-bench-XXXXXX").string();
    if (!::mkdtemp(t.data())) throw std::runtime_error("cannot make a folder for the benchmark");
    home = t;
    appDir = qb::GbkPathText(home) + "\\";
    sites.Apply(settings);
    proxy.Redirect(settings);
    settings.fetchRetries = "0";
    // The rule sites through the scripted server, and 听雨文库's search slow.
    if (!sites.WriteRuleFiles(home / "sites").empty()) throw std::runtime_error("cannot write the rule files");
    for (const char* file : {"moxiang.json", "tingyu.json"}) {
      std::ifstream in(home / "sites" / file);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (size_t at; (at = text.find(sites.Url(""))) != std::string::npos;)
        text.replace(at, sites.Url("").size(), proxy.Url(""));
      std::ofstream(home / "sites" / file) << text;
    }
    qb::rules::LoadRuleSites(home / "sites");
    proxy.SetScript([](const std::string& target, int) {
      qb::test::ScriptedReply reply;
      reply.forward = true;
      if (target.rfind("/tingyu/api/search", 0) == 0) reply.delayMs = 2000;
      return reply;
    });
    // The stored lists of the three sites searched offline: 20,000 books each.
    for (int code : {2, 3, 4}) {
      const qb::Site& site = *qb::SiteByCode(code);
      qb::EnsureFolder(qb::SiteFolder(appDir, site));
      qb::ListPair books;
      for (int i = 0; i < 20000; ++i) {
        books.names.push_back(qb::Gbk("《" + std::string(i % 50 == 0 ? "青灯" : "长街") + std::to_string(i) +
                                      "》 作者：某" + std::to_string(i % 97)));
        books.addresses.push_back(std::to_string(10000 + i));
      }
      if (!qb::SaveCategoryFiles(appDir, site, {{qb::Gbk("全部")}, {"1"}}) ||
          !qb::SaveBookFiles(appDir, site, qb::Gbk("全部"), books))
        throw std::runtime_error("cannot write the stored lists");
    }
  }
  ~Bench() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  const qb::Site& Named(const char* utf8) const {
    const qb::Site* site = qb::SiteByName(qb::Gbk(utf8));
    if (!site) throw std::runtime_error(std::string("no site ") + utf8);
    return *site;
  }
  // The five quick sources and the slow one, in the merge's order.
  void AddSources(qb::FindEverywhere& find, bool withSlow, int only = -1) {
    int n = 0;
    auto add = [&](bool live, const qb::Site& site) {
      if (only < 0 || only == n) live ? find.AddLiveSite(site) : find.AddStoredSite(site);
      ++n;
    };
    add(true, *qb::SiteByCode(1));
    add(true, Named("墨香书院"));
    add(false, *qb::SiteByCode(2));
    add(false, *qb::SiteByCode(3));
    add(false, *qb::SiteByCode(4));
    if (withSlow) find.AddLiveSite(Named("听雨文库"));
  }

  // Milliseconds until `count` sources answered.
  double Search(bool withSlow, int only, size_t count) {
    qb::FindEverywhere find(settings, appDir, "青灯");
    AddSources(find, withSlow, only);
    std::mutex m;
    std::condition_variable cv;
    size_t answered = 0;
    const auto start = Clock::now();
    double ms = 0;
    find.Start([&](int) {
      std::lock_guard<std::mutex> lock(m);
      if (++answered == count) ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      cv.notify_all();
    });
    {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return answered >= count; });
    }
    find.Cancel();  // the slow one is not waited for
    return ms;
  }
};

void BM_FindSixSources_OneSlow_vs_SlowestAlone(benchmark::State& state) {
  Bench bench;
  std::vector<double> ratios, besideMs, aloneMs;
  int round = 0;
  for (auto _ : state) {
    double beside = 0, alone = 0;
    auto doBeside = [&] { beside = bench.Search(true, -1, 5); };
    auto doAlone = [&] {
      alone = 0;
      for (int k = 0; k < 5; ++k) alone = std::max(alone, bench.Search(false, k, 1));
    };
    if (round++ % 2) {
      doBeside();
      doAlone();
    } else {
      doAlone();
      doBeside();
    }
    ratios.push_back(beside / alone);
    besideMs.push_back(beside);
    aloneMs.push_back(alone);
    state.SetIterationTime(beside / 1000.0);
  }
  state.counters["ratio"] = Median(ratios);
  state.counters["five_beside_slow_ms"] = Median(besideMs);
  state.counters["slowest_alone_ms"] = Median(aloneMs);
}
BENCHMARK(BM_FindSixSources_OneSlow_vs_SlowestAlone)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
