// `quillbay-cli export … --format epub|txt [--encoding utf-8|gbk] [--crlf]`
// against the bundled sample sites: the file printed and written, GBK and
// CR LF on request, the HTML folder still the default, and wrong options.
#include <gtest/gtest.h>

#include <algorithm>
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

// Runs the command-line exporter on one fixed sample book, each test in its own temporary folder
// and with a port picked for it. Run adds the options under test to the fixed arguments, and the
// tests then compare exit code, output and the files under Home().
class CliExportFormatsTest : public ::testing::Test {
 protected:
  CliRun Run(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--demo", "export", "1", "book/1001/", "青灯:归途"};
    // The options go last, so a lone "--format" really ends the command line with its value
    // absent.
    all.insert(all.end(), args.begin(), args.end());
    return test::RunCli(dir.path(), Home(), all, {"QUILLBAY_DEMO_PORT=" + std::to_string(port)});
  }
  fs::path Home() const { return dir.path() / "home"; }
  test::TempDir dir;
  int port = test::FreePort();
};

TEST_F(CliExportFormatsTest, WritesOneFilePerFormat) {
  const CliRun epub = Run({"--format", "epub"});
  ASSERT_EQ(epub.exitCode, 0) << epub.err;
  EXPECT_EQ(epub.out, (Home() / "download" / "青灯_归途.epub").string() + "\n");
  // A ZIP local header takes 30 bytes; the 8-byte name and the 20-byte content follow at once only
  // if this entry is first, uncompressed and has no extra field.
  EXPECT_EQ(test::ReadFile(Home() / "download" / "青灯_归途.epub").substr(30, 28), "mimetypeapplication/epub+zip");
  EXPECT_NE(epub.err.find("1/"), std::string::npos);  // a progress line per chapter

  const CliRun utf8 = Run({"--format", "txt"});
  ASSERT_EQ(utf8.exitCode, 0) << utf8.err;
  const std::string text = test::ReadFile(Home() / "download" / "青灯_归途.txt");
  EXPECT_TRUE(text.starts_with("青灯:归途\n\n第一章")) << text.substr(0, 60);
  EXPECT_EQ(text.find('\r'), std::string::npos);

  const CliRun gbk = Run({"--format", "txt", "--encoding", "gbk", "--crlf"});
  ASSERT_EQ(gbk.exitCode, 0) << gbk.err;
  std::string crlf;
  for (const char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // The GBK run replaced the same .txt file, so this works only because text was read before it.
  EXPECT_EQ(test::ReadFile(Home() / "download" / "青灯_归途.txt"), Utf8ToGbk(crlf));

  // html stays the default and writes its folder.
  const CliRun html = Run({});
  ASSERT_EQ(html.exitCode, 0) << html.err;
  EXPECT_TRUE(fs::is_regular_file(Home() / "download" / "多玩" / "青灯_归途" / "index.htm"));
}

TEST_F(CliExportFormatsTest, WrongOptionsAreUsageErrors) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--format", "pdf"},
                                             {"--format", "txt", "--encoding", "latin1"},
                                             {"--format", "epub", "--crlf"},
                                             {"--encoding", "gbk"},
                                             {"--format", "txt", "--pictures"},
                                             {"--format"}}) {
    const CliRun run = Run(args);
    EXPECT_EQ(run.exitCode, 1) << args[0];
    // Exactly one newline means a one-line message, with no usage listing after it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  // Checked after all six runs: a refused option must stop the command before it creates the
  // download folder.
  EXPECT_FALSE(fs::exists(Home() / "download"));
}

}  // namespace
}  // namespace qb
