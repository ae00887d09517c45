// `quillbay-cli export` with a chapter that comes back as a block page: the
// export lists it at the end on standard error, and `--retry-failed` fetches
// only that chapter again; `--refresh` fetches every chapter past the cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "base/gbk.h"
#include "base/settings.h"
#include "base/textfile.h"
#include "demo/demo_sites.h"
#include "support/run_cli.h"
#include "support/scripted_server.h"
#include "temp_dir.h"

namespace qb {
namespace {

using test::CliRun;
using test::RunCli;
using test::ScriptedReply;
using test::ScriptedServer;

TEST(CliExportRetryTest, ListsTheFailedChapterAndRetriesOnlyIt) {
  DemoSites sites;
  ScriptedServer proxy(sites.Url(""));
  const std::string blocked = "/yuedu/novel/20001/3.html";
  bool blockedOnce = false;  // the script runs under the server's lock
  proxy.SetScript([&](const std::string& target, int) {
    ScriptedReply reply;
    reply.forward = target != blocked || std::exchange(blockedOnce, true);
    reply.body = Gbk("<html><body>访问过于频繁，请稍后再试</body></html>");
    return reply;
  });
  test::TempDir home, scratch;
  Settings s = DefaultSettings();
  sites.Apply(s);
  proxy.Redirect(s);
  std::filesystem::create_directories(home.path() / "set");
  std::ofstream ini(home.path() / "set" / "settings.ini");
  for (const auto& key : SettingKeys()) ini << key.key << "=" << GbkToUtf8(s.*key.field) << "\n";
  ini.close();

  const std::vector<std::string> args = {"export", "2", "20001", "书"};
  const CliRun first = RunCli(scratch.path(), home.path(), args);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const size_t listed = first.err.find("1 chapters failed");
  ASSERT_NE(listed, std::string::npos) << first.err;
  EXPECT_NE(first.err.find("3.htm 第三章", listed), std::string::npos) << first.err;
  const auto page3 = home.path() / "download" / "小说阅读网" / "书" / "3.htm";
  EXPECT_NE(ReadFileBytes(page3)->find(Gbk("连接超时")), std::string::npos);

  proxy.ClearLog();
  std::vector<std::string> retry = args;
  retry.push_back("--retry-failed");
  const CliRun second = RunCli(scratch.path(), home.path(), retry);
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(proxy.TargetsUnder("/yuedu/"), (std::vector<std::string>{"/yuedu/partlist/20001/", blocked}));
  EXPECT_EQ(second.err.find("chapters failed"), std::string::npos) << second.err;
  EXPECT_EQ(ReadFileBytes(page3)->find(Gbk("连接超时")), std::string::npos);

  // Nothing failed any more: nothing to retry.
  const CliRun third = RunCli(scratch.path(), home.path(), retry);
  EXPECT_EQ(third.exitCode, 0);
  EXPECT_NE(third.err.find("no chapter failed"), std::string::npos) << third.err;

  // --refresh: every chapter fetched again; without it, none (all are cached).
  proxy.ClearLog();
  ASSERT_EQ(RunCli(scratch.path(), home.path(), args).exitCode, 0);
  EXPECT_EQ(proxy.TargetsUnder("/yuedu/novel/").size(), 0u);
  std::vector<std::string> refresh = args;
  refresh.push_back("--refresh");
  ASSERT_EQ(RunCli(scratch.path(), home.path(), refresh).exitCode, 0);
  EXPECT_GT(proxy.TargetsUnder("/yuedu/novel/").size(), 100u);
}

}  // namespace
}  // namespace qb
