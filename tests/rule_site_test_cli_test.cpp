// `quillbay-cli site test` on the loopback rule site (fixtures/rulesite/):
// what each stage finds, a recording played back offline with no differences,
// a changed recorded page shown as a difference (status 1), and bad rule
// files and arguments with their messages; a search sent by POST. Then, against the demo's two rule
// sites: `search --site` (an HTML search, a JSON search with a GBK key) and the
// three exports (a chapter over two pages with ads, chapters with pictures).
#include <gtest/gtest.h>
#include <httplib.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/gbk.h"
#include "demo/demo_catalog.h"
#include "demo/demo_rule_pages.h"
#include "support/loopback_server.h"
#include "support/run_cli.h"
#include "support/test_files.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::CliRun;
using test::LoopbackServer;

// Replaces in place and resumes the search after the inserted text, so a `to` that contains `from`
// is not replaced again. `from` must not be empty: find would match at each position reached and
// the loop would not end.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Compares bytes, so UTF-8 literals match only UTF-8 text; GBK text has to be converted first. An
// empty `part` is found in any text.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs the CLI with `home` holding the rule file under sites/ and `scratch` taking what a test
// writes itself, such as recordings and bad rule files. The rule's base is the loopback server's
// address, so the pages come from the fixture folder mounted at /pw.
class SiteTestCliTest : public ::testing::Test {
 protected:
  SiteTestCliTest() {
    std::string rule = test::ReadFile(fs::path(QB_RULESITE_FIXTURES) / "rule.json.in");
    Replace(rule, "NAME", "松风文库");
    // The member initializers run before this body, so the server already exists and its address
    // can be asked for.
    Replace(rule, "BASE", server->Url(""));
    fs::create_directories(home.path() / "sites");
    // The temporary stream closes at the end of the statement, so the whole rule is on disk before
    // a test starts the CLI.
    std::ofstream(RuleFile(), std::ios::binary) << rule;
  }
  fs::path RuleFile() const { return home.path() / "sites" / "pine.json"; }
  fs::path Recording() const { return scratch.path() / "rec"; }
  CliRun Run(const std::vector<std::string>& args) { return test::RunCli(scratch.path(), home.path(), args); }
  // The recorded file of the page fetched from `address`.
  fs::path RecordedPage(const std::string& address) const {
    // Each index line is tab-separated: the recorded file's name comes first, the method and the
    // address later. The tabs on both sides of the address make it match as a whole field, so an
    // address that merely begins another one is not taken for it.
    std::istringstream index(test::ReadFile(Recording() / "index.tsv"));
    for (std::string line; std::getline(index, line);)
      if (Has(line, "\tGET\t" + address + "\t")) return Recording() / line.substr(0, line.find('\t'));
    // ADD_FAILURE marks the test failed but does not stop it; the caller goes on with an empty
    // path.
    ADD_FAILURE() << address << " is not in the index";
    return {};
  }

  test::TempDir home, scratch;
  // Held by pointer so that a test can destroy the server midway and go on with a rule that still
  // names its address.
  std::unique_ptr<LoopbackServer> server =
      std::make_unique<LoopbackServer>(std::vector<LoopbackServer::Mount>{{"/pw", "rulesite/pw"}});
};

// Without --stage the run goes through several stages, and the checks look for fragments of the
// one combined output. Each fragment carries its line breaks and indentation, so a change of
// layout fails here too.
TEST_F(SiteTestCliTest, EachStageReportsWhatItFound) {
  const CliRun run = Run({"site", "test", RuleFile().string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string& out = run.out;
  // Heading, count and first category are matched as one piece, which also fixes their order.
  EXPECT_TRUE(Has(out, "== categories\n  categories: 2\n  玄幻\t" + server->Url("/pw/list/1_1.html") + "\n")) << out;
  EXPECT_TRUE(Has(out, "松风夜雨\t林间客\t" + server->Url("/pw/book/7/index.html"))) << out;
  EXPECT_FALSE(Has(out, "== search\n"));  // no --key: no search stage
  EXPECT_TRUE(Has(out, "  name: 松风夜雨\n")) << out;
  EXPECT_TRUE(Has(out, "  pages: 2\n  chapters: 3, volumes: 0\n")) << out;
  // The chapter over its two pages, the ad dropped.
  EXPECT_TRUE(Has(out, "  title: 第一章 夜雨（1/2）\n  pages: 2\n")) << out;
  EXPECT_TRUE(Has(out, "雨下了一夜。")) << out;
  EXPECT_FALSE(Has(out, "广告")) << out;
  // The match stops after "time: " because the measured value differs from run to run.
  EXPECT_TRUE(Has(out, "  requests: 2\n  time: ")) << out;
}

// The site is found by the name in its rule file, not by a path. Given an address, the chapter
// stage needs nothing from the stages before it: the output starts with its heading, and the
// category page has no hits.
TEST_F(SiteTestCliTest, OneStageFromAnAddressAndTheSiteByItsName) {
  const CliRun run =
      Run({"site", "test", "松风文库", "--stage", "chapter", "--address", server->Url("/pw/book/7/1.html")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("== chapter\n  title: 第一章 夜雨（1/2）\n  pages: 2\n")) << run.out;
  EXPECT_FALSE(Has(run.out, "== categories")) << run.out;
  EXPECT_EQ(server->Hits("/pw/sort.html"), 0);
}

// The order matters: record while the server lives, destroy it, play back unchanged, then edit a
// recorded page and play back again. The first playback shows that the later difference comes from
// the edit alone.
TEST_F(SiteTestCliTest, ARecordingPlaysBackOfflineAndShowsAChangedPage) {
  const CliRun recorded = Run({"site", "test", RuleFile().string(), "--record", Recording().string()});
  ASSERT_EQ(recorded.exitCode, 0) << recorded.err;
  EXPECT_TRUE(fs::is_regular_file(Recording() / "results.txt"));
  // Looked up before the reset below, because `server` is null afterwards and cannot be asked for
  // an address.
  const fs::path bookPage = RecordedPage(server->Url("/pw/book/7/index.html"));
  server.reset();  // offline from here on

  CliRun again = Run({"site", "test", RuleFile().string(), "--against", Recording().string()});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_TRUE(Has(again.out, "no differences from the recording\n")) << again.out;
  EXPECT_TRUE(Has(again.out, "雨下了一夜。")) << again.out;

  std::string page = test::ReadFile(bookPage);
  // Without this check a page lacking the name would pass through Replace unchanged, and the
  // missing difference below would be hard to explain.
  ASSERT_TRUE(Has(page, "松风夜雨"));
  // Only the recorded page changes, not the results stored with it, so the playback reads a new
  // name and compares it with the old one.
  Replace(page, "松风夜雨", "松风晓月");
  std::ofstream(bookPage, std::ios::binary) << page;
  again = Run({"site", "test", RuleFile().string(), "--against", Recording().string()});
  EXPECT_EQ(again.exitCode, 1) << again.out << again.err;
  // A changed line counts twice, once as recorded and once as now: one "-" line and one "+" line
  // make 2 differences.
  EXPECT_TRUE(Has(again.out, "2 differences from the recording (- recorded, + now):\n-   name: 松风夜雨\n+   name: 松风晓月\n"))
      << again.out;

  // A request the recording lacks is an error of that stage, and a difference.
  again = Run({"site", "test", RuleFile().string(), "--against", Recording().string(), "--stage", "chapter",
               "--address", "http://127.0.0.1:1/pw/book/7/9.html"});
  EXPECT_EQ(again.exitCode, 1);
  // The error is part of the stage's normal output, not of standard error, and it names the
  // address that was asked for.
  EXPECT_TRUE(Has(again.out, "  error: http://127.0.0.1:1/pw/book/7/9.html: not in the recording\n")) << again.out;
}

// One bad rule file or bad argument list. `fileText` and `args` together decide which file the
// command is given; see the choice in the test body.
struct BadCase {
  // Becomes the end of the test's name, so it may hold only letters, digits and underscores and
  // must differ between cases.
  const char* label;
  const char* fileText;  // nullptr: no file at all
  std::vector<std::string> args;  // after "site test FILE"
  const char* message;            // in standard error
};

// Adds the parameter through WithParamInterface because SiteTestCliTest already derives from
// ::testing::Test; TestWithParam would bring in a second copy of that base.
class SiteTestBadInputTest : public SiteTestCliTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(SiteTestBadInputTest, GivesItsErrorAndStatusOne) {
  const BadCase& c = GetParam();
  const fs::path file = scratch.path() / "bad.json";
  if (c.fileText) std::ofstream(file, std::ios::binary) << c.fileText;
  // Three outcomes. With text (BadBase) the command gets the bad.json just written. With neither
  // text nor arguments (Missing) it gets bad.json, which does not exist. With arguments only
  // (UnknownStage) it gets the fixture's good rule, so the arguments are all that is wrong.
  std::vector<std::string> args = {"site", "test", c.fileText || c.args.empty() ? file.string() : RuleFile().string()};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const CliRun run = Run(args);
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_TRUE(Has(run.err, c.message)) << run.err;
  // The failure has to come before any stage prints, so nothing may reach standard output.
  EXPECT_EQ(run.out, "");
}

// Each message is a fragment, so the wording around it may change. AgainstNothing relies on
// /nonexistent/rec being absent from the machine. The lambda at the end names the cases by label
// instead of by number.
INSTANTIATE_TEST_SUITE_P(
    Cases, SiteTestBadInputTest,
    ::testing::Values(
        BadCase{"BadBase", R"({"format": 1, "site": {"name": "坏", "base": "file:///etc"}})", {}, "site.base: "},
        BadCase{"NotJson", "{\"format\": 1, ", {}, "bad.json: "},
        BadCase{"NoSite", R"({"format": 1})", {}, "bad.json: site: "},
        BadCase{"Missing", nullptr, {}, "bad.json"},
        BadCase{"UnknownStage", nullptr, {"--stage", "volumes"}, "--stage is categories, books, search"},
        BadCase{"RecordAndAgainst", nullptr, {"--record", "a", "--against", "b"}, "do not go together"},
        BadCase{"AgainstNothing", nullptr, {"--against", "/nonexistent/rec"}, "cannot read /nonexistent/rec/index.tsv"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SiteTestCliTest, ABuiltInSiteIsNoRuleToTest) {
  const CliRun run = Run({"site", "test", "多玩"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Has(run.err, "多玩 is a built-in site; site test takes a rule site")) << run.err;
}

// A GBK site whose search is a form sent by POST: the key in GBK, percent-encoded in the body.
class PostSearchTest : public ::testing::Test {
 protected:
  // The handler is registered before the server starts to listen, and the rule file is written
  // last because its base needs the port chosen by the bind.
  PostSearchTest() {
    server.Post("/s.php", [this](const httplib::Request& req, httplib::Response& res) {
      {
        // Handlers run on the server's threads while the test may be reading, so the append takes
        // the lock. The inner block releases it before the reply is built.
        const std::lock_guard lock(mutex);
        bodies.push_back(req.get_header_value("Content-Type") + " " + req.body);
      }
      // The body is compared whole: 山 is C9 BD in GBK, hence %C9%BD. A key sent as UTF-8
      // (%E5%B1%B1) or a request for page 2 gets the empty list.
      if (req.body == "searchkey=%C9%BD&page=1")
        res.set_content(Utf8ToGbk("<ul><li class=r><a href='/b/1/'>山河</a><span>甲</span></li>"
                                  "<li class=r><a href='/b/2/'>半山</a><span>乙</span></li></ul>"),
                        "text/html; charset=gbk");
      else
        res.set_content("<ul></ul>", "text/html");
    });
    // The system picks a free port, so tests running side by side do not collide.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    // The socket listens from bind_to_any_port on: a request before the loop runs waits in the backlog.
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    fs::create_directories(home.path() / "sites");
    // The raw string is split in two places to let `base` in. `{key}` and `{page}` stay in the
    // file as they are and are filled in for each request, giving for example
    // searchkey=%C9%BD&page=1.
    std::ofstream(home.path() / "sites" / "post.json", std::ios::binary) << R"({"format": 1,
      "site": {"name": "表单书屋", "base": ")" + base + R"(", "charset": "gbk"},
      "search": {"page": "/s.php", "method": "POST", "body": "searchkey={key}&page={page}",
                 "list": "li.r", "name": "a", "address": "a", "author": "span"},
      "contents": {"list": "li", "name": "a", "address": "a"},
      "chapter": {"content": "div"}})";
  }
  // The thread must be joined before the members go: destroying a joinable std::thread ends the
  // program, and the handler uses `mutex` and `bodies`, which are destroyed before `server`.
  // stop() makes the listening loop return so that join can finish.
  ~PostSearchTest() override {
    server.stop();
    thread.join();
  }
  CliRun Run(const std::vector<std::string>& args) { return test::RunCli(scratch.path(), home.path(), args); }

  test::TempDir home, scratch;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Returns a copy made under the lock; a reference would be read after the lock was released.
  std::vector<std::string> Bodies() {
    const std::lock_guard lock(mutex);
    return bodies;
  }
  // Guards `bodies`, which the handler fills and tests read through Bodies().
  std::mutex mutex;
  std::vector<std::string> bodies;  // Content-Type and body of each request, in order
};

TEST_F(PostSearchTest, SearchSendsTheFormAndReadsEachPage) {
  const CliRun run = Run({"search", "--site", "表单书屋", "山"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // The links on the page are relative to the site's root (/b/1/), so the printed addresses show
  // that they were resolved against the base, and the names show that the GBK reply was decoded.
  EXPECT_EQ(run.out, "山河\t" + base + "/b/1/\t甲\n半山\t" + base + "/b/2/\t乙\n");
  // Page 2 by {page} in the body; it brings no book and ends the search.
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"application/x-www-form-urlencoded searchkey=%C9%BD&page=1",
                                              "application/x-www-form-urlencoded searchkey=%C9%BD&page=2"}));
}

// The server keeps running throughout, so it is the count of received bodies, not a dead address,
// that shows whether a playback went to the network.
TEST_F(PostSearchTest, SiteTestRecordsAndPlaysBackAPostedSearch) {
  const std::string rec = (scratch.path() / "rec").string();
  CliRun run = Run({"site", "test", "表单书屋", "--stage", "search", "--key", "山", "--record", rec});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Has(run.out, "== search\n  key: 山\n  books on the first page: 2\n  山河\t甲\t")) << run.out;
  EXPECT_TRUE(Has(test::ReadFile(fs::path(rec) / "index.tsv"), "\tPOST\t"));
  run = Run({"site", "test", "表单书屋", "--stage", "search", "--key", "山", "--against", rec});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  // One body from the recording run and none from the playback. The stage posts page 1 only,
  // unlike the search command, which goes on to page 2.
  EXPECT_EQ(Bodies().size(), 1u);
  // Another key is another request: not in the recording.
  run = Run({"site", "test", "表单书屋", "--stage", "search", "--key", "水", "--against", rec});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Has(run.out, "not in the recording")) << run.out;
}

// ----- the demo's rule sites -----

class DemoRuleSiteCliTest : public ::testing::Test {
 protected:
  // Puts --demo before the test's own arguments and passes the port in the environment. Each run
  // in a test gets the same port, so an address built with Url() before a run is the one the
  // program serves and prints.
  CliRun Run(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--demo"};
    all.insert(all.end(), args.begin(), args.end());
    return test::RunCli(dir.path(), Home(), all, {"QUILLBAY_DEMO_PORT=" + std::to_string(port)});
  }
  fs::path Home() const { return dir.path() / "home"; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  test::TempDir dir;
  // Picked once per test, before any run, because the expected addresses are needed as early as
  // the arguments.
  int port = test::FreePort();
};

// One demo site seen from both sides: `site` is the name given to the CLI, while `code` selects
// the same site in the demo catalogue, from which the expected books are taken.
struct SearchCase {
  const char* label;
  const char* site;
  int code;
  const char* folder;  // the site's path on the server
  const char* key;
};

class DemoRuleSearchTest : public DemoRuleSiteCliTest, public ::testing::WithParamInterface<SearchCase> {};

// Every book the site's search finds, over all its pages, in the site's order.
TEST_P(DemoRuleSearchTest, SearchBySiteListsEveryBookFound) {
  const SearchCase& c = GetParam();
  // The expected list comes straight from the demo catalogue, not from the pages the rule reads,
  // so a book lost in paging or parsing shows up as a difference.
  const auto found = demo::BooksFound(c.code, c.key);
  ASSERT_GT(found.size(), 10u);  // more than one page
  std::string expected;
  for (const demo::Book& b : found)
    expected += b.name + "\t" + Url(std::string("/") + c.folder + "/book/" + std::to_string(b.number) + "/") + "\t" +
                b.author + "\n";
  const CliRun run = Run({"search", "--site", c.site, c.key});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.err, "");

  // A search that finds nothing is no failure: status 0, standard output empty, and the notice on
  // standard error only.
  const CliRun none = Run({"search", "--site", c.site, "无此书名"});
  EXPECT_EQ(none.exitCode, 0) << none.err;
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "没找到\n");
}

INSTANTIATE_TEST_SUITE_P(Sites, DemoRuleSearchTest,
                         ::testing::Values(SearchCase{"HtmlSearch", "墨香书院", demo::kMoxiangSite, "moxiang", "山"},
                                           SearchCase{"JsonSearchGbkKey", "听雨文库", demo::kTingyuSite, "tingyu", "山"}),
                         [](const auto& info) { return std::string(info.param.label); });

// Checks both directions: a built-in site is refused after --site, and a search without --site
// prints the built-in form, which starts with 《 rather than with a bare name and tabs.
TEST_F(DemoRuleSiteCliTest, SearchWithoutSiteIsStillTheBuiltInOneAndSiteTakesOnlyRuleSites) {
  const CliRun run = Run({"search", "--site", "多玩", "山"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Has(run.err, "--site takes a rule site")) << run.err;
  const CliRun builtIn = Run({"search", "山"});
  EXPECT_EQ(builtIn.exitCode, 0) << builtIn.err;
  EXPECT_TRUE(builtIn.out.starts_with("《")) << builtIn.out;
}

// Returns the unpacked bytes of one entry, or an empty string if the archive does not open or has
// no such entry. A check that something is absent passes on empty text, so it needs a check for
// expected text beside it.
std::string ZipEntry(const fs::path& file, const std::string& name) {
  int error = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &error);
  if (!z) return "";
  std::string text;
  zip_stat_t st;
  if (zip_stat(z, name.c_str(), 0, &st) == 0) {
    // st.size is the unpacked size, so the buffer is large enough for the single read that
    // follows.
    text.resize(st.size);
    zip_file_t* f = zip_fopen(z, name.c_str(), 0);
    if (f) {
      zip_fread(f, text.data(), text.size());
      zip_fclose(f);
    }
  }
  zip_close(z);
  return text;
}

// Lists the entries in archive order; an archive that does not open gives an empty list, not an
// error.
std::vector<std::string> ZipNames(const fs::path& file) {
  int error = 0;
  std::vector<std::string> names;
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &error);
  if (!z) return names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) names.push_back(zip_get_name(z, i, 0));
  zip_close(z);
  return names;
}

// 墨香书院: a chapter's two pages both in every format, the ads left out.
TEST_F(DemoRuleSiteCliTest, MoxiangExportsHoldBothHalvesOfAChapterAndNoAds) {
  const demo::Book book = demo::BookAt(demo::kMoxiangSite, 0);
  const std::string address = Url("/moxiang/book/" + std::to_string(book.number) + "/");
  const auto paragraphs = demo::ChapterParagraphs(book, 1);
  // The first and last paragraphs stand for the chapter's two pages, so they must be different
  // ones.
  ASSERT_GT(paragraphs.size(), 2u);
  const std::string first = paragraphs.front(), last = paragraphs.back();
  // Looks for all three demo marks that an export must leave out. Empty text passes too, so each
  // use stands next to a check for the first and last paragraphs.
  const auto noAds = [](const std::string& text) {
    return !Has(text, std::string(demo::kMoxiangAdPhrase)) && !Has(text, std::string(demo::kMoxiangUnfinished)) &&
           !Has(text, std::string(demo::kMoxiangAdBox));
  };

  CliRun run = Run({"export", "墨香书院", address, book.name, "--format", "txt"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string text = test::ReadFile(Home() / "download" / (book.name + ".txt"));
  EXPECT_TRUE(Has(text, first) && Has(text, last)) << text.substr(0, 300);
  EXPECT_TRUE(noAds(text));

  run = Run({"export", "墨香书院", address, book.name, "--format", "epub"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::string chapters;
  const fs::path epub = Home() / "download" / (book.name + ".epub");
  // The text of all .xhtml entries is joined, so the test does not depend on which entry holds
  // chapter 1.
  for (const std::string& name : ZipNames(epub))
    if (name.ends_with(".xhtml")) chapters += ZipEntry(epub, name);
  EXPECT_TRUE(Has(chapters, first) && Has(chapters, last));
  EXPECT_TRUE(noAds(chapters));

  // Without --format the export is a folder of .htm pages under the site's name, not a single
  // file.
  run = Run({"export", "墨香书院", address, book.name});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const fs::path folder = Home() / "download" / "墨香书院" / book.name;
  EXPECT_TRUE(run.out.starts_with(folder.string())) << run.out;
  // The saved page is GBK, so it is converted before being compared with UTF-8 text. Files count
  // from 0: chapter 1 is 0.htm.
  const std::string page = GbkToUtf8(test::ReadFile(folder / "0.htm"));
  EXPECT_TRUE(Has(page, first) && Has(page, last)) << page.substr(0, 300);
  EXPECT_TRUE(noAds(page));
}

// 听雨文库: the chapters' pictures saved with --pictures and in the EPUB.
TEST_F(DemoRuleSiteCliTest, TingyuExportsKeepTheChaptersPictures) {
  std::optional<demo::Book> book;
  // Stops at the first book that has pictures and at least three chapters, since the checks below
  // look at chapter 3.
  for (int i = 0; i < demo::BookCount(demo::kTingyuSite) && !book; ++i)
    if (const demo::Book b = demo::BookAt(demo::kTingyuSite, i); b.pictures && b.chapters >= 3) book = b;
  ASSERT_TRUE(book);
  // The two file names checked below, 3_1 and 3_2, hold only while the demo gives chapter 3
  // exactly two pictures.
  ASSERT_EQ(demo::ChapterPictures(*book, 3), 2);
  const std::string address = Url("/tingyu/book/" + std::to_string(book->number) + "/");

  CliRun run = Run({"export", "听雨文库", address, book->name, "--pictures"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const fs::path folder = Home() / "download" / "听雨文库" / book->name;
  // Entry 2 is chapter 3 (the contents turned round to oldest first); its pictures saved beside it (named .gif, as
  // every export names them).
  const std::string page = test::ReadFile(folder / "2.htm");
  EXPECT_TRUE(Has(page, "<img")) << page.substr(0, 400);
  EXPECT_TRUE(fs::is_regular_file(folder / "3_1.gif")) << page.substr(0, 400);
  EXPECT_TRUE(fs::is_regular_file(folder / "3_2.gif"));

  run = Run({"export", "听雨文库", address, book->name, "--format", "epub"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  size_t pictures = 0;
  // Counts every .png in the book, so the comparison below also fails if a picture is stored twice
  // or another .png, such as a cover, is added.
  for (const std::string& name : ZipNames(Home() / "download" / (book->name + ".epub")))
    pictures += name.ends_with(".png") ? 1 : 0;
  size_t expected = 0;
  for (int ch = 1; ch <= book->chapters; ++ch) expected += static_cast<size_t>(demo::ChapterPictures(*book, ch));
  EXPECT_EQ(pictures, expected);
}

}  // namespace
}  // namespace qb
