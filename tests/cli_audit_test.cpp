// `quillbay-cli audit` on a 多玩 contents page with chapters left out, one
// listed twice and two swapped: the findings at their entries, then the summary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "base/settings.h"
#include "demo/demo_sites.h"
#include "net/http_client.h"
#include "support/run_cli.h"
#include "support/sample_home.h"
#include "support/scripted_server.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

using test::OutputLines;

// The contents page's <li> lines, in order, and what stands around them.
struct ContentsPage {
  std::string head, tail;
  std::vector<std::string> rows;
  // Cuts the page after every row end, whose tag and line break make 7 bytes. Bytes between two
  // rows go with the later one, so Join() on untouched rows gives back the same page.
  explicit ContentsPage(const std::string& page) {
    const size_t first = page.find("<li>"), last = page.rfind("</li>\r\n");
    head = page.substr(0, first);
    tail = page.substr(last + 7);
    for (size_t at = first; at < last + 7;) {
      const size_t end = page.find("</li>\r\n", at) + 7;
      rows.push_back(page.substr(at, end - at));
      at = end;
    }
  }
  std::string Join() const {
    std::string out = head;
    for (const auto& r : rows) out += r;
    return out + tail;
  }
};

TEST(CliAudit, MarksGapsRepeatsAndDisorderAtTheirEntries) {
  DemoSites sites;
  test::ScriptedServer proxy{sites.Url("")};
  test::TempDir home, scratch;
  test::WriteSampleSettings(home.path(), sites, proxy);
  auto run = [&](const std::vector<std::string>& args) { return test::RunCli(scratch.path(), home.path(), args); };

  const auto whole = run({"audit", "1", "book/1001/", "书"});
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  EXPECT_EQ(whole.out, "目录完整\n");
  // Read from the log of the audit above: its first request below /duowan/ is the contents page.
  const std::string contents = proxy.TargetsUnder("/duowan/").front();

  std::string page;
  // Fetched before the script is set, so these are the site's own bytes.
  HttpClient(HttpOptions::Shared()).Get(proxy.Url(contents), page);
  ContentsPage spoiled(page);
  ASSERT_GT(spoiled.rows.size(), 10u);
  // Entries (from 0): 0 1 2 [3 4 gone] 5 6 6' 8 7 9 …
  std::swap(spoiled.rows[7], spoiled.rows[8]);
  // The edits run from the back forward: removing entries 3 and 4 first would shift the positions
  // used here.
  spoiled.rows.insert(spoiled.rows.begin() + 7, spoiled.rows[6]);
  spoiled.rows.erase(spoiled.rows.begin() + 3, spoiled.rows.begin() + 5);
  const std::string body = spoiled.Join();
  // Only the contents page is replaced; every other target is still forwarded.
  proxy.SetScript([&](const std::string& target, int) {
    test::ScriptedReply reply;
    reply.forward = target != contents;
    reply.body = body;
    return reply;
  });

  const auto audited = run({"audit", "1", "book/1001/", "书"});
  // Findings alone leave the status at 0.
  ASSERT_EQ(audited.exitCode, 0) << audited.err;
  const std::vector<std::string> lines = OutputLines(audited.out);
  ASSERT_EQ(lines.size(), 4u) << audited.out;
  // A gap is reported at the entry after it, counted from 0: entry 3 is now chapter 6, following
  // chapter 3.
  EXPECT_EQ(lines[0].substr(0, 6), "gap\t3\t") << lines[0];
  EXPECT_NE(lines[0].find("\t缺第 4–5 章"), std::string::npos) << lines[0];
  // The field counts from 0, the message from 1: the copy at entry 5 repeats entry 4, its "第 5 项".
  EXPECT_EQ(lines[1].substr(0, 12), "duplicate\t5\t") << lines[1];
  EXPECT_NE(lines[1].find("\t重复：同第 5 项（第 7 章）"), std::string::npos) << lines[1];
  // Chapter 9 now stands at entry 6, so chapter 8 at entry 7 is the one out of order. It is not
  // counted as missing, which keeps the summary at 2.
  EXPECT_EQ(lines[2].substr(0, 8), "order\t7\t") << lines[2];
  EXPECT_NE(lines[2].find("第八章"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], "缺 2 章，重复 1 章，乱序 1 章");

  const auto usage = run({"audit", "1"});
  EXPECT_EQ(usage.exitCode, 1);
}

}  // namespace
}  // namespace qb
