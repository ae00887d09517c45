// A rule site's own pace (site.pace) on a loopback server: the time between
// two of its requests is at least the larger of its gapMs and fetch.gap-ms,
// for the contents over pages (one client) and for an export's chapters
// (fetch.concurrency clients); and perHost caps the requests in flight.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/appearance.h"
#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/booklist.h"
#include "harvest/chapters.h"
#include "export/export_book.h"
#include "net/client_context.h"
#include "net/http_client.h"
#include "rules/rule.h"
#include "rules/rule_sites.h"

namespace qb {
namespace {

// The gaps are taken where the server reads each request, a few milliseconds
// after the client sent it when the machine is busy: a lower bound with slack.
constexpr long long kSlackMs = 20;

using Clock = std::chrono::steady_clock;

// Serves a contents of two pages and chapter pages, noting when each request
// came and how many were in flight at most; a chapter answers after `holdMs`.
class PaceServer {
 public:
  explicit PaceServer(int holdMs = 0) {
    server_.Get(R"(/list/(\d)\.html)", [this](const httplib::Request& req, httplib::Response& res) {
      Note();
      Done();
      const std::string next = req.matches[1] == "1" ? "<a class=next href=\"/list/2.html\">下一页</a>" : "";
      const std::string n = req.matches[1];
      res.set_content("<html><body><ul class=chapters><li><a href=\"/c/" + n + ".html\">第" + n + "章</a></li></ul>" +
                          next + "</body></html>",
                      "text/html; charset=utf-8");
    });
    server_.Get(R"(/c/(\d+)\.html)", [this, holdMs](const httplib::Request&, httplib::Response& res) {
      Note();
      std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
      Done();
      res.set_content("<html><body><h1>第一章</h1><div id=text><p>山河旧梦。</p></div></body></html>",
                      "text/html; charset=utf-8");
    });
    // A book list of six pages by a page template, each giving the count;
    // a page answers after `holdMs`, as a chapter does.
    server_.Get(R"(/books/(\d)_(\d)\.html)", [this, holdMs](const httplib::Request& req, httplib::Response& res) {
      Note();
      std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
      Done();
      const std::string n = req.matches[2];
      res.set_content("<html><body><table><tr class=row><td><a href=\"/b/" + n + "a/\">书" + n +
                          "甲</a></td></tr><tr class=row><td><a href=\"/b/" + n + "b/\">书" + n +
                          "乙</a></td></tr></table><span id=count>" + n + "/6</span></body></html>",
                      "text/html; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~PaceServer() {
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<Clock::time_point> times() {
    std::lock_guard lock(mutex_);
    return times_;
  }
  int maxInFlight() {
    std::lock_guard lock(mutex_);
    return maxInFlight_;
  }

 private:
  void Note() {
    std::lock_guard lock(mutex_);
    times_.push_back(Clock::now());
    maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
  }
  void Done() {
    std::lock_guard lock(mutex_);
    --inFlight_;
  }
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<Clock::time_point> times_;
  int inFlight_ = 0, maxInFlight_ = 0;
};

// A rule site named `name` on the server with the pace given.
const Site& AddSite(const PaceServer& server, const std::string& name, int gapMs, int perHost) {
  const std::string text = R"({"format": 1, "site": {"name": ")" + name + R"(", "base": ")" + server.Url("") +
                           R"(", "charset": "utf-8", "pace": {"gapMs": )" + std::to_string(gapMs) +
                           R"(, "perHost": )" + std::to_string(perHost) + R"(}},
    "books": {"list": "tr.row", "name": "td a", "address": "td a", "pageTemplate": "{1}_{page}.html",
              "pageFrom": "^(.*)_1\\.html$", "lastPage": "#count"},
    "contents": {"list": "ul.chapters > li", "name": "a", "address": "a", "nextPage": "a.next"},
    "chapter": {"title": "h1", "content": "div#text"}})";
  auto loaded = rules::ParseRuleFile(text, name + ".json");
  EXPECT_EQ(loaded.rules.size(), 1u);
  const auto& state = rules::AddRuleSite(std::move(loaded.rules.at(0)), name + ".json");
  EXPECT_TRUE(state.ready()) << state.state;
  return *SiteByCode(state.code);
}

std::string Home() {
  const auto dir = std::filesystem::temp_directory_path() / "quillbay-rule-pace-test";
  std::filesystem::create_directories(dir);
  return dir.string() + "\\";
}

long ShortestGapMs(const std::vector<Clock::time_point>& times) {
  long shortest = 1L << 30;
  for (size_t i = 1; i < times.size(); ++i)
    shortest = std::min<long>(
        shortest, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]).count()));
  return shortest;
}

struct PaceCase {
  const char* name;
  int ruleGapMs;
  int fetchGapMs;
  long leastGapMs;  // the larger of the two
};

class RuleSitePaceTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(RuleSitePaceTest, ContentsPagesKeepTheLargerGap) {
  const PaceCase& c = GetParam();
  PaceServer server;
  const Site& site = AddSite(server, std::string("contents-") + c.name, c.ruleGapMs, 2);
  Settings settings = DefaultSettings();
  settings.fetchGapMs = std::to_string(c.fetchGapMs);
  HttpClient client(WithFetchLimits(HttpOptions::ChapterList(), settings));
  ClientHarvestContext ctx(client, &site, settings, Home());
  ListPair chapters;
  HarvestChapterList(ctx, site, server.Url("/list/1.html"), Gbk("书"), chapters);
  ASSERT_EQ(chapters.names.size(), 2u);
  const auto times = server.times();
  ASSERT_EQ(times.size(), 2u);
  EXPECT_GE(ShortestGapMs(times), c.leastGapMs - kSlackMs);
}

TEST_P(RuleSitePaceTest, ExportChaptersKeepTheLargerGap) {
  const PaceCase& c = GetParam();
  PaceServer server;
  const Site& site = AddSite(server, std::string("export-") + c.name, c.ruleGapMs, 2);
  Settings settings = DefaultSettings();
  settings.fetchGapMs = std::to_string(c.fetchGapMs);
  settings.cacheChapters = "off";
  settings.chapterMinChars = "0";  // the chapters here are one line
  settings.fetchConcurrency = "4";
  HttpClient client(WithFetchLimits(HttpOptions::Shared(), settings));
  ClientHarvestContext ctx(client, &site, settings, Home());
  ExportRequest request;
  for (int i = 1; i <= 3; ++i) {
    request.chapters.names.push_back(Gbk("第") + std::to_string(i) + Gbk("章"));
    request.chapters.addresses.push_back(server.Url("/c/" + std::to_string(i) + ".html"));
  }
  request.bookAddress = server.Url("/list/1.html");
  request.bookName = Gbk("书") + c.name;
  request.appearance = DefaultAppearance(settings);
  const ExportResult result = ExportBook(ctx, site, request);
  ASSERT_EQ(result.end, ExportEnd::Finished);
  EXPECT_EQ(result.failedPages, 0);
  const auto times = server.times();
  ASSERT_EQ(times.size(), 3u);
  EXPECT_GE(ShortestGapMs(times), c.leastGapMs - kSlackMs);
}

INSTANTIATE_TEST_SUITE_P(Gaps, RuleSitePaceTest,
                         ::testing::Values(PaceCase{"rule", 300, 0, 300}, PaceCase{"setting", 100, 350, 350},
                                           PaceCase{"both", 250, 100, 250}),
                         [](const auto& info) { return std::string(info.param.name); });

// A book list whose pages are known ahead (a page template and a page count)
// is fetched several pages at once under fetch.concurrency, kept to the
// rule's perHost and gap, and taken in page order all the same.
struct ListPaceCase {
  const char* name;
  int ruleGapMs;
  int perHost;
  int concurrency;
  int maxInFlight;  // the most requests in flight the server may see
  bool atOnce;      // more than one was
};
void PrintTo(const ListPaceCase& c, std::ostream* os) { *os << c.name; }

class RuleBookListPaceTest : public ::testing::TestWithParam<ListPaceCase> {};

TEST_P(RuleBookListPaceTest, PagesAtOnceKeepThePaceAndTheOrder) {
  const ListPaceCase& c = GetParam();
  PaceServer server(/*holdMs=*/60);
  const Site& site = AddSite(server, std::string("books-") + c.name, c.ruleGapMs, c.perHost);
  Settings settings = DefaultSettings();
  settings.fetchConcurrency = std::to_string(c.concurrency);
  HttpClient client(WithFetchLimits(HttpOptions::Shared(), settings));
  ClientHarvestContext ctx(client, &site, settings, Home());
  ListPair books, categories{{"cat"}, {"addr"}};
  const BookListResult result = UpdateBookList(ctx, site, "cat", server.Url("/books/7_1.html"), books, categories);
  ASSERT_EQ(result.end, BookListEnd::Saved);
  std::string lines;
  for (const std::string& name : books.names) lines += GbkToUtf8(name) + " ";
  EXPECT_EQ(lines,
            "《书1甲》 《书1乙》 《书2甲》 《书2乙》 《书3甲》 《书3乙》 《书4甲》 《书4乙》 《书5甲》 《书5乙》 《书6甲》 "
            "《书6乙》 ");
  EXPECT_EQ(server.times().size(), 6u);
  EXPECT_LE(server.maxInFlight(), c.maxInFlight);
  EXPECT_EQ(server.maxInFlight() > 1, c.atOnce);
  if (c.ruleGapMs > 0) EXPECT_GE(ShortestGapMs(server.times()), c.ruleGapMs - kSlackMs);
}

INSTANTIATE_TEST_SUITE_P(Lists, RuleBookListPaceTest,
                         ::testing::Values(ListPaceCase{"OneAtATime", 0, 2, 1, 1, false},
                                           ListPaceCase{"TwoByPerHost", 0, 2, 4, 2, true},
                                           ListPaceCase{"OneByPerHost", 0, 1, 4, 1, false},
                                           ListPaceCase{"GapHolds", 150, 2, 4, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// perHost 1 under fetch.concurrency 4: the export's chapters go one at a time.
TEST(RuleSitePerHost, CapsTheRequestsInFlight) {
  PaceServer server(/*holdMs=*/60);
  const Site& site = AddSite(server, "perhost", 0, 1);
  Settings settings = DefaultSettings();
  settings.cacheChapters = "off";
  settings.chapterMinChars = "0";  // the chapters here are one line
  settings.fetchConcurrency = "4";
  HttpClient client(WithFetchLimits(HttpOptions::Shared(), settings));
  ClientHarvestContext ctx(client, &site, settings, Home());
  ExportRequest request;
  for (int i = 1; i <= 6; ++i) {
    request.chapters.names.push_back(Gbk("第") + std::to_string(i) + Gbk("章"));
    request.chapters.addresses.push_back(server.Url("/c/" + std::to_string(i) + ".html"));
  }
  request.bookAddress = server.Url("/list/1.html");
  request.bookName = Gbk("书perhost");
  request.appearance = DefaultAppearance(settings);
  const ExportResult result = ExportBook(ctx, site, request);
  ASSERT_EQ(result.end, ExportEnd::Finished);
  EXPECT_EQ(result.failedPages, 0);
  EXPECT_EQ(server.times().size(), 6u);
  EXPECT_EQ(server.maxInFlight(), 1);
}

}  // namespace
}  // namespace qb
