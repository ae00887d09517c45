// A rule site's chapter page of 100 KB: parse + select + clean by the rule
// engine (CutChapter: charset, the one-pass scan of the page that stands in
// for libxml2's parse where the selectors allow, the title, content and
// next-page selectors, dropped elements, a replacement, a removed phrase,
// paragraphs, GB18030 output) against
// libxml2's bare HTML parse of the same page, in turn, paired rounds; `ratio`
// is the median of the rounds' ratios. Argument 0: a UTF-8 page; 1: the same
// page in GBK (the bare parse then decodes GBK too).
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "rules/charset.h"
#include "rules/cut.h"
#include "rules/rule.h"

namespace {

// A chapter page as the sites send them: a head with scripts and styles, a
// navigation bar, about 90 KB of text in paragraphs indented with &nbsp;
// and ended by <br>, ads among them, and links after it.
std::string ChapterPage(bool gbk) {
  std::string page = "<!DOCTYPE html><html><head><meta charset=\"" + std::string(gbk ? "gbk" : "utf-8") +
                     "\"><title>第一千二百章 风起</title><script>var a=1;</script><style>body{margin:0}</style></head><body>"
                     "<div class=nav><a href=/>首页</a> &gt; <a href=/book/1/>斗破长空</a></div>"
                     "<div class=bookname><h1>第一千二百章 风起</h1></div><div id=content>";
  const std::string sentence = "少年背起行囊，走下石阶，山下是一条大河，河水东流，他回头望了一眼，";
  int n = 0;
  // The GBK page is as long in GBK bytes as the UTF-8 one in UTF-8 bytes.
  const auto size = [&] { return gbk ? qb::rules::Utf8ToGb18030(page).size() : page.size(); };
  while (size() < 95 * 1024) {
    page += "&nbsp;&nbsp;&nbsp;&nbsp;" + sentence + sentence + "第" + std::to_string(++n) + "段。<br /><br />";
    if (n % 25 == 0) page += "<div class=ad>松风文库，最快更新！</div><script>ad(" + std::to_string(n) + ");</script>";
    if (n % 40 == 0) page += "&nbsp;&nbsp;&nbsp;&nbsp;本章未完，请收藏本站 www.pinewind.test<br />";
  }
  page += "</div><div class=bottem><a href=1199.html>上一章</a><a href=/book/1/>目录</a><a href=1201.html>下一章</a></div>"
          "<script>tail();</script></body></html>";
  std::string out = gbk ? qb::rules::Utf8ToGb18030(page) : page;
  while (out.size() < 100 * 1024) out += ' ';
  return out;
}

const qb::rules::Rule& ChapterRule(bool gbk) {
  static const auto make = [](bool g) {
    const std::string text = std::string(R"({"site": {"name": "bench", "base": "https://bench.test", "charset": ")") +
                             (g ? "gbk" : "utf-8") + R"json("},
      "contents": {"list": "#list dd", "name": "a", "address": "a"},
      "chapter": {"title": "div.bookname h1", "content": "#content", "nextPage": "div.bottem a:last-child"},
      "clean": {"content": {"replace": [{"regex": "[a-z]+\\.pinewind\\.test", "with": ""}],
                            "remove": ["本章未完，请收藏本站"], "drop": ["script", "div.ad"]}}})json";
    auto r = qb::rules::ParseRuleFile(text, "bench.json");
    return r.rules.at(0);
  };
  static const qb::rules::Rule utf8 = make(false), gb = make(true);
  return gbk ? gb : utf8;
}

void BM_RuleChapter_vs_BareParse(benchmark::State& state) {
  const bool gbk = state.range(0) == 1;
  const std::string page = ChapterPage(gbk);
  const qb::rules::Rule& rule = ChapterRule(gbk);
  const std::string address = "https://bench.test/book/1/1200.html";
  using Clock = std::chrono::steady_clock;
  constexpr int kReps = 10;
  size_t paragraphs = 0;
  const auto ours = [&] {
    const auto start = Clock::now();
    for (int k = 0; k < kReps; ++k) {
      const auto cut = qb::rules::CutChapter(rule, {page, address, "text/html"}, address);
      if (!cut.ok()) state.SkipWithError(cut.error.c_str());
      paragraphs = cut.value.paragraphs.size();
      benchmark::DoNotOptimize(cut.value.paragraphs.data());
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kReps;
  };
  const auto bare = [&] {
    const auto start = Clock::now();
    for (int k = 0; k < kReps; ++k) {
      htmlDocPtr doc = htmlReadMemory(page.data(), static_cast<int>(page.size()), address.c_str(), gbk ? "GBK" : "UTF-8",
                                      HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                          HTML_PARSE_COMPACT);
      benchmark::DoNotOptimize(doc);
      xmlFreeDoc(doc);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kReps;
  };
  std::vector<double> ratios, oursUs, bareUs;
  int round = 0;
  for (auto _ : state) {
    double a = 0, b = 0;
    if (round++ % 2 == 0) {
      a = ours();
      b = bare();
    } else {
      b = bare();
      a = ours();
    }
    oursUs.push_back(a);
    bareUs.push_back(b);
    ratios.push_back(a / b);
    state.SetIterationTime(a / 1e6);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  state.counters["ratio"] = median(ratios);
  state.counters["rule_us"] = median(oursUs);
  state.counters["parse_us"] = median(bareUs);
  state.counters["paragraphs"] = static_cast<double>(paragraphs);
  state.counters["page_KB"] = static_cast<double>(page.size()) / 1024;
}
BENCHMARK(BM_RuleChapter_vs_BareParse)->Arg(0)->Arg(1)->Iterations(61)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
