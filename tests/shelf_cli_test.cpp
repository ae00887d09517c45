// quillbay-cli against the bundled sample sites: `export --update` of each
// format against a fresh whole export of the grown book, and the `shelf`
// commands (add, list, check with news, remove).
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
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

// The longer of the two sample books used here (192 chapters), and what its serial gains.
constexpr const char* kBook = "book/1002/";
constexpr const char* kName = "那年流云遗梦";
// Site code, book number and gain, as site:book=count. Here book 1002 of site 1 gets 3 more
// chapters, so its 192 become 195.
constexpr const char* kGrown = "QUILLBAY_DEMO_EXTRA_CHAPTERS=1:1002=3";

// Every file under a folder, by its path inside it.
std::map<std::string, std::string> FolderFiles(const fs::path& folder) {
  std::map<std::string, std::string> files;
  // The iterator throws on a folder that does not exist, so an export that wrote nothing fails the
  // test instead of comparing as an empty map.
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = test::ReadFile(e.path());
  return files;
}

// Every entry of a zip file in its order, its name and bytes; the package
// document's modification time, which a rebuild must change, taken out.
std::vector<std::pair<std::string, std::string>> EpubEntries(const fs::path& file) {
  int error = 0;
  // ZIP_CHECKCONS makes libzip compare the archive's directory with its local headers, so an
  // inconsistent EPUB fails to open.
  zip_t* z = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  std::vector<std::pair<std::string, std::string>> entries;
  // A file that does not open gives an empty list. The caller asserts that the fresh export's list
  // is not empty, so two unreadable files cannot pass as equal.
  if (!z) return entries;
  const std::regex modified("<meta property=\"dcterms:modified\">[^<]*</meta>");
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (f) {
      zip_fread(f, bytes.data(), bytes.size());
      zip_fclose(f);
    }
    // Both exports get the same placeholder for the time, so everything else in the package
    // document is still compared byte for byte.
    if (std::string(st.name).ends_with(".opf")) bytes = std::regex_replace(bytes, modified, "<modified/>");
    entries.emplace_back(st.name, bytes);
  }
  zip_close(z);
  return entries;
}

// Counts the lines that begin with "done/total ", such as "2/3 ". The number must stand at the
// start of the text or right after a line feed, so figures inside other messages are not counted.
int ProgressLines(const std::string& err) {
  static const std::regex line("(^|\n)[0-9]+/[0-9]+ ");
  return static_cast<int>(std::distance(std::sregex_iterator(err.begin(), err.end(), line), std::sregex_iterator()));
}

struct FormatCase {
  const char* name;
  // The test takes the format from options[1], so "--format" and its value must come first and
  // further options after them. An empty list means HTML.
  std::vector<std::string> options;
  bool walksNewOnly;  // the update fetches only the new chapters (the EPUB is rebuilt from the cache)
};

class ExportUpdateCliTest : public ::testing::TestWithParam<FormatCase> {
 protected:
  // Runs one export under the given home folder. The case's options come before `args`, and
  // `grown` decides whether the demo serves the book with its extra chapters. Two homes share
  // nothing but the test's temporary folder and port.
  CliRun Run(const fs::path& home, std::vector<std::string> args, bool grown) {
    std::vector<std::string> all = {"--demo", "export", "1", kBook, kName};
    all.insert(all.end(), GetParam().options.begin(), GetParam().options.end());
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> env = {"QUILLBAY_DEMO_PORT=" + std::to_string(port)};
    if (grown) env.push_back(kGrown);
    return test::RunCli(dir.path(), home, all, env);
  }
  test::TempDir dir;
  int port = test::FreePort();
};

// Exports the short book, then updates it once it has grown, and exports the grown book whole into
// a second home. The results must match, so an update may not leave traces of the earlier state,
// such as an index without the new chapters.
TEST_P(ExportUpdateCliTest, GivesTheSameFilesAsAWholeExportOfTheGrownBook) {
  const fs::path updated = dir.path() / "updated", fresh = dir.path() / "fresh";
  const CliRun first = Run(updated, {}, false);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const CliRun update = Run(updated, {"--update"}, true);
  ASSERT_EQ(update.exitCode, 0) << update.err;
  if (GetParam().walksNewOnly) {
    // One progress line per fetched chapter: 3 for the new ones, where a walk over the whole book
    // would print 195.
    EXPECT_EQ(ProgressLines(update.err), 3) << update.err;
    EXPECT_NE(update.err.find("192 chapters there before, 3 added"), std::string::npos) << update.err;
  }
  const CliRun whole = Run(fresh, {}, true);
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  // Only the text from the last slash on is compared, which is the file name. The folders before
  // it may differ between the two homes.
  ASSERT_EQ(update.out.substr(update.out.rfind('/')), whole.out.substr(whole.out.rfind('/')));

  const std::string format = GetParam().options.size() > 1 ? GetParam().options[1] : "html";
  if (format == "html") {
    const fs::path folder = fs::path("download") / "多玩" / kName;
    const auto a = FolderFiles(updated / folder), b = FolderFiles(fresh / folder);
    // 192 chapters and the 3 added make 195 pages, and index.htm is one more.
    EXPECT_EQ(a.size(), 195u + 1u);  // the pages and index.htm
    ASSERT_EQ(a.size(), b.size());
    // The comparison is wrapped in EXPECT_TRUE so that a failure prints the page's name and not
    // the bytes of both pages.
    for (const auto& [name, bytes] : b) EXPECT_TRUE(a.count(name) && a.at(name) == bytes) << name;
  } else if (format == "txt") {
    const fs::path file = fs::path("download") / (std::string(kName) + ".txt");
    EXPECT_EQ(test::ReadFile(updated / file), test::ReadFile(fresh / file));
  } else {
    const fs::path file = fs::path("download") / (std::string(kName) + ".epub");
    const auto a = EpubEntries(updated / file), b = EpubEntries(fresh / file);
    ASSERT_FALSE(b.empty());
    ASSERT_EQ(a.size(), b.size());
    // Entries are compared by position, so the order inside the archive must agree too, not just
    // the set of files.
    for (size_t i = 0; i < b.size(); ++i) {
      EXPECT_EQ(a[i].first, b[i].first);
      EXPECT_TRUE(a[i].second == b[i].second) << b[i].first;
    }
  }
  // Nothing new: nothing fetched, nothing changed.
  const auto before = FolderFiles(updated / "download");
  // The extra chapters stay switched on: the server must still offer the 195 chapters that the
  // folder already holds.
  const CliRun again = Run(updated, {"--update"}, true);
  ASSERT_EQ(again.exitCode, 0) << again.err;
  if (GetParam().walksNewOnly) EXPECT_EQ(ProgressLines(again.err), 0) << again.err;
  // FolderFiles compares raw bytes, and in a rebuilt EPUB the modification time alone would make a
  // difference, so that format is left out here.
  if (format != "epub") EXPECT_EQ(FolderFiles(updated / "download"), before);
}

INSTANTIATE_TEST_SUITE_P(Formats, ExportUpdateCliTest,
                         ::testing::Values(FormatCase{"Html", {}, true},
                                           FormatCase{"Text", {"--format", "txt"}, true},
                                           FormatCase{"TextGbkCrLf", {"--format", "txt", "--encoding", "gbk", "--crlf"},
                                                      true},
                                           FormatCase{"Epub", {"--format", "epub"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no file from before, --update counts 0 old chapters and adds all 72. The second run
// combines --update with --retry-failed, which is refused with exit code 1.
TEST(ExportUpdateCliUsage, WithoutAnEarlierExportTheWholeBookIsExported) {
  test::TempDir dir;
  const int port = test::FreePort();
  const CliRun run = test::RunCli(dir.path(), dir.path() / "home",
                                  {"--demo", "export", "1", "book/1001/", "青灯归途", "--format", "txt", "--update"},
                                  {"QUILLBAY_DEMO_PORT=" + std::to_string(port)});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("0 chapters there before, 72 added"), std::string::npos) << run.err;
  const CliRun wrong = test::RunCli(dir.path(), dir.path() / "home",
                                    {"--demo", "export", "1", "book/1001/", "青灯归途", "--update", "--retry-failed"},
                                    {"QUILLBAY_DEMO_PORT=" + std::to_string(port)});
  EXPECT_EQ(wrong.exitCode, 1);
}

class ShelfCliTest : public ::testing::Test {
 protected:
  // Every call is a new process on the same home folder, so what one command leaves for the next
  // has to go through the shelf's file. `extra` adds environment settings for a single run.
  CliRun Run(const std::vector<std::string>& args, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> all = {"--demo", "shelf"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> env = {"QUILLBAY_DEMO_PORT=" + std::to_string(port)};
    env.insert(env.end(), extra.begin(), extra.end());
    return test::RunCli(dir.path(), dir.path() / "home", all, env);
  }
  test::TempDir dir;
  int port = test::FreePort();
};

TEST_F(ShelfCliTest, AddsListsChecksAndRemoves) {
  ASSERT_EQ(Run({"add", "多玩", "book/1001/", "青灯归途"}).exitCode, 0);
  ASSERT_EQ(Run({"add", "飞库", "xuanhuan/30001", "遇见旧梦少年"}).exitCode, 0);
  // Adding a shelved book again is no error: the exit code stays 0 and a message says so.
  const CliRun twice = Run({"add", "多玩", "book/1001/", "青灯归途"});
  EXPECT_EQ(twice.exitCode, 0);
  EXPECT_NE(twice.err.find("already on the shelf"), std::string::npos);

  const CliRun known = Run({"check"});
  ASSERT_EQ(known.exitCode, 0) << known.err;
  // The columns are name, state, new entries, all entries and latest title, parted by tabs. The
  // rows added by hand get their contents from this first check, which therefore reports no news.
  EXPECT_EQ(known.out, "青灯归途\tno news\t0\t72\t第七十二章　面馆\n遇见旧梦少年\tno news\t0\t182\t第一百八十二章　月下行舟\n");
  EXPECT_NE(known.err.find("2/2 "), std::string::npos);
  EXPECT_EQ(known.err.find("本书有更新"), std::string::npos);

  const CliRun news = Run({"check", "--json"}, {"QUILLBAY_DEMO_EXTRA_CHAPTERS=4:30001=2"});
  ASSERT_EQ(news.exitCode, 0) << news.err;
  // The check before stored 182 entries for this book. The server now offers 2 more, which gives
  // 184 entries with 2 added.
  EXPECT_NE(news.out.find("\"name\":\"遇见旧梦少年\",\"site\":\"飞库\",\"address\":\"xuanhuan/30001\",\"state\":\"news\","
                          "\"added\":2,\"entries\":184"),
            std::string::npos)
      << news.out;
  EXPECT_NE(news.err.find("1 本书有更新"), std::string::npos) << news.err;

  const CliRun list = Run({"list"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  // No catalogue was harvested here, so no author is known.
  EXPECT_NE(list.out.find("遇见旧梦少年\t\t飞库\t\t184\t第一百八十四章"), std::string::npos) << list.out;
  // The new count is a row's last column, and the book with news is the last row printed.
  EXPECT_TRUE(list.out.ends_with("\t2\n")) << list.out;  // two new chapters
  const CliRun json = Run({"list", "--json"});
  EXPECT_NE(json.out.find("\"new\":2"), std::string::npos) << json.out;

  ASSERT_EQ(Run({"remove", "遇见旧梦少年"}).exitCode, 0);
  // The first call took the row away, so the same name matches nothing now and the command fails.
  EXPECT_EQ(Run({"remove", "遇见旧梦少年"}).exitCode, 1);
  EXPECT_EQ(Run({"list"}).out.find("遇见旧梦少年"), std::string::npos);
  EXPECT_EQ(Run({"frobnicate"}).exitCode, 1);
}

}  // namespace
}  // namespace qb
