// `quillbay-cli find`: every source searched at once on the sample sites (the
// 多玩 search and the rule sites' searches live, the stored book lists
// offline), one line per book and source, --json, and a source that fails or
// is slow holding nobody back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/settings.h"
#include "demo/demo_sites.h"
#include "support/run_cli.h"
#include "support/sample_home.h"
#include "support/scripted_server.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

std::vector<std::vector<std::string>> Rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    rows.push_back(fields);
  }
  return rows;
}

class CliFindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteSampleSettings(home.path(), sites, proxy, "fetch.retries=0\n");
    // The sample rule sites, their base on the scripted server too.
    ASSERT_EQ(sites.WriteRuleFiles(home.path() / "sites"), "");
    for (const char* file : {"moxiang.json", "tingyu.json"}) {
      const fs::path path = home.path() / "sites" / file;
      std::ifstream in(path);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      in.close();
      for (size_t at; (at = text.find(sites.Url(""))) != std::string::npos;)
        text.replace(at, sites.Url("").size(), proxy.Url(""));
      std::ofstream(path) << text;
    }
  }
  test::CliRun Run(const std::vector<std::string>& args) { return test::RunCli(scratch.path(), home.path(), args); }
  DemoSites sites;
  test::ScriptedServer proxy{sites.Url("")};
  test::TempDir home, scratch;
};

TEST_F(CliFindTest, MergesTheSourcesIntoOneRowPerBook) {
  // The 多玩 list on disk: its books are found offline too, and merge with the live search's rows.
  ASSERT_EQ(Run({"categories", "1"}).exitCode, 0);
  ASSERT_EQ(Run({"books", "1", "所有分类"}).exitCode, 0);
  const test::CliRun found = Run({"find", "青灯归途"});
  ASSERT_EQ(found.exitCode, 0) << found.err;
  const auto rows = Rows(found.out);
  ASSERT_GE(rows.size(), 2u) << found.out;
  EXPECT_EQ(rows[0][0], "青灯归途");
  EXPECT_EQ(rows[0][2], "多玩");
  EXPECT_EQ(rows[0][3], "book/1001/");
  EXPECT_EQ(rows[1][0], "青灯归途");
  EXPECT_EQ(rows[1][1], "秦星野");  // the stored line names the author; the row takes it
  EXPECT_EQ(rows[1][2], "多玩（目录）");
  EXPECT_NE(found.err.find("多玩: 1 本"), std::string::npos) << found.err;
  EXPECT_NE(found.err.find("墨香书院（目录）: 0 本"), std::string::npos) << found.err;

  const test::CliRun json = Run({"find", "青灯", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const nlohmann::json books = nlohmann::json::parse(json.out);
  ASSERT_TRUE(books.is_array());
  ASSERT_FALSE(books.empty());
  bool merged = false;
  for (const auto& book : books) {
    EXPECT_TRUE(book.contains("name") && book.contains("author") && book["sources"].is_array());
    for (const auto& s : book["sources"]) EXPECT_TRUE(s.contains("site") && s.contains("address") && s.contains("latest"));
    if (book["name"] == "青灯归途") merged = book["sources"].size() == 2;
  }
  EXPECT_TRUE(merged) << json.out;
}

// A rule site's search gives each book's latest chapter; every source's row carries it.
TEST_F(CliFindTest, EachLiveSourceGivesItsLatestChapter) {
  const test::CliRun found = Run({"find", "那年雪岭如故"});
  ASSERT_EQ(found.exitCode, 0) << found.err;
  const auto rows = Rows(found.out);
  ASSERT_EQ(rows.size(), 2u) << found.out;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 5u) << found.out;
    EXPECT_EQ(row[4], "第一百七十一章 桂花") << row[2];
  }
}

TEST_F(CliFindTest, AFailingOrSlowSourceHoldsNobodyBack) {
  // The rule sites search live as well; 墨香书院 answers 500, 听雨文库 after a while.
  proxy.SetScript([](const std::string& target, int) {
    test::ScriptedReply reply;
    reply.forward = true;
    if (target.rfind("/moxiang/search", 0) == 0) {
      reply.forward = false;
      reply.status = 500;
      reply.body = "down";
    }
    if (target.rfind("/tingyu/api/search", 0) == 0) reply.delayMs = 700;
    return reply;
  });
  const auto start = std::chrono::steady_clock::now();
  const test::CliRun found = Run({"find", "青灯"});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(found.exitCode, 0) << found.err;
  EXPECT_NE(found.err.find("墨香书院: failed"), std::string::npos) << found.err;
  EXPECT_NE(found.err.find("多玩: 9 本"), std::string::npos) << found.err;
  EXPECT_NE(found.out.find("\t听雨文库\t"), std::string::npos) << found.out;
  EXPECT_NE(found.out.find("\t多玩\t"), std::string::npos) << found.out;
  // The slow source runs beside the others, not after them.
  EXPECT_LT(took, std::chrono::seconds(10));

  const test::CliRun nothing = Run({"find", "不存在的书名"});
  EXPECT_EQ(nothing.exitCode, 0);
  EXPECT_NE(nothing.err.find("没找到"), std::string::npos) << nothing.err;
  EXPECT_EQ(Run({"find"}).exitCode, 1);
}

}  // namespace
}  // namespace qb
