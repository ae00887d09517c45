// `quillbay-cli chapters`, `page` and `export` when a book's contents page
// fails (an HTTP error, a transfer cut short, one byte that is no UTF-8, a
// page larger than fetch.max-mb, a page without chapters): each says so in
// one line on standard error with status 1, and an export changes no file of
// the book exported before. Then `page` on chapters that cannot be fetched,
// and the word filter on a chapter with a character cut in half. The built
// program runs against the sample sites through a scripted server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "demo/demo_sites.h"
#include "harvest/shapes/feiku_shape.h"
#include "net/http_client.h"
#include "support/link_check.h"
#include "support/run_cli.h"
#include "support/scripted_server.h"
#include "support/test_files.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::CliRun;
using test::ScriptedReply;
using test::ScriptedServer;

// The sample sites behind a scripted server, and a program folder whose
// settings name the server.
class CliSitesTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteSettings({}); }
  // The sample sites' settings, without retries (a page that fails here fails every time).
  void WriteSettings(std::map<std::string, std::string> extra) {
    extra.emplace("fetch.retries", "0");
    Settings s = DefaultSettings();
    sites.Apply(s);
    proxy.Redirect(s);
    fs::create_directories(home.path() / "set");
    std::ofstream ini(home.path() / "set" / "settings.ini");
    for (const auto& key : SettingKeys()) ini << key.key << "=" << GbkToUtf8(s.*key.field) << "\n";
    for (const auto& [key, value] : extra) ini << key << "=" << value << "\n";
  }
  CliRun Run(const std::vector<std::string>& args) { return test::RunCli(scratch.path(), home.path(), args); }
  // Every file below download/ and the export records, with their bytes.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const fs::path root : {home.path() / "download", home.path() / "cache"}) {
      if (!fs::exists(root)) continue;
      for (const std::string& file : test::FilesBelow(root))
        if (root.filename() == "download" || file.find("failed-exports") != std::string::npos)
          files[(root.filename() / file).string()] = test::ReadFile(root / file);
    }
    return files;
  }
  // The bytes the server sends for `target`.
  std::string Bytes(const std::string& target) const {
    HttpClient client(HttpOptions::Shared());
    std::string body;
    client.Get(proxy.Url(target), body);
    return body;
  }
  static int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

  DemoSites sites;
  ScriptedServer proxy{sites.Url("")};
  test::TempDir home, scratch;
};

enum class Fault { Status500, CutShort, TooLarge, NoChapters };

struct ContentsCase {
  const char* name;
  const char* site;
  const char* address;
  const char* prefix;  // the site's path on the sample server
  int first;           // the first exported entry
  bool utf8;           // the site sends UTF-8
  Fault fault;
};

void PrintTo(const ContentsCase& c, std::ostream* os) { *os << c.name; }

class CliContentsTest : public CliSitesTest, public ::testing::WithParamInterface<ContentsCase> {};

TEST_P(CliContentsTest, AFailedContentsPageIsAnErrorAndChangesNoFile) {
  const ContentsCase& c = GetParam();
  proxy.ClearLog();
  const CliRun listed = Run({"chapters", c.site, c.address, "书"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const std::vector<std::string> requests = proxy.TargetsUnder(c.prefix);
  ASSERT_FALSE(requests.empty());
  const std::string contents = requests.front();
  ASSERT_EQ(Run({"export", c.site, c.address, "书"}).exitCode, 0);
  ASSERT_EQ(Run({"export", c.site, c.address, "书", "--format", "txt"}).exitCode, 0);
  const auto before = Files();
  const std::string page = Bytes(contents);  // the page as the site sends it, to be spoiled
  ScriptedReply fault;
  switch (c.fault) {
    case Fault::Status500:
      fault.status = 500;
      fault.body = "server error";
      break;
    case Fault::CutShort:
      fault.body = page;
      fault.cutAfter = static_cast<int>(page.size() / 2);
      break;
    case Fault::TooLarge:
      WriteSettings({{"fetch.max-mb", "0.5"}});
      fault.body = page + std::string(1 << 20, ' ');
      break;
    case Fault::NoChapters:
      fault.body = std::string(200, ' ') + "<html><body>" + (c.utf8 ? "维护中" : Gbk("维护中")) + "</body></html>";
      break;
  }
  proxy.SetScript([&](const std::string& target, int) {
    ScriptedReply reply = fault;
    reply.forward = target != contents;
    return reply;
  });

  const CliRun chapters = Run({"chapters", c.site, c.address, "书"});
  const CliRun shown = Run({"page", c.site, c.address, "书", std::to_string(c.first)});
  const CliRun html = Run({"export", c.site, c.address, "书"});
  const CliRun txt = Run({"export", c.site, c.address, "书", "--format", "txt"});
  for (const CliRun* run : {&chapters, &shown, &html, &txt}) {
    EXPECT_EQ(run->exitCode, 1) << run->err;
    EXPECT_EQ(Lines(run->err), 1) << run->err;
    EXPECT_NE(run->err.find("contents"), std::string::npos) << run->err;
  }
  EXPECT_EQ(chapters.out, "");
  EXPECT_EQ(shown.out, "");
  EXPECT_EQ(Files(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CliContentsTest,
    ::testing::Values(ContentsCase{"DuowanStatus500", "1", "book/1001/", "/duowan/", 0, true, Fault::Status500},
                      ContentsCase{"DuowanCutShort", "1", "book/1001/", "/duowan/", 0, true, Fault::CutShort},
                      ContentsCase{"DuowanTooLarge", "1", "book/1001/", "/duowan/", 0, true, Fault::TooLarge},
                      ContentsCase{"DuowanNoChapters", "1", "book/1001/", "/duowan/", 0, true, Fault::NoChapters},
                      ContentsCase{"YueduStatus500", "2", "20001", "/yuedu/", 1, false, Fault::Status500},
                      ContentsCase{"YueduCutShort", "2", "20001", "/yuedu/", 1, false, Fault::CutShort},
                      ContentsCase{"YueduNoChapters", "2", "20001", "/yuedu/", 1, false, Fault::NoChapters},
                      ContentsCase{"YanqingStatus500", "3", "1001", "/yanqing/", 1, false, Fault::Status500},
                      ContentsCase{"YanqingTooLarge", "3", "1001", "/yanqing/", 1, false, Fault::TooLarge},
                      ContentsCase{"FeikuStatus500", "4", "xuanhuan/30003", "/feiku/", 0, false, Fault::Status500},
                      ContentsCase{"FeikuCutShort", "4", "xuanhuan/30003", "/feiku/", 0, false, Fault::CutShort},
                      ContentsCase{"FeikuNoChapters", "4", "xuanhuan/30003", "/feiku/", 0, false, Fault::NoChapters}),
    [](const auto& info) { return std::string(info.param.name); });

// One byte of the 多玩 contents page that is no UTF-8: the book exported
// before loses nothing. Either the contents page counts as failed (status 1,
// no file changed), or what was decoded of it still lists every chapter.
// An address the fetch refuses is named in the error as it was typed: the
// site keeps its text in GBK, the terminal reads UTF-8.
TEST_F(CliSitesTest, AContentsErrorNamesTheAddressAsTyped) {
  const CliRun run = Run({"chapters", "1", "书 /", "书"});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("could not be fetched"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("/书 /"), std::string::npos) << run.err;
}

TEST_F(CliSitesTest, AContentsPageWithOneBadByteLosesNothing) {
  proxy.ClearLog();
  ASSERT_EQ(Run({"export", "1", "book/1001/", "书"}).exitCode, 0);
  ASSERT_EQ(Run({"export", "1", "book/1001/", "书", "--format", "txt"}).exitCode, 0);
  const std::string contents = proxy.TargetsUnder("/duowan/").front();
  const auto before = Files();
  const fs::path folder = home.path() / "download" / "多玩" / "书";
  const std::vector<std::string> indexed = test::IndexedPages(folder);
  const std::string text = test::ReadFile(home.path() / "download" / "书.txt");
  const std::string page = Bytes(contents);
  proxy.SetScript([&](const std::string& target, int) {
    ScriptedReply reply;
    reply.forward = target != contents;
    reply.body = page.substr(0, page.size() / 2) + "\xFF" + page.substr(page.size() / 2);
    return reply;
  });
  const CliRun html = Run({"export", "1", "book/1001/", "书"});
  const CliRun txt = Run({"export", "1", "book/1001/", "书", "--format", "txt"});
  if (html.exitCode != 0 || txt.exitCode != 0) {
    EXPECT_EQ(html.exitCode, 1) << html.err;
    EXPECT_EQ(txt.exitCode, 1) << txt.err;
    EXPECT_EQ(Files(), before);
  } else {
    EXPECT_EQ(test::IndexedPages(folder), indexed);
    EXPECT_EQ(Lines(test::ReadFile(home.path() / "download" / "书.txt")), Lines(text));
  }
}

// ---- `page` on a chapter that cannot be fetched ----

struct FailedChapterCase {
  const char* name;
  const char* site;
  const char* address;
  int entry;
  int status;         // 0: the site's failure text is the page; 1: the reader shows a blank page
  const char* shows;  // a piece of the printed page, for status 0
};

void PrintTo(const FailedChapterCase& c, std::ostream* os) { *os << c.name; }

class CliFailedChapterTest : public CliSitesTest, public ::testing::WithParamInterface<FailedChapterCase> {};

TEST_P(CliFailedChapterTest, BlankIsAnErrorAndAFailureTextIsThePage) {
  const FailedChapterCase& c = GetParam();
  const CliRun listed = Run({"chapters", c.site, c.address, "书"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  // The entry's address, as the contents give it: TAB after the title.
  std::istringstream lines(listed.out);
  std::string line;
  for (int n = 0; n <= c.entry; ++n) ASSERT_TRUE(std::getline(lines, line));
  const std::string url = line.substr(line.find('\t') + 1);
  const std::string target = url.substr(url.find('/', std::string("http://").size()));
  proxy.SetScript([&](const std::string& t, int) {
    ScriptedReply reply;
    reply.forward = t != target;
    reply.status = 500;
    return reply;
  });
  const CliRun run = Run({"page", c.site, c.address, "书", std::to_string(c.entry)});
  EXPECT_EQ(run.exitCode, c.status) << run.err;
  if (c.status == 0) {
    EXPECT_NE(run.out.find(c.shows), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("could not be fetched"), std::string::npos) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Sites, CliFailedChapterTest,
                         ::testing::Values(FailedChapterCase{"Duowan", "1", "book/1001/", 1, 0,
                                                             "连接失败，请尝试刷新或重新运行程序"},
                                           FailedChapterCase{"Yuedu", "2", "20001", 1, 0, "连接超时。。。请稍候访问"},
                                           FailedChapterCase{"Yanqing", "3", "1001", 1, 1, nullptr},
                                           FailedChapterCase{"Feiku", "4", "xuanhuan/30003", 1, 1, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// The word filter on a chapter whose text ends in half a character: `page`
// prints U+FFFD for it as every other command does, and tmp.htm keeps the
// byte as it came.
TEST_F(CliSitesTest, PageShowsACharacterCutInHalfAsTheReplacementCharacter) {
  const CliRun listed = Run({"chapters", "4", "xuanhuan/30003", "书"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  const std::string url =
      listed.out.substr(listed.out.find('\t') + 1, listed.out.find('\n') - listed.out.find('\t') - 1);
  const std::string target = url.substr(url.find('/', std::string("http://").size()));
  const std::string longer = "一段足够长的正文，让这一章不会被当作网站的拦截页面而丢弃。";
  const std::string text = "删掉这一句里的删掉，留下其余的字。" + longer + longer + longer;
  proxy.SetScript([&](const std::string& t, int) {
    ScriptedReply reply;
    reply.forward = t != target;
    reply.body = std::string(120, ' ') + std::string(shapes::feiku::kChapterText) + Gbk(text) + "\xD6" + "</div>";
    return reply;
  });
  const CliRun run = Run({"page", "4", "xuanhuan/30003", "书", "0", "--filter", "删掉"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string kept = "这一句里的，留下其余的字。" + longer + longer + longer;
  EXPECT_NE(run.out.find(kept + "\xEF\xBF\xBD"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(kept + "?"), std::string::npos);
  EXPECT_NE(test::ReadFile(home.path() / "tmp" / "tmp.htm").find(Gbk(kept) + "\xD6"), std::string::npos);
}

}  // namespace
}  // namespace qb
