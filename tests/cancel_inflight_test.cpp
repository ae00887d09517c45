// Stopping an export while several of its requests are in flight (a host
// that answers slowly, fetch.concurrency above 1): every page in the folder
// is whole, nothing is written once the export has returned, and the folder
// is a whole book of the pages written (index, links).
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "base/appearance.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "base/settings.h"
#include "base/sites.h"
#include "export/export_book.h"
#include "harvest/shapes/duowan_shape.h"
#include "net/client_context.h"
#include "net/http_client.h"
#include "net/pace.h"
#include "support/link_check.h"
#include "support/test_files.h"
#include "temp_dir.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
constexpr int kChapters = 60;
constexpr int kAnswerMs = 150;

// 多玩 chapter pages, each answered after kAnswerMs, counting the requests in flight.
class SlowSite {
 public:
  SlowSite() {
    server_.new_task_queue = [] { return new httplib::ThreadPool(16); };
    server_.Get(R"(/site1/book/1/(\d+)\.html)", [this](const httplib::Request& req, httplib::Response& res) {
      ++inFlight_;
      std::this_thread::sleep_for(std::chrono::milliseconds(kAnswerMs));
      const std::string n = req.matches[1];
      std::string page = "<html><head><meta charset=\"utf-8\"><title>章</title></head><body>";
      page += std::string(shapes::duowan::kChapterText) + "<h1>第" + n + "章</h1>";
      for (int i = 0; i < 40; ++i) page += "第" + n + "章的正文，青石巷的夏天。<br>";
      page += "</div></body></html>";
      res.set_content(page, "text/html; charset=utf-8");
      ++answered_;
      --inFlight_;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~SlowSite() {
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int inFlight() const { return inFlight_; }
  int answered() const { return answered_; }

 private:
  httplib::Server server_;
  std::atomic<int> inFlight_{0}, answered_{0};
  int port_ = 0;
  std::thread thread_;
};

// Name → bytes of every file under `folder`.
std::map<std::string, std::string> Files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = test::ReadFile(e.path());
  return files;
}

class CancelInFlightTest : public ::testing::TestWithParam<int> {};

TEST_P(CancelInFlightTest, StoppedWithRequestsOutstandingLeavesAWholeBook) {
  HostPace::Shared().Reset();
  SlowSite site;
  test::TempDir home;
  Settings settings = DefaultSettings();
  settings.site1Base = site.Url("/site1");
  settings.cacheChapters = "off";
  settings.fetchConcurrency = std::to_string(GetParam());
  ExportRequest request;
  for (int i = 0; i < kChapters; ++i) {
    request.chapters.names.push_back(Gbk("第") + std::to_string(i + 1) + Gbk("章"));
    request.chapters.addresses.push_back(site.Url("/site1/book/1/" + std::to_string(i + 1) + ".html"));
  }
  request.bookAddress = "book/1/";
  request.bookName = Gbk("慢书");
  request.appearance = DefaultAppearance(settings);

  // The same book exported whole, for the bytes of each page.
  test::TempDir wholeHome;
  ExportResult whole;
  {
    HostPace::Shared().Reset();
    HttpClient client(WithFetchLimits(HttpOptions::Shared(), settings));
    ClientHarvestContext ctx(client, SiteByCode(1), settings, wholeHome.gbk());
    whole = ExportBook(ctx, *SiteByCode(1), request);
    ASSERT_EQ(whole.end, ExportEnd::Finished);
  }
  const auto wholeFiles = Files(RealPath(whole.folder));

  HostPace::Shared().Reset();
  const Site& duowan = *SiteByCode(1);
  HttpClient client(WithFetchLimits(HttpOptions::Shared(), settings));
  ClientHarvestContext ctx(client, &duowan, settings, home.gbk());
  std::atomic<bool> stop{false};
  ctx.SetStopFlag(&stop);
  // Stop once some chapters came and several requests are outstanding.
  const int answeredBefore = site.answered();
  std::atomic<int> inFlightAtStop{0};
  std::thread stopper([&] {
    while (!(site.answered() >= answeredBefore + 8 && site.inFlight() >= 3))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    inFlightAtStop = site.inFlight();
    stop = true;
  });
  const ExportResult result = ExportBook(ctx, duowan, request);
  stopper.join();
  ASSERT_EQ(result.end, ExportEnd::Stopped);
  EXPECT_GE(inFlightAtStop.load(), 3);
  ASSERT_TRUE(result.unwrittenFrom.has_value());
  EXPECT_GT(*result.unwrittenFrom, 0);
  EXPECT_LT(*result.unwrittenFrom, kChapters);

  const fs::path folder = RealPath(result.folder);
  const auto atReturn = Files(folder);
  // The requests that were outstanding come back meanwhile: none of them is written.
  std::this_thread::sleep_for(std::chrono::milliseconds(3 * kAnswerMs));
  EXPECT_EQ(Files(folder), atReturn);

  // The pages listed from the first on, and every link leads to a file.
  const int written = *result.unwrittenFrom;
  std::vector<std::string> expected;
  for (int n = 0; n < written; ++n) expected.push_back(std::to_string(n) + ".htm");
  EXPECT_EQ(test::IndexedPages(folder), expected);
  EXPECT_EQ(test::DeadLinks(folder), std::vector<std::string>{});
  // Only whole pages: each the whole export's, but the last, whose 下一页 leads
  // to the index; that one ends as the whole export's does.
  for (const auto& [name, bytes] : atReturn) {
    if (name == "index.htm") continue;
    ASSERT_EQ(wholeFiles.count(name), 1u) << "a stray file: " << name;
    const std::string& full = wholeFiles.at(name);
    const int n = std::stoi(name);
    EXPECT_LT(n, written) << name;
    if (n + 1 < written) {
      EXPECT_EQ(bytes, full) << name;
    } else {
      const std::string tail = full.substr(full.size() - 16);
      EXPECT_NE(bytes.find(Gbk("青石巷的夏天")), std::string::npos) << name << " lacks its text";
      EXPECT_TRUE(bytes.size() > tail.size() && bytes.compare(bytes.size() - tail.size(), tail.size(), tail) == 0)
          << name << " is cut short";
    }
  }
  HostPace::Shared().Reset();
}

INSTANTIATE_TEST_SUITE_P(Slots, CancelInFlightTest, ::testing::Values(4, 8),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace qb
