// A rule site's contents over pages through the real client on a loopback
// server: the entries of each page (made while the next page is awaited)
// joined in order, volume headings and a chapter met again left out, a
// newest-first list turned round, a page that fails keeping the pages
// before it, and the requests exactly one after another in page order.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/gbk.h"
#include "base/settings.h"
#include "base/sites.h"
#include "harvest/chapters.h"
#include "net/client_context.h"
#include "net/http_client.h"
#include "rules/rule.h"
#include "rules/rule_sites.h"

namespace qb {
namespace {

// Serves /list/N.html from `pages` (N from 1), logging each request's path.
class ContentsServer {
 public:
  explicit ContentsServer(std::map<int, std::string> pages) : pages_(std::move(pages)) {
    server_.Get(R"(/list/(\d+)\.html)", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        log_.push_back(req.path);
      }
      const auto found = pages_.find(std::stoi(req.matches[1]));
      if (found == pages_.end()) return void(res.status = 404);
      res.set_content(found->second, "text/html; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ContentsServer() {
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  std::map<int, std::string> pages_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> log_;
};

// A contents page: `rows` of "v:NAME" (a volume heading) or "N" (chapter N,
// at /c/N.html, named 第N章), and a link to page `next` (0: none).
std::string Page(const std::vector<std::string>& rows, int next) {
  std::string page = "<!DOCTYPE html><html><head><title>目录</title></head><body><dl id=list>";
  for (const std::string& row : rows)
    page += row.starts_with("v:") ? "<dt>" + row.substr(2) + "</dt>"
                                  : "<dd><a href=\"/c/" + row + ".html\">第" + row + "章</a></dd>";
  page += "</dl>";
  if (next > 0) page += "<div class=pager><a class=next href=\"/list/" + std::to_string(next) + ".html\">下一页</a></div>";
  return page + "</body></html>";
}

struct WalkCase {
  const char* name;
  bool newestFirst;
  std::map<int, std::vector<std::string>> rows;  // page -> rows; a page without rows is not served
  std::map<int, int> next;                       // page -> the page its link leads to
  std::vector<int> chapters;                     // the chapters the list ends with, in order
  std::vector<std::string> requests;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class RuleContentsWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(RuleContentsWalk, JoinsThePagesAsTheCutterGivesThem) {
  const WalkCase& c = GetParam();
  std::map<int, std::string> pages;
  for (const auto& [n, rows] : c.rows) pages[n] = Page(rows, c.next.count(n) ? c.next.at(n) : 0);
  ContentsServer server(pages);
  const std::string name = std::string("walk-") + c.name;
  const std::string text = R"({"format": 1, "site": {"name": ")" + name + R"(", "base": ")" + server.Url("") +
                           R"(", "charset": "utf-8"},
    "contents": {"list": "#list dd, #list dt", "volume": "dt", "name": "a", "address": "a", "nextPage": "a.next",
                 "newestFirst": )" + (c.newestFirst ? "true" : "false") + R"(},
    "chapter": {"title": "h1", "content": "div#text"}})";
  auto loaded = rules::ParseRuleFile(text, name + ".json");
  ASSERT_EQ(loaded.rules.size(), 1u);
  const auto& state = rules::AddRuleSite(std::move(loaded.rules.at(0)), name + ".json");
  ASSERT_TRUE(state.ready()) << state.state;
  const Site& site = *SiteByCode(state.code);

  const Settings settings = DefaultSettings();
  HttpClient client(WithFetchLimits(HttpOptions::ChapterList(), settings));
  const auto home = std::filesystem::temp_directory_path() / "quillbay-rule-contents-walk-test";
  std::filesystem::create_directories(home);
  ClientHarvestContext ctx(client, &site, settings, home.string() + "\\");
  ListPair chapters;
  ContentsOutcome outcome;
  EXPECT_EQ(HarvestChapterList(ctx, site, server.Url("/list/1.html"), Gbk("书"), chapters, outcome),
            ChapterListEnd::Finished);
  std::vector<std::string> names, addresses;
  for (int n : c.chapters) {
    names.push_back(Gbk("第" + std::to_string(n) + "章"));
    addresses.push_back(server.Url("/c/" + std::to_string(n) + ".html"));
  }
  EXPECT_EQ(chapters.names, names);
  EXPECT_EQ(chapters.addresses, addresses);
  EXPECT_EQ(server.log(), c.requests);
  EXPECT_EQ(ctx.barMax, static_cast<int>(c.chapters.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuleContentsWalk,
    ::testing::Values(
        WalkCase{"ThreePagesWithVolumesAndARepeat",
                 false,
                 {{1, {"v:上卷", "1", "2"}}, {2, {"2", "v:下卷", "3"}}, {3, {"4", "1"}}},
                 {{1, 2}, {2, 3}},
                 {1, 2, 3, 4},
                 {"/list/1.html", "/list/2.html", "/list/3.html"}},
        WalkCase{"NewestFirstIsTurnedRoundOverThePages",
                 true,
                 {{1, {"v:下卷", "4", "3", "3"}}, {2, {"v:上卷", "2", "1"}}},
                 {{1, 2}},
                 {1, 2, 3, 4},
                 {"/list/1.html", "/list/2.html"}},
        WalkCase{"APageThatFailsKeepsThePagesBefore",
                 false,
                 {{1, {"1", "2"}}, {2, {"3"}}},
                 {{1, 2}, {2, 3}},
                 {1, 2, 3},
                 {"/list/1.html", "/list/2.html", "/list/3.html"}},
        WalkCase{"ALinkBackToAPageMetEnds",
                 false,
                 {{1, {"1"}}, {2, {"2"}}},
                 {{1, 2}, {2, 1}},
                 {1, 2},
                 {"/list/1.html", "/list/2.html"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb
