// `quillbay-cli export` with several chapters fetched at once
// (fetch.concurrency): chapters that arrive out of order are written in the
// book's order, the same files and requests as one after another, and a host
// that refuses requests beyond a rate gets every chapter all the same, at a
// pace that adapted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "demo/demo_sites.h"
#include "support/run_cli.h"
#include "support/scripted_server.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using test::CliRun;
using test::RunCli;
using test::ScriptedReply;
using test::ScriptedServer;

class ParallelExportTest : public ::testing::TestWithParam<std::string> {
 protected:
  ParallelExportTest() : proxy(sites.Url("")) {}

  void WriteSettings(const fs::path& home, const std::string& concurrency, const std::string& retries = "") {
    Settings s = DefaultSettings();
    sites.Apply(s);
    proxy.Redirect(s);
    s.fetchConcurrency = concurrency;
    if (!retries.empty()) s.fetchRetries = retries;
    fs::create_directories(home / "set");
    std::ofstream ini(home / "set" / "settings.ini");
    for (const auto& key : SettingKeys()) ini << key.key << "=" << GbkToUtf8(s.*key.field) << "\n";
  }

  // Every file the export wrote, with its bytes.
  static std::map<std::string, std::string> Written(const fs::path& home) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(home / "download"))
      if (e.is_regular_file()) files[fs::relative(e.path(), home).string()] = ReadFileBytes(e.path()).value_or("");
    return files;
  }

  std::vector<std::string> Args() const {
    std::vector<std::string> args = {"export", "2", "20001", "书"};
    if (GetParam() != "html") args.insert(args.end(), {"--format", GetParam()});
    return args;
  }

  DemoSites sites;
  ScriptedServer proxy;
};

// Each chapter answered later than the one after it, so that with several in
// flight they arrive in the reverse order of the book.
TEST_P(ParallelExportTest, ChaptersArrivingOutOfOrderAreWrittenInBookOrder) {
  // When each chapter was asked for and when its answer was due.
  std::mutex timesMutex;
  std::vector<std::pair<double, double>> asked;
  const auto clockStart = std::chrono::steady_clock::now();
  proxy.SetScript([&](const std::string& target, int) {
    ScriptedReply reply;
    reply.forward = true;
    if (target.rfind("/yuedu/novel/", 0) == 0) {
      const int n = std::atoi(target.substr(target.rfind('/') + 1).c_str());
      reply.delayMs = 2 + 8 * (3 - n % 4);
      const double now = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - clockStart).count();
      std::lock_guard lock(timesMutex);
      asked.emplace_back(now, now + reply.delayMs);
    }
    return reply;
  });
  // Whether a chapter was asked for while the answer to an earlier one was still awaited.
  const auto overlapped = [&] {
    std::lock_guard lock(timesMutex);
    double due = -1;
    for (const auto& [at, answer] : asked) {
      if (at < due) return true;
      due = std::max(due, answer);
    }
    return false;
  };
  test::TempDir one, four, scratch;
  WriteSettings(one.path(), "1");
  proxy.ClearLog();
  const CliRun serial = RunCli(scratch.path(), one.path(), Args());
  ASSERT_EQ(serial.exitCode, 0) << serial.err;
  const std::vector<std::string> serialRequests = proxy.TargetsUnder("/yuedu/novel/");
  ASSERT_GT(serialRequests.size(), 4u);
  // One after another: in the book's order.
  for (size_t i = 0; i < serialRequests.size(); ++i)
    EXPECT_EQ(serialRequests[i], "/yuedu/novel/20001/" + std::to_string(i + 1) + ".html");
  EXPECT_NE(serial.err.find("pace: 1 page at once"), std::string::npos) << serial.err;

  EXPECT_FALSE(overlapped()) << "one page at once: each asked for after the answer before";

  WriteSettings(four.path(), "4");
  proxy.ClearLog();
  {
    std::lock_guard lock(timesMutex);
    asked.clear();
  }
  const CliRun parallel = RunCli(scratch.path(), four.path(), Args());
  ASSERT_EQ(parallel.exitCode, 0) << parallel.err;
  std::vector<std::string> requests = proxy.TargetsUnder("/yuedu/novel/");
  EXPECT_TRUE(overlapped()) << "several chapters in flight at once";
  std::sort(requests.begin(), requests.end());
  std::vector<std::string> expected = serialRequests;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(requests, expected);  // each chapter once
  if (GetParam() != "epub") EXPECT_EQ(Written(four.path()), Written(one.path()));
  // The progress lines count up in the book's order.
  EXPECT_NE(parallel.err.find("1/"), std::string::npos);
  size_t at = 0;
  for (size_t n = 1; n <= serialRequests.size(); ++n) {
    const size_t line = parallel.err.find(std::to_string(n) + "/", at);
    ASSERT_NE(line, std::string::npos) << parallel.err;
    at = line;
  }
}

// A host that answers 429 to a request when 40 others came within the second
// before it (a rate the export passes even on a busy machine): no chapter is
// lost, and the pace printed at the end is slower
// than the one asked for.
TEST_P(ParallelExportTest, AHostThatRefusesAboveARateGetsEveryChapter) {
  std::mutex mutex;
  std::deque<std::chrono::steady_clock::time_point> recent;
  int refused = 0;
  proxy.SetScript([&](const std::string& target, int) {
    ScriptedReply reply;
    reply.forward = true;
    if (target.rfind("/yuedu/novel/", 0) != 0) return reply;
    reply.delayMs = 10;
    const std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    while (!recent.empty() && now - recent.front() > std::chrono::seconds(1)) recent.pop_front();
    recent.push_back(now);
    if (recent.size() > 40) {
      reply.forward = false;
      reply.status = 429;
      reply.body = "Too Many Requests";
      ++refused;
    }
    return reply;
  });
  test::TempDir home, scratch;
  WriteSettings(home.path(), "8");
  const CliRun run = RunCli(scratch.path(), home.path(), Args());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_GT(refused, 0);
  EXPECT_EQ(run.err.find("failed"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("could not be fetched"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("pace: 8 pages at once, gap 0 ms"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("pace: "), std::string::npos) << run.err;
}

// The host answers requests, then refuses a burst of them (429) while the
// export has no retries left for them (fetch.retries=0): those chapters are
// asked for again once the pace has slowed, and none is lost. (The burst
// comes late in the book, so that the slower pace after it is short.)
TEST_P(ParallelExportTest, ChaptersRefusedInTheFirstBurstAreAskedForAgain) {
  std::mutex mutex;
  int chapterRequests = 0;
  proxy.SetScript([&](const std::string& target, int) {
    ScriptedReply reply;
    reply.forward = true;
    if (target.rfind("/yuedu/novel/", 0) != 0) return reply;
    const std::lock_guard lock(mutex);
    ++chapterRequests;
    if (chapterRequests > 120 && chapterRequests <= 126) {
      reply.forward = false;
      reply.status = 429;
      reply.body = "Too Many Requests";
    }
    return reply;
  });
  test::TempDir home, scratch;
  WriteSettings(home.path(), "4", "0");
  proxy.ClearLog();
  const CliRun run = RunCli(scratch.path(), home.path(), Args());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("failed"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("could not be fetched"), std::string::npos) << run.err;
  // Every chapter was asked for, the refused ones once more.
  std::vector<std::string> requests = proxy.TargetsUnder("/yuedu/novel/");
  std::sort(requests.begin(), requests.end());
  std::vector<std::string> unique = requests;
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  EXPECT_EQ(requests.size(), unique.size() + 6);
}

INSTANTIATE_TEST_SUITE_P(Formats, ParallelExportTest, ::testing::Values("html", "txt", "epub"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qb
