// `quillbay-cli export … --script s|t|tw|hk` and `page … --script` against the
// bundled sample sites: the texts and titles converted, the chapter cache as
// fetched, and a wrong script a usage error that changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "support/run_cli.h"
#include "support/test_files.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::CliRun;

// GoogleTest builds a new fixture for each test, so each test starts with its own temporary folder
// and port. Runs inside one test share Home(), and with it the cache and the downloads of the runs
// before.
class CliScriptTest : public ::testing::Test {
 protected:
  CliRun Run(std::vector<std::string> args) {
    // The flag goes in front of the subcommand, and the port reaches the program through its
    // environment rather than as an argument.
    args.insert(args.begin(), "--demo");
    return test::RunCli(dir.path(), Home(), args, {"QUILLBAY_DEMO_PORT=" + std::to_string(port)});
  }
  CliRun Export(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"export", "1", "book/1001/", "青灯:归途", "--format", "txt"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }
  fs::path Home() const { return dir.path() / "home"; }
  static bool Has(const std::string& text, const char* utf8) { return text.find(utf8) != std::string::npos; }
  // Characters that the sample stories use in either script.
  static bool HasSimplified(const std::string& t) { return Has(t, "们") || Has(t, "说") || Has(t, "这"); }
  // One of the three characters is enough for true. An EXPECT_FALSE on these helpers is therefore
  // the strict check, since none of the three may be left.
  static bool HasTraditional(const std::string& t) { return Has(t, "們") || Has(t, "說") || Has(t, "這"); }
  // Every file of the chapter cache, read whole.
  std::string CacheText() const {
    std::string all;
    // Iterating over a folder that does not exist would throw, so a missing cache counts as empty
    // text.
    if (!fs::exists(Home() / "cache")) return all;
    // Only contents are joined, not file names, and the order is whatever the file system gives.
    // Two results can be compared only because an untouched folder is expected to list the same
    // way twice.
    for (const auto& f : fs::recursive_directory_iterator(Home() / "cache"))
      if (f.is_regular_file()) all += test::ReadFile(f.path());
    return all;
  }
  test::TempDir dir;
  int port = test::FreePort();
};

TEST_F(CliScriptTest, ExportConvertsTextsAndTitlesAndTheCacheKeepsWhatWasFetched) {
  const CliRun plain = Export({});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  const std::string original = test::ReadFile(Home() / "download" / "青灯_归途.txt");
  // Without this the later check that no simplified characters remain could pass on a text that
  // never had one.
  ASSERT_TRUE(HasSimplified(original));
  const std::string cacheBefore = CacheText();

  // This export writes to the same path as the first, which is why the original text and the cache
  // were read into strings before it runs.
  const CliRun traditional = Export({"--script", "t"});
  ASSERT_EQ(traditional.exitCode, 0) << traditional.err;
  const std::string converted = test::ReadFile(Home() / "download" / "青灯_归途.txt");
  EXPECT_FALSE(HasSimplified(converted));
  EXPECT_TRUE(HasTraditional(converted));
  // A floor against lost text, counted in bytes: an original of 1000 bytes needs a converted file
  // of at least 501.
  EXPECT_EQ(converted.size() > original.size() / 2, true);
  EXPECT_EQ(CacheText(), cacheBefore);

  // The EPUB and the HTML folder take the same option.
  for (const char* format : {"epub", "html"}) {
    const CliRun run = Run({"export", "1", "book/1001/", "青灯:归途", "--format", format, "--script", "tw"});
    EXPECT_EQ(run.exitCode, 0) << format << ": " << run.err;
  }
  std::string pages;
  // The pages are decoded from GBK first because the characters searched for are UTF-8 literals.
  // The index page is left out so that it cannot satisfy the check for the chapters.
  for (const auto& f : fs::directory_iterator(Home() / "download" / "多玩" / "青灯_归途"))
    if (f.path().extension() == ".htm" && f.path().stem() != "index") pages += GbkToUtf8(test::ReadFile(f.path()));
  EXPECT_FALSE(HasSimplified(pages));
  EXPECT_TRUE(HasTraditional(pages)) << "the HTML pages are converted too";
}

TEST_F(CliScriptTest, PageIsShownInTheScript) {
  const CliRun run = Run({"page", "1", "book/1001/", "青灯:归途", "1", "--script", "hk"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(HasSimplified(run.out));
  EXPECT_TRUE(HasTraditional(run.out));
}

TEST_F(CliScriptTest, AWrongScriptIsAUsageError) {
  // "T" shows that the codes are case-sensitive, and "" that an empty value is refused instead of
  // being treated as if the option were not given.
  for (const char* bad : {"x", "T", ""}) {
    const CliRun run = Export({"--script", bad});
    EXPECT_EQ(run.exitCode, 1) << bad;
    EXPECT_NE(run.err.find("--script is s, t, tw or hk"), std::string::npos) << run.err;
  }
  // All three runs used the same home, so one look at the end covers them all: a refused script
  // must stop the export before the folder is made.
  EXPECT_FALSE(fs::exists(Home() / "download"));
}

}  // namespace
}  // namespace qb
