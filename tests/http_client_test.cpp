// The HTTP client, SaveUrlToFile and FetchSitePage against the loopback server.
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "base/gbk.h"
#include "base/sites.h"
#include "net/fetch.h"
#include "support/loopback_server.h"
#include "temp_dir.h"

namespace qb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ClosedPort;
using test::LoopbackServer;
using test::TempDir;

constexpr long kReadTimeoutMs = 500;

// Shortened time-outs so a stall fails in about a second.
HttpOptions Short(HttpOptions options = HttpOptions::Shared()) {
  options.readTimeoutMs = kReadTimeoutMs;
  options.connectTimeoutMs = 2000;
  return options;
}

// For the stop tests: no read time-out, so only the stop flag can end /hang.
HttpOptions NoReadTimeout() {
  HttpOptions options = Short();
  options.readTimeoutMs = 0;
  return options;
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Polls `done` for up to 3 s.
bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + 3s;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A Get on another thread, with its outcome kept for the test thread.
class BackgroundGet final {
 public:
  BackgroundGet(HttpClient& client, std::string url)
      : thread_([this, &client, url = std::move(url)] {
          try {
            client.Get(url, dest_);
            outcome_ = "no error";
          } catch (const FetchError& e) {
            outcome_ = e.what();
          } catch (const std::exception& e) {
            outcome_ = std::string("not a FetchError: ") + e.what();
          }
        }) {}
  ~BackgroundGet() {
    if (thread_.joinable()) thread_.join();
  }
  BackgroundGet(const BackgroundGet&) = delete;
  BackgroundGet& operator=(const BackgroundGet&) = delete;

  // Joins and returns the FetchError message, or "no error".
  std::string Outcome() {
    thread_.join();
    return outcome_;
  }
  const std::string& dest() const { return dest_; }

 private:
  std::string dest_ = "old";
  std::string outcome_;
  std::thread thread_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  LoopbackServer server;
};

TEST_F(HttpClientTest, SendsHttp11AndTheSitesHeadersAlsoAfterARedirect) {
  HttpClient client(Short());
  for (const std::string& url : {server.Url("/headers"), server.Url("/goto?to=" + server.Url("/headers"))}) {
    SCOPED_TRACE(url);
    std::string echo;
    client.Get(url, echo);
    std::multimap<std::string, std::string> headers;
    std::istringstream lines(echo);
    for (std::string line; std::getline(lines, line);) {
      const size_t colon = line.find(": ");
      ASSERT_NE(colon, std::string::npos) << line;
      headers.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
    const std::map<std::string, std::string> expected = {
        {"User-Agent", "Mozilla/3.0 (compatible; Indy Library)"},
        {"Accept", "text/html, */*"},
        {"Content-Type", "text/html"},
        {"Version", "HTTP/1.1"},
    };
    for (const auto& [name, value] : expected) {
      ASSERT_EQ(headers.count(name), 1u) << name << " in:\n" << echo;
      EXPECT_EQ(headers.find(name)->second, value);
    }
  }
}

TEST_F(HttpClientTest, BodyReplacesTheDestinationAndAnEmptyBodyKeepsIt) {
  HttpClient client(Short());
  std::string dest = "old";
  client.Get(server.Url("/fixtures/gbk_page.html"), dest);
  EXPECT_EQ(dest, LoopbackServer::Fixture("gbk_page.html"));  // byte for byte, no conversion
  client.Get(server.Url("/ok"), dest);
  EXPECT_EQ(dest, "ok");  // replaced, not appended to
  client.Get(server.Url("/empty"), dest);
  EXPECT_EQ(dest, "ok");
  EXPECT_EQ(server.Hits("/empty"), 1);
}

TEST_F(HttpClientTest, FollowsFifteenRedirectsInARow) {
  HttpClient client(Short());
  std::string dest;
  client.Get(server.Url("/redirect/15"), dest);
  EXPECT_EQ(dest, "ok");
  EXPECT_EQ(server.Hits("/redirect/1"), 1);
  EXPECT_EQ(server.Hits("/ok"), 1);
}

TEST_F(HttpClientTest, KeepsCookiesWithinOneClientObjectOnly) {
  HttpClient first(Short());
  HttpClient second(Short());
  std::string echo = "old";
  first.Get(server.Url("/cookie/echo"), echo);
  EXPECT_EQ(echo, "old");  // no cookie yet: empty body
  std::string ignored;
  first.Get(server.Url("/cookie/set"), ignored);
  first.Get(server.Url("/cookie/echo"), echo);
  EXPECT_EQ(echo, "qb_session=abc123");

  std::string other = "none";
  second.Get(server.Url("/cookie/echo"), other);
  EXPECT_EQ(other, "none");

  echo.clear();
  first.Get(server.Url("/cookie/echo"), echo);
  EXPECT_EQ(echo, "qb_session=abc123");
}

// The body takes about twice the read time-out to arrive, but no gap between
// its chunks comes near it.
TEST_F(HttpClientTest, ReadTimeOutLimitsInactivityNotTheWholeDownload) {
  HttpClient client(Short());
  std::string dest;
  const auto start = Clock::now();
  client.Get(server.Url("/big-slow"), dest);
  const double seconds = SecondsSince(start);
  EXPECT_GT(seconds, 1.5 * kReadTimeoutMs / 1000.0) << "the download was too quick to show anything";
  ASSERT_EQ(dest.size(), LoopbackServer::BigBody().size());
  EXPECT_TRUE(dest == LoopbackServer::BigBody());
}

TEST_F(HttpClientTest, StopAbortsATransferInProgressAndRefusesNewOnesUntilCleared) {
  HttpClient client(NoReadTimeout());
  const auto start = Clock::now();
  BackgroundGet get(client, server.Url("/hang"));
  ASSERT_TRUE(WaitFor([&] { return server.Hits("/hang") == 1; }));
  client.Stop();
  const std::string outcome = get.Outcome();
  EXPECT_LT(SecondsSince(start), 3.0);
  EXPECT_NE(outcome.find("stopped"), std::string::npos) << outcome;
  EXPECT_EQ(get.dest(), "old");

  std::string dest = "old";
  EXPECT_THROW(client.Get(server.Url("/ok"), dest), FetchError);
  EXPECT_EQ(server.Hits("/ok"), 0);
  EXPECT_EQ(dest, "old");

  client.ClearStop();
  client.Get(server.Url("/ok"), dest);
  EXPECT_EQ(dest, "ok");
}

TEST_F(HttpClientTest, AnExternalStopFlagAbortsATransferInProgress) {
  HttpClient client(NoReadTimeout());
  std::atomic<bool> stop{false};
  client.SetStopFlag(&stop);
  const auto start = Clock::now();
  BackgroundGet get(client, server.Url("/hang"));
  ASSERT_TRUE(WaitFor([&] { return server.Hits("/hang") == 1; }));
  stop.store(true);
  const std::string outcome = get.Outcome();
  EXPECT_LT(SecondsSince(start), 3.0);
  EXPECT_NE(outcome.find("stopped"), std::string::npos) << outcome;

  std::string dest = "old";
  EXPECT_THROW(client.Get(server.Url("/ok"), dest), FetchError);
  EXPECT_EQ(server.Hits("/ok"), 0);
  stop.store(false);
  client.Get(server.Url("/ok"), dest);
  EXPECT_EQ(dest, "ok");
}

// /rendezvous waits for a second request, so requests that could overlap do.
TEST_F(HttpClientTest, OneClientNeverCarriesTwoRequestsAtOnce) {
  {
    // Two client objects do overlap, and the server sees it.
    HttpClient a(NoReadTimeout());
    HttpClient b(NoReadTimeout());
    BackgroundGet getA(a, server.Url("/rendezvous?ms=3000"));
    BackgroundGet getB(b, server.Url("/rendezvous?ms=3000"));
    ASSERT_EQ(getA.Outcome(), "no error");
    ASSERT_EQ(getB.Outcome(), "no error");
    ASSERT_EQ(getA.dest(), "met");
    ASSERT_EQ(server.MaxConcurrency(), 2);
  }
  server.ResetCounters();

  HttpClient client(Short());
  std::vector<std::string> bodies(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2; ++i) client.Get(server.Url("/rendezvous"), bodies[static_cast<size_t>(t * 2 + i)]);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(server.MaxConcurrency(), 1);
  EXPECT_EQ(server.Hits("/rendezvous"), 4);
  for (const auto& body : bodies) EXPECT_EQ(body, "alone");
}

// Every row must throw FetchError with a message that names the address and
// the reason, and leave the destination as it was.
struct Targets {
  const LoopbackServer& server;
  const ClosedPort& closed;
  std::string fileUrl;  // file: address of an existing file
};

struct FailureCase {
  const char* name;
  std::string (*url)(const Targets&);
  HttpOptions options;
  const char* says;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class HttpClientFailureTest : public ::testing::TestWithParam<FailureCase> {
 protected:
  LoopbackServer server;
  ClosedPort closed;
  TempDir dir;
};

TEST_P(HttpClientFailureTest, ThrowsFetchErrorAndKeepsTheDestination) {
  const FailureCase& c = GetParam();
  const std::filesystem::path file = dir.path() / "page.html";
  WriteFile(file, "<html>readable</html>");
  const Targets targets{server, closed, "file://" + file.string()};
  const std::string url = c.url(targets);

  HttpClient client(c.options);
  std::string dest = "old";
  const auto start = Clock::now();
  try {
    client.Get(url, dest);
    ADD_FAILURE() << "no FetchError; body: " << dest.substr(0, 200);
  } catch (const FetchError& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.rfind(url, 0), 0u) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
  }
  EXPECT_EQ(dest, "old");
  EXPECT_LT(SecondsSince(start), 2.5);
}

const FailureCase kFailures[] = {
    {"Status500", [](const Targets& t) { return t.server.Url("/status/500"); }, Short(), "HTTP error 500"},
    {"Status404", [](const Targets& t) { return t.server.Url("/status/404"); }, Short(), "HTTP error 404"},
    {"ClosedPort", [](const Targets& t) { return t.closed.Url("/ok"); }, Short(), "connect"},
    {"ReadTimeOut", [](const Targets& t) { return t.server.Url("/stall"); }, Short(), "read time-out"},
    {"SixteenRedirects", [](const Targets& t) { return t.server.Url("/redirect/16"); }, Short(),
     "more than 15 redirects"},
    {"ChapterListRedirect", [](const Targets& t) { return t.server.Url("/redirect/1"); },
     Short(HttpOptions::ChapterList()), "not followed"},
    {"NoticeRedirect", [](const Targets& t) { return t.server.Url("/redirect/1"); }, Short(HttpOptions::Notice()),
     "not followed"},
    {"RedirectToFile", [](const Targets& t) { return t.server.Url("/goto?to=" + t.fileUrl); }, Short(),
     "only http and https"},
    {"RedirectToFtp",
     [](const Targets& t) {
       return t.server.Url("/goto?to=ftp://127.0.0.1:" + std::to_string(t.server.port()) + "/ok");
     },
     Short(), "only http and https"},
    {"FileAddress", [](const Targets& t) { return t.fileUrl; }, Short(), "only http and https"},
    {"FtpAddress", [](const Targets& t) { return "ftp://127.0.0.1:" + std::to_string(t.server.port()) + "/ok"; },
     Short(), "only http and https"},
};

INSTANTIATE_TEST_SUITE_P(Cases, HttpClientFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

class HttpSaveUrlToFileTest : public ::testing::Test {
 protected:
  LoopbackServer server;
  ClosedPort closed;
  TempDir dir;
  // A GBK file name, to show it reaches the disk as the same name in UTF-8.
  std::string gbkFile = dir.gbk() + Gbk("第一章.txt");
  std::filesystem::path realFile = dir.path() / std::filesystem::path(u8"第一章.txt");
};

TEST_F(HttpSaveUrlToFileTest, WritesTheBodyInPlaceOfTheOldFile) {
  WriteFile(realFile, std::string(1000, 'x'));
  HttpClient client(Short());
  EXPECT_TRUE(SaveUrlToFile(client, server.Url("/fixtures/gbk_page.html"), gbkFile));
  EXPECT_EQ(ReadFile(realFile), LoopbackServer::Fixture("gbk_page.html"));
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(HttpSaveUrlToFileTest, AFailureRemovesTheOldFileAndReturnsFalse) {
  for (const std::string& url : {server.Url("/status/500"), closed.Url("/ok")}) {
    SCOPED_TRACE(url);
    WriteFile(realFile, "old chapter");
    ASSERT_TRUE(std::filesystem::exists(realFile));
    HttpClient client(Short());
    EXPECT_FALSE(SaveUrlToFile(client, url, gbkFile));
    EXPECT_FALSE(std::filesystem::exists(realFile));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// FetchSitePage: the page as the cutters see it, by site.
struct PageCase {
  const char* name;
  int siteCode;  // 0: no site
  const char* fixture;
  std::string (*expected)();
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class FetchSitePageCaseTest : public ::testing::TestWithParam<PageCase> {
 protected:
  LoopbackServer server;
};

TEST_P(FetchSitePageCaseTest, GivesThePageInGbk) {
  const PageCase& c = GetParam();
  const Site* site = c.siteCode ? SiteByCode(c.siteCode) : nullptr;
  ASSERT_TRUE(c.siteCode == 0 || site);
  HttpClient client(Short());
  std::string page = "old";
  FetchSitePage(client, server.Url(std::string("/fixtures/") + c.fixture), site, page);
  EXPECT_EQ(page, c.expected());
}

const PageCase kPages[] = {
    // gbk_page.html is utf8_page.html converted by a separate tool.
    {"Site1Utf8Page", 1, "utf8_page.html", [] { return LoopbackServer::Fixture("gbk_page.html"); }},
    {"Site1Emoji", 1, "emoji_utf8.html", [] { return Utf8ToGbk("<p>读书?快乐</p>\n"); }},
    {"Site1StrayByte", 1, "malformed_utf8.html", [] { return std::string(); }},
    {"Site1TruncatedAtTheEnd", 1, "truncated_utf8.html", [] { return std::string(); }},
    {"Site2Utf8Page", 2, "utf8_page.html", [] { return LoopbackServer::Fixture("utf8_page.html"); }},
    {"Site2GbkPage", 2, "gbk_page.html", [] { return LoopbackServer::Fixture("gbk_page.html"); }},
    {"Site2MalformedUtf8", 2, "malformed_utf8.html", [] { return LoopbackServer::Fixture("malformed_utf8.html"); }},
    {"NoSite", 0, "emoji_utf8.html", [] { return LoopbackServer::Fixture("emoji_utf8.html"); }},
};

INSTANTIATE_TEST_SUITE_P(Pages, FetchSitePageCaseTest, ::testing::ValuesIn(kPages),
                         [](const auto& info) { return std::string(info.param.name); });

class FetchSitePageTest : public ::testing::Test {
 protected:
  LoopbackServer server;
};

TEST_F(FetchSitePageTest, AnEmptyBodyKeepsThePageOfAUtf8Site) {
  HttpClient client(Short());
  std::string page = Gbk("旧页");
  FetchSitePage(client, server.Url("/empty"), SiteByCode(1), page);
  EXPECT_EQ(page, Gbk("旧页"));
}

TEST_F(FetchSitePageTest, FailuresAreFetchErrorsAndKeepThePage) {
  HttpClient client(Short());
  std::string page = "old";
  EXPECT_THROW(FetchSitePage(client, server.Url("/status/500"), SiteByCode(1), page), FetchError);
  EXPECT_EQ(page, "old");
}

}  // namespace
}  // namespace qb
