// `quillbay-cli --demo categories`, `books` and `chapters`: the built program
// against the bundled sample sites, each run in a program folder of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/textfile.h"
#include "support/run_cli.h"
#include "temp_dir.h"

namespace qb {
namespace {

using test::CliRun;

std::vector<std::vector<std::string>> Rows(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    rows.push_back(fields);
  }
  return rows;
}

// A free port of this test's own: the runs of one test find the addresses the
// earlier ones stored, whatever other tests run beside it.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

class CliDemoTest : public ::testing::Test {
 protected:
  CliRun Run(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--demo"};
    all.insert(all.end(), args.begin(), args.end());
    return test::RunCli(dir.path(), dir.path() / "home", all, {"QUILLBAY_DEMO_PORT=" + std::to_string(port)});
  }
  test::TempDir dir;
  int port = FreePort();
};

struct SiteCase {
  const char* name;
  const char* site;
  const char* folder;  // the site folder under the program folder
};

class CliDemoSiteTest : public CliDemoTest, public ::testing::WithParamInterface<SiteCase> {};

// Categories are harvested and written, then a category's books, then a
// book's chapters, each printed as TAB-separated lines.
TEST_P(CliDemoSiteTest, CategoriesBooksChapters) {
  const auto& c = GetParam();
  const CliRun categories = Run({"categories", c.site});
  ASSERT_EQ(categories.exitCode, 0) << categories.err;
  const auto cats = Rows(categories.out);
  ASSERT_GT(cats.size(), 1u);
  EXPECT_TRUE(ReadFileBytes(dir.path() / "home" / c.folder / "fenlei.ml"));

  const CliRun books = Run({"books", c.site, cats[1][0]});
  ASSERT_EQ(books.exitCode, 0) << books.err;
  const auto list = Rows(books.out);
  ASSERT_GT(list.size(), 0u);
  ASSERT_EQ(list[0].size(), 2u);
  EXPECT_EQ(books.err, "total: " + std::to_string(list.size()) + " 本\n");
  EXPECT_TRUE(ReadFileBytes(dir.path() / "home" / c.folder / (cats[1][0] + ".ml.list")));

  const CliRun chapters = Run({"chapters", c.site, list[0][1], "书"});
  ASSERT_EQ(chapters.exitCode, 0) << chapters.err;
  const auto entries = Rows(chapters.out);
  EXPECT_GT(entries.size(), 10u);
  EXPECT_FALSE(entries.back()[1].empty());
}

INSTANTIATE_TEST_SUITE_P(Sites, CliDemoSiteTest,
                         ::testing::Values(SiteCase{"Duowan", "1", "多玩"},
                                           SiteCase{"Yuedu", "小说阅读网", "小说阅读网"},
                                           SiteCase{"Feiku", "4", "飞库"}),
                         [](const auto& info) { return std::string(info.param.name); });

// 言情小说吧 has no category page: its whole list becomes blocks of 5000.
TEST_F(CliDemoTest, YanqingCategoriesAreBlocks) {
  const CliRun run = Run({"categories", "3"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "5000\t\n10000\t\n15000\t\n");
}

TEST_F(CliDemoTest, UnknownCategoryIsAnError) {
  ASSERT_EQ(Run({"categories", "2"}).exitCode, 0);
  const CliRun run = Run({"books", "2", "没有这个分类"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("no such category"), std::string::npos) << run.err;
}

// A book list that cannot be written is an error that names the file; the
// stored list stays as it was.
TEST_F(CliDemoTest, UnwritableBookListIsAnError) {
  ASSERT_EQ(Run({"categories", "2"}).exitCode, 0);
  const auto names = ReadFileBytes(dir.path() / "home" / "小说阅读网" / "fenlei.ml");
  ASSERT_TRUE(names);
  const std::string first = GbkToUtf8(names->substr(0, names->find("\r\n")));
  // The list's address file is a folder: it cannot be replaced, by root either.
  std::filesystem::create_directories(dir.path() / "home" / "小说阅读网" / (first + ".ml.list"));
  const CliRun run = Run({"books", "2", first});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(first + ".ml"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace qb
