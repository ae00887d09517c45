// A rule file's site through quillbay-cli, end to end on a loopback server:
// `sites` with a good and a broken file, then categories → books (over two
// pages) → chapters (a contents over two pages) → page (a chapter split over
// two pages), and a name with a character GBK lacks.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "base/gbk.h"
#include "base/sites.h"
#include "support/loopback_server.h"
#include "support/run_cli.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::CliRun;
using test::LoopbackServer;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

class RuleSiteCliTest : public ::testing::Test {
 protected:
  // The rule of fixtures/rulesite/ under `name`, pointed at the server.
  void WriteRule(const std::string& file, const std::string& name) {
    std::string rule = ReadText(fs::path(QB_RULESITE_FIXTURES) / "rule.json.in");
    Replace(rule, "NAME", name);
    Replace(rule, "BASE", server.Url(""));
    fs::create_directories(home.path() / "sites");
    std::ofstream(home.path() / "sites" / file, std::ios::binary) << rule;
  }
  CliRun Run(const std::vector<std::string>& args) { return test::RunCli(scratch.path(), home.path(), args); }

  test::TempDir home, scratch;
  LoopbackServer server{{{"/pw", "rulesite/pw"}}};
};

TEST_F(RuleSiteCliTest, SitesListsTheBuiltInOnesThenEachRuleFileWithItsState) {
  WriteRule("a_good.json", "松风文库");
  std::ofstream(home.path() / "sites" / "b_broken.json") << R"({"format": 1, "site": {"name": "坏", "base": "file:///etc"}})";
  WriteRule("c_clash.json", "多玩");
  const CliRun run = Run({"sites"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::istringstream lines(run.out);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  // The compiled sites first, as the registry has them, then the three files.
  const size_t n = Sites().size();
  ASSERT_EQ(got.size(), n + 3) << run.out;
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(got[i], GbkToUtf8(Sites()[i].name) + "\tbuilt in\tready");
  EXPECT_EQ(got[0], "多玩\tbuilt in\tready");
  const std::string dir = (home.path() / "sites").string();
  EXPECT_EQ(got[n], "松风文库\t" + dir + "/a_good.json\tready");
  EXPECT_NE(got[n + 1].find(dir + "/b_broken.json\t" + dir + "/b_broken.json: site.base: "), std::string::npos)
      << got[n + 1];
  EXPECT_NE(got[n + 2].find("多玩\" is the name of"), std::string::npos) << got[n + 2];
}

// A file switched off in the window (set/rule_sites_off.txt) is listed as such
// and its site is taken by no command.
TEST_F(RuleSiteCliTest, ASwitchedOffFileIsListedAndItsSiteRefused) {
  WriteRule("pine.json", "松风文库");
  fs::create_directories(home.path() / "set");
  std::ofstream(home.path() / "set" / "rule_sites_off.txt") << "pine.json\n";
  const CliRun sites = Run({"sites"});
  ASSERT_EQ(sites.exitCode, 0) << sites.err;
  EXPECT_NE(sites.out.find("/pine.json\tdisabled"), std::string::npos) << sites.out;
  const CliRun categories = Run({"categories", "松风文库"});
  EXPECT_EQ(categories.exitCode, 1) << categories.out;
}

// A rule with charset "auto" takes the answer's Content-Type first: a Big5
// page with no meta, which a guess from its few bytes reads wrongly.
TEST_F(RuleSiteCliTest, CharsetAutoTakesTheContentTypeOfTheAnswer) {
  // 玄幻 and 武俠 in Big5.
  const std::string page = "<html><body><div class=\"sort\"><ul><li><a href=\"/a.html\">\xA5\xC8\xA4\xDB</a></li>"
                           "<li><a href=\"/b.html\">\xAA\x5A\xAB\x4C</a></li></ul></div></body></html>";
  httplib::Server big5;
  big5.Get("/sort.html", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html; charset=big5");
  });
  const int port = big5.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { big5.listen_after_bind(); });
  while (!big5.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  fs::create_directories(home.path() / "sites");
  std::ofstream(home.path() / "sites" / "big5.json", std::ios::binary)
      << R"({"format": 1, "site": {"name": "繁站", "base": "http://127.0.0.1:)" << port
      << R"(", "charset": "auto"}, "categories": {"page": "/sort.html", "list": "div.sort li", "name": "a", "address": "a"},
 "contents": {"list": "li", "name": "a", "address": "a"}, "chapter": {"content": "body"}})";
  const CliRun run = Run({"categories", "繁站"});
  big5.stop();
  serving.join();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(run.out, "玄幻\t" + base + "/a.html\n武俠\t" + base + "/b.html\n");
}

TEST_F(RuleSiteCliTest, CategoriesBooksChaptersAndAPageOfARuleSite) {
  WriteRule("pine.json", "松风文库");
  CliRun run = Run({"categories", "松风文库"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "玄幻\t" + server.Url("/pw/list/1_1.html") + "\n言情\t" + server.Url("/pw/list/2_1.html") + "\n");

  run = Run({"books", "松风文库", "玄幻"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Both pages; the second page's link back to the first ends the walk.
  EXPECT_EQ(run.out, "《松风夜雨》林间客\t" + server.Url("/pw/book/7/index.html") + "\n《山月》石上人\t" +
                         server.Url("/pw/book/8/index.html") + "\n");

  const std::string book = server.Url("/pw/book/7/index.html");
  run = Run({"chapters", "松风文库", book, "松风夜雨"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "第一章 夜雨\t" + server.Url("/pw/book/7/1.html") + "\n第二章 松风\t" +
                         server.Url("/pw/book/7/2.html") + "\n第三章 天明\t" + server.Url("/pw/book/7/3.html") + "\n");

  run = Run({"page", "松风文库", book, "松风夜雨", "0"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Both halves of the chapter, the ad dropped; the link to the next chapter is not followed.
  EXPECT_NE(run.out.find("雨下了一夜。"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("窗外松风。"), std::string::npos);
  EXPECT_NE(run.out.find("天快亮了。"), std::string::npos);
  EXPECT_EQ(run.out.find("广告"), std::string::npos);
  EXPECT_EQ(run.out.find("风过松林"), std::string::npos);
}

// A rule that sends headers of its own: its contents go through the same
// watch of the contents page as every site's, which passes the request on
// whole (with its headers) instead of refusing it as no plain GET.
TEST_F(RuleSiteCliTest, ARuleWithHeadersListsItsChapters) {
  WriteRule("pine.json", "松风文库");
  std::string rule = ReadText(home.path() / "sites" / "pine.json");
  Replace(rule, R"("charset": "utf-8"})", R"("charset": "utf-8", "headers": {"User-Agent": "pine-reader/1"}})");
  std::ofstream(home.path() / "sites" / "pine.json", std::ios::binary | std::ios::trunc) << rule;
  const CliRun run = Run({"chapters", "松风文库", server.Url("/pw/book/7/index.html"), "松风夜雨"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "第一章 夜雨\t" + server.Url("/pw/book/7/1.html") + "\n第二章 松风\t" +
                         server.Url("/pw/book/7/2.html") + "\n第三章 天明\t" + server.Url("/pw/book/7/3.html") + "\n");
}

TEST_F(RuleSiteCliTest, ANameWithACharacterGbkLacksSurvivesTheCatalogueFiles) {
  const std::string name = "松风\xF0\xA0\x80\x80文库";  // U+20000
  WriteRule("pine.json", name);
  CliRun run = Run({"sites"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find(name + "\t"), std::string::npos) << run.out;
  run = Run({"categories", name});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("玄幻"), std::string::npos);
  // Again, from the files the first run wrote.
  run = Run({"categories", name});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("玄幻\t"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace qb
