// The HTTP client, SaveUrlToFile and FetchSitePage against the loopback server.
#include "net/http_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "base/gbk.h"
#include "base/settings.h"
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

// Kept well under the 2 to 3 second bounds the tests put on elapsed time, so a stalled read can
// fail and still meet them.
constexpr long kReadTimeoutMs = 500;

// Shortened time-outs so a stall fails in about a second.
HttpOptions Short(HttpOptions options = HttpOptions::Shared()) {
  options.readTimeoutMs = kReadTimeoutMs;
  // Below the 2.5 s that the failure cases allow, so even a connection attempt that runs to its
  // limit ends within the bound.
  options.connectTimeoutMs = 2000;
  return options;
}

// For the stop tests: no read time-out, so only the stop flag can end /hang.
HttpOptions NoReadTimeout() {
  HttpOptions options = Short();
  // Zero turns the inactivity limit off. With the 500 ms value, a hanging request would end by
  // itself and a stop test could not tell which of the two ended it.
  options.readTimeoutMs = 0;
  return options;
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Polls `done` for up to 3 s.
bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + 3s;
  while (!done()) {
    // The deadline is looked at after `done` has failed, so a condition that turns true during the
    // last sleep still counts as met.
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
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file, so callers can read it or serve it at once.
  std::ofstream(path, std::ios::binary) << bytes;
}

// A Get on another thread, with its outcome kept for the test thread.
class BackgroundGet final {
 public:
  // The client is held by reference and used from the new thread, so it has to outlive this
  // object. The tests declare the client first, and the destructor's join then finishes before the
  // client goes away.
  BackgroundGet(HttpClient& client, std::string url)
      : thread_([this, &client, url = std::move(url)] {
          try {
            client.Get(url, dest_);
            outcome_ = "no error";
          } catch (const FetchError& e) {
            outcome_ = e.what();
          } catch (const std::exception& e) {
            // An exception that leaves a thread function terminates the whole process. Keeping it
            // as text lets the test fail normally and shows that the type was wrong.
            outcome_ = std::string("not a FetchError: ") + e.what();
          }
        }) {}
  ~BackgroundGet() {
    // Covers a test that leaves early through a failed ASSERT before calling Outcome(). Destroying
    // a std::thread that is still joinable would terminate the program.
    if (thread_.joinable()) thread_.join();
  }
  BackgroundGet(const BackgroundGet&) = delete;
  BackgroundGet& operator=(const BackgroundGet&) = delete;

  // Joins and returns the FetchError message, or "no error".
  std::string Outcome() {
    // The join also makes the worker's writes to outcome_ and dest_ visible here, so dest() may be
    // read after this call but not before it. A second call would throw, because the thread is no
    // longer joinable.
    thread_.join();
    return outcome_;
  }
  const std::string& dest() const { return dest_; }

 private:
  std::string dest_ = "old";
  std::string outcome_;
  // Must stay the last member. Members are initialised in declaration order, and the thread starts
  // writing to dest_ and outcome_ as soon as it is constructed.
  std::thread thread_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  LoopbackServer server;
};

TEST_F(HttpClientTest, SendsHttp11AndTheSitesHeadersAlsoAfterARedirect) {
  HttpClient client(Short());
  // The second address reaches the same echo page through a redirect, so the checks below then
  // apply to the headers of the follow-up request.
  for (const std::string& url : {server.Url("/headers"), server.Url("/goto?to=" + server.Url("/headers"))}) {
    SCOPED_TRACE(url);
    std::string echo;
    client.Get(url, echo);
    // A multimap keeps repeated headers apart. A plain map would hide a header that was sent
    // twice, such as a library default next to the client's own.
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
      // Exactly one is required: 0 means the header was lost and 2 means it was duplicated. ASSERT
      // stops here because the find below needs an entry to read.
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
  // Without this count, an unchanged destination could also mean that the request was not sent.
  EXPECT_EQ(server.Hits("/empty"), 1);
}

TEST_F(HttpClientTest, FollowsFifteenRedirectsInARow) {
  HttpClient client(Short());
  std::string dest;
  // Fifteen is the highest number allowed. The failure case that starts at /redirect/16 covers the
  // other side of the boundary.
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

  // An empty body leaves the destination alone, so "none" surviving means the server received no
  // cookie from the second client.
  std::string other = "none";
  second.Get(server.Url("/cookie/echo"), other);
  EXPECT_EQ(other, "none");

  // Cleared because an empty echo would keep the earlier cookie text and let the next comparison
  // pass without a cookie being sent.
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
  // The bound is 1.5 * 500 / 1000 = 0.75 s. A transfer longer than that has clearly outlasted the
  // 0.5 s limit, so finishing shows that the limit restarts as data arrives.
  EXPECT_GT(seconds, 1.5 * kReadTimeoutMs / 1000.0) << "the download was too quick to show anything";
  ASSERT_EQ(dest.size(), LoopbackServer::BigBody().size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two large bodies. The size
  // assertion above already reports a short or long download.
  EXPECT_TRUE(dest == LoopbackServer::BigBody());
}

TEST_F(HttpClientTest, StopAbortsATransferInProgressAndRefusesNewOnesUntilCleared) {
  HttpClient client(NoReadTimeout());
  const auto start = Clock::now();
  BackgroundGet get(client, server.Url("/hang"));
  // Stopping before the request has reached the server would test the refusal of a new fetch, not
  // the abort of a running one.
  ASSERT_TRUE(WaitFor([&] { return server.Hits("/hang") == 1; }));
  client.Stop();
  const std::string outcome = get.Outcome();
  EXPECT_LT(SecondsSince(start), 3.0);
  EXPECT_NE(outcome.find("stopped"), std::string::npos) << outcome;
  EXPECT_EQ(get.dest(), "old");

  std::string dest = "old";
  // The stop stays in force after the aborted transfer. The zero hits below show that the client
  // refuses before it sends anything to the server.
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
  // The client is given the address of the flag, not its value, so the store made below by this
  // thread can be noticed while the other thread is inside Get.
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
  // This flag belongs to the caller, so the test lowers it by itself and does not call
  // ClearStop().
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
    // The first arrival may be held for up to 3 s, which the usual 500 ms read time-out would cut
    // short, so both clients run without one.
    BackgroundGet getA(a, server.Url("/rendezvous?ms=3000"));
    BackgroundGet getB(b, server.Url("/rendezvous?ms=3000"));
    ASSERT_EQ(getA.Outcome(), "no error");
    ASSERT_EQ(getB.Outcome(), "no error");
    ASSERT_EQ(getA.dest(), "met");
    ASSERT_EQ(server.MaxConcurrency(), 2);
  }
  // The block above left a maximum of 2 and two hits on the same path. Both would spoil the counts
  // of 1 and 4 expected below.
  server.ResetCounters();

  HttpClient client(Short());
  // Sized before the threads start, so nothing reallocates. Thread 0 writes slots 0 and 1, thread
  // 1 writes slots 2 and 3 (t * 2 + i), and no lock is needed.
  std::vector<std::string> bodies(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2; ++i) client.Get(server.Url("/rendezvous"), bodies[static_cast<size_t>(t * 2 + i)]);
    });
  }
  for (auto& thread : threads) thread.join();
  // Two threads share the client, yet the server sees one request at a time. Each request
  // therefore waits in vain for a partner and is answered "alone".
  EXPECT_EQ(server.MaxConcurrency(), 1);
  EXPECT_EQ(server.Hits("/rendezvous"), 4);
  for (const auto& body : bodies) EXPECT_EQ(body, "alone");
}

// Send's `meanwhile` runs once the request is out and before its answer is
// read: run there, it asks a second /rendezvous through another client, which
// the server pairs with the first only while the first is still waiting. So
// on a new connection and on the one kept from the request before.
TEST_F(HttpClientTest, MeanwhileRunsOnceWhileTheAnswerIsAwaited) {
  HttpClient client(NoReadTimeout());
  HttpClient other(NoReadTimeout());
  for (const char* connection : {"new", "kept"}) {
    SCOPED_TRACE(connection);
    std::string second;
    int runs = 0;
    std::function<void()> meanwhile = [&] {
      ++runs;
      other.Get(server.Url("/rendezvous?ms=3000"), second);
    };
    PageRequest request;
    request.url = server.Url("/rendezvous?ms=3000");
    std::string dest;
    client.Send(request, dest, {}, meanwhile);
    EXPECT_EQ(dest, "met");
    EXPECT_EQ(second, "met");
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(meanwhile);
  }
}

// Where the request never goes out, `meanwhile` is left to the caller; an
// error from it ends the transfer and leaves through Send; a request tried
// again runs it once. The client serves the next request as usual after each.
TEST_F(HttpClientTest, MeanwhileIsLeftWhereNothingWentOutAndItsErrorLeavesThroughSend) {
  HttpOptions retried = Short();
  retried.retries = 2;
  retried.backoffMs = 1;
  HttpClient client(retried);
  int runs = 0;
  std::function<void()> meanwhile = [&] { ++runs; };
  PageRequest request;
  std::string dest = "old";
  request.url = server.Url("/ok");
  // A public site's page may not come from this machine: refused before any request.
  EXPECT_THROW(client.Send(request, dest, "http://93.184.216.34/", meanwhile), FetchError);
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(meanwhile);

  request.url = server.Url("/status/503");
  EXPECT_THROW(client.Send(request, dest, {}, meanwhile), FetchError);
  EXPECT_EQ(server.Hits("/status/503"), 3);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(meanwhile);

  meanwhile = [] { throw std::runtime_error("the work failed"); };
  request.url = server.Url("/stall");
  const auto start = Clock::now();
  try {
    client.Send(request, dest, {}, meanwhile);
    ADD_FAILURE() << "no error";
  } catch (const FetchError& e) {
    ADD_FAILURE() << "a FetchError: " << e.what();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the work failed");
  }
  EXPECT_LT(SecondsSince(start), 2.0);  // the stalled answer was not waited for
  EXPECT_EQ(dest, "old");

  request.url = server.Url("/ok");
  client.Send(request, dest, {}, meanwhile);
  EXPECT_EQ(dest, "ok");
}

// Every row must throw FetchError with a message that names the address and
// the reason, and leave the destination as it was.
struct Targets {
  // Holds references to the fixture's servers, so it is valid only while the running test's
  // fixture exists.
  const LoopbackServer& server;
  const ClosedPort& closed;
  std::string fileUrl;  // file: address of an existing file
};

struct FailureCase {
  const char* name;
  // A function and not a string, because ports and file paths are known only once the fixture
  // exists, long after the table of cases is built.
  std::string (*url)(const Targets&);
  HttpOptions options;
  const char* says;
};

// Gives the test framework a readable name to print in place of the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class HttpClientFailureTest : public ::testing::TestWithParam<FailureCase> {
 protected:
  LoopbackServer server;
  ClosedPort closed;
  TempDir dir;
};

TEST_P(HttpClientFailureTest, ThrowsFetchErrorAndKeepsTheDestination) {
  const FailureCase& c = GetParam();
  // The file really exists and is readable, so a file: address can fail only because the client
  // refuses the scheme, not because there is nothing to read.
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
    // rfind with position 0 matches only at the start, so this means "begins with". For redirects
    // it is the address first asked for that must lead the message, not the target.
    EXPECT_EQ(message.rfind(url, 0), 0u) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
  }
  EXPECT_EQ(dest, "old");
  EXPECT_LT(SecondsSince(start), 2.5);
}

// Shared options fail at the sixteenth redirect, while the chapter list and notice options fail at
// the first. The scheme rule is tried both on the address itself and on the target of a redirect.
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
       // The port is that of the running server, so a refused connection cannot be the reason for
       // the failure.
       return t.server.Url("/goto?to=ftp://127.0.0.1:" + std::to_string(t.server.port()) + "/ok");
     },
     Short(), "only http and https"},
    {"FileAddress", [](const Targets& t) { return t.fileUrl; }, Short(), "only http and https"},
    {"FtpAddress", [](const Targets& t) { return "ftp://127.0.0.1:" + std::to_string(t.server.port()) + "/ok"; },
     Short(), "only http and https"},
};

INSTANTIATE_TEST_SUITE_P(Cases, HttpClientFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Hostile servers: a body over the cap fails as soon as that is known, a
// body of exactly the cap passes, and a drip ends at the deadline.
constexpr long long kMiB = 1024 * 1024;

struct LimitCase {
  const char* name;
  std::string path;
  long long maxBytes;
  long deadlineMs;
  long long bodySize;             // >= 0: the fetch succeeds with Filler(bodySize); -1: it fails
  std::vector<std::string> says;  // the failure's message holds each of these
  long long receivedAtMost;       // > 0: the message's "N bytes received" is over the cap and at most this
  // Set for rows whose body is too large or too slow to be fully sent before the client leaves. A
  // small body may already sit in the socket buffers, and then no drop would be seen.
  bool serverSeesDrop;            // the client went away before the body ended
  double seconds;                 // the fetch ends within this long
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

// The number just before `marker` in `message`, or -1.
long long NumberBefore(const std::string& message, const std::string& marker) {
  // For "1048577 bytes received" and the marker " bytes received", `at` is 7, the scan walks back
  // to 0 and the result is 1048577.
  const size_t at = message.find(marker);
  if (at == std::string::npos) return -1;
  size_t begin = at;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(message[begin - 1]))) --begin;
  // No digit directly before the marker leaves `begin` equal to `at`. The check also keeps
  // std::stoll from throwing on an empty string.
  return begin == at ? -1 : std::stoll(message.substr(begin, at - begin));
}

class HttpClientLimitTest : public ::testing::TestWithParam<LimitCase> {
 protected:
  LoopbackServer server;
};

TEST_P(HttpClientLimitTest, EndsHostileBodiesAndKeepsFairOnes) {
  const LimitCase& c = GetParam();
  HttpOptions options = Short();
  options.readTimeoutMs = 2000;  // far above the drip's gap: only the deadline can end a drip
  options.maxBytes = c.maxBytes;
  options.deadlineMs = c.deadlineMs;
  HttpClient client(options);
  const std::string url = server.Url(c.path);
  std::string dest = "old";
  std::string outcome = "no error";
  const auto start = Clock::now();
  try {
    client.Get(url, dest);
  } catch (const FetchError& e) {
    outcome = e.what();
  }
  const double seconds = SecondsSince(start);
  EXPECT_LT(seconds, c.seconds) << outcome;
  // A deadline counts from the start of the fetch: it ends nothing sooner.
  if (outcome.find("deadline") != std::string::npos) {
    // For the 300 ms row this asks for at least 0.3 s, while the row's upper bound is 1.5 s.
    EXPECT_GE(seconds, c.deadlineMs / 1000.0);
  }

  if (c.bodySize >= 0) {
    EXPECT_EQ(outcome, "no error");
    ASSERT_EQ(dest.size(), static_cast<size_t>(c.bodySize));
    EXPECT_TRUE(dest == LoopbackServer::Filler(static_cast<size_t>(c.bodySize)));
  } else {
    EXPECT_EQ(outcome.rfind(url + ": ", 0), 0u) << outcome;
    for (const std::string& part : c.says)
      EXPECT_NE(outcome.find(part), std::string::npos) << part << " in " << outcome;
    EXPECT_EQ(dest, "old");
  }
  if (c.receivedAtMost > 0) {
    const long long received = NumberBefore(outcome, " bytes received");
    // With the 1 MiB cap the endless chunked row must report from 1048577 up to 1048576 plus one
    // libcurl write. A larger number would mean the body was still collected after passing the
    // cap.
    EXPECT_GT(received, c.maxBytes) << outcome;
    EXPECT_LE(received, c.receivedAtMost) << outcome;
  }
  if (c.serverSeesDrop) {
    // The server counts by path without the query, so "/drip?ms=100" is looked up as "/drip".
    // Without a '?' find returns npos and substr keeps the whole path.
    const std::string path = c.path.substr(0, c.path.find('?'));
    // The server learns of the closed connection on its own thread, possibly after Get has already
    // thrown, hence the wait.
    EXPECT_TRUE(WaitFor([&] { return server.Dropped(path) == 1; }));
    // Far less than a whole hostile body went out: the client stopped reading early.
    EXPECT_LT(server.BodyBytesSent(path), 64 * kMiB);
  }
}

const LimitCase kLimits[] = {
    // 256 MiB: more than the sockets can hold, so the server sees the client go.
    {"AnnouncedLengthOverTheCap",
     "/sized/268435456",
     kMiB,
     120000,
     -1,
     {"页面过大", "announces 268435456 bytes", "cap of 1048576 bytes"},
     0,
     true,
     1.0},
    // The body never comes: the announced length alone ends the fetch.
    {"AnnouncedLengthRefusedBeforeTheBody",
     "/announce/4194304",
     kMiB,
     120000,
     -1,
     {"页面过大", "announces 4194304 bytes", "cap of 1048576 bytes"},
     0,
     false,
     1.0},
    {"OneByteOverTheCapWithLength",
     "/sized/1048577",
     kMiB,
     120000,
     -1,
     {"页面过大", "announces 1048577 bytes"},
     0,
     false,
     1.0},
    {"ExactlyTheCapWithLength", "/sized/1048576", kMiB, 120000, 1048576, {}, 0, false, 1.0},
    // 512 MiB of chunks, cut off at the cap: only a little more than 1 MiB ever
    // reaches the client (one read of the transfer's at most).
    {"EndlessChunksPastTheCap",
     "/chunked/536870912",
     kMiB,
     120000,
     -1,
     {"页面过大", "bytes received", "cap of 1048576 bytes"},
     kMiB + kHttpReceiveBuffer,
     true,
     1.0},
    {"OneByteOverTheCapInChunks",
     "/chunked/1048577",
     kMiB,
     120000,
     -1,
     {"页面过大", "1048577 bytes received", "cap of 1048576 bytes"},
     1048577,
     false,
     1.0},
    {"ExactlyTheCapInChunks", "/chunked/1048576", kMiB, 120000, 1048576, {}, 0, false, 1.0},
    {"NoCap", "/sized/4194304", 0, 120000, 4194304, {}, 0, false, 2.0},
    // One byte every 100 ms never trips the 2 s read time-out; the deadline ends it.
    {"DeadlineEndsADrip", "/drip?ms=100", 64 * kMiB, 300, -1, {"deadline of 0.3 s", "fetch.deadline-s"}, 0, true, 1.5},
};

INSTANTIATE_TEST_SUITE_P(Cases, HttpClientLimitTest, ::testing::ValuesIn(kLimits),
                         [](const auto& info) { return std::string(info.param.name); });

// The body handed over piece by piece (GetPieces) meets the same caps and
// deadline, with the same messages; the pieces of a fair body make it whole,
// begun once with the length the server announced (-1 for chunks).
TEST_P(HttpClientLimitTest, TheSameLimitsHoldForABodyInPieces) {
  const LimitCase& c = GetParam();
  HttpOptions options = Short();
  options.readTimeoutMs = 2000;
  options.maxBytes = c.maxBytes;
  options.deadlineMs = c.deadlineMs;
  HttpClient client(options);
  const std::string url = server.Url(c.path);
  struct Gather final : BodySink {
    void Begin(long long announced) override {
      begun.push_back(announced);
      body.clear();
    }
    void Piece(std::string_view piece) override {
      body += piece;
      ++pieces;
    }
    std::vector<long long> begun;
    std::string body;
    int pieces = 0;
  } sink;
  std::string outcome = "no error";
  try {
    client.GetPieces(url, sink);
  } catch (const FetchError& e) {
    outcome = e.what();
  }
  if (c.bodySize >= 0) {
    EXPECT_EQ(outcome, "no error");
    ASSERT_EQ(sink.body.size(), static_cast<size_t>(c.bodySize));
    EXPECT_TRUE(sink.body == LoopbackServer::Filler(static_cast<size_t>(c.bodySize)));
    const bool announced = c.path.rfind("/sized/", 0) == 0;
    EXPECT_EQ(sink.begun, std::vector<long long>{announced ? c.bodySize : -1});
    EXPECT_GT(sink.pieces, 1);  // a megabyte and more comes in pieces
  } else {
    EXPECT_EQ(outcome.rfind(url + ": ", 0), 0u) << outcome;
    for (const std::string& part : c.says)
      EXPECT_NE(outcome.find(part), std::string::npos) << part << " in " << outcome;
    // A length announced over the cap is refused before any piece is handed over.
    if (outcome.find("announces") != std::string::npos) EXPECT_TRUE(sink.begun.empty());
  }
  if (c.receivedAtMost > 0) {
    const long long received = NumberBefore(outcome, " bytes received");
    EXPECT_GT(received, c.maxBytes) << outcome;
    EXPECT_LE(received, c.receivedAtMost) << outcome;
  }
}

TEST_F(HttpClientTest, SetLimitsChangesTheCapAndTheDeadlineOfLaterFetches) {
  HttpClient client(Short());
  std::string dest;
  // 2 MiB is under the default cap of 64 MiB and over the 1 MiB set next, so the same address
  // passes first and fails afterwards.
  client.Get(server.Url("/sized/2097152"), dest);
  EXPECT_EQ(dest.size(), 2097152u);

  client.SetLimits(kMiB, 250);
  EXPECT_EQ(client.options().maxBytes, kMiB);
  EXPECT_EQ(client.options().deadlineMs, 250);
  try {
    client.Get(server.Url("/sized/2097152"), dest);
    ADD_FAILURE() << "no FetchError";
  } catch (const FetchError& e) {
    EXPECT_NE(std::string(e.what()).find("页面过大"), std::string::npos) << e.what();
  }
  // Still the body of the first fetch: the refused one must not clear or shorten it.
  EXPECT_EQ(dest.size(), 2097152u);
  // A gap of 50 ms stays far below the 500 ms read time-out, so it is the 250 ms deadline that
  // ends this fetch.
  EXPECT_THROW(client.Get(server.Url("/drip?ms=50"), dest), FetchError);

  client.SetLimits(0, 0);  // no cap, no deadline
  // The same client object works again after two failed fetches, so neither failure leaves a limit
  // or an error behind.
  client.Get(server.Url("/sized/2097152"), dest);
  EXPECT_EQ(dest.size(), 2097152u);
}

TEST(HttpOptionsTest, TheBuiltInClientsKeepTheirValuesAndGetTheDefaultLimits) {
  struct Row {
    const char* name;
    HttpOptions options;
    bool followRedirects;
    long maxRedirects;
  };
  for (const Row& row :
       {Row{"Shared", HttpOptions::Shared(), true, 15}, Row{"ChapterList", HttpOptions::ChapterList(), false, 0},
        Row{"Notice", HttpOptions::Notice(), false, 0}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.options.readTimeoutMs, 20000);
    EXPECT_EQ(row.options.connectTimeoutMs, 20000);
    EXPECT_EQ(row.options.followRedirects, row.followRedirects);
    EXPECT_EQ(row.options.maxRedirects, row.maxRedirects);
    EXPECT_EQ(row.options.maxBytes, 64 * kMiB);
    EXPECT_EQ(row.options.deadlineMs, 120000);
  }
}

// A cap above 1 GiB counts as 1 GiB, so no offset of a capped body nears 2 GiB;
// 0 or less is no cap, and a negative deadline none.
TEST(HttpOptionsTest, CapsAboveOneGibCountAsOneGib) {
  struct Row {
    long long maxBytes;
    long deadlineMs;
    long long effectiveBytes;
    long effectiveMs;
  };
  // The rows are far above 1 GiB, one byte above, exactly at it, zero and negative. The LL suffix
  // is needed because 4 << 30 does not fit in a 32-bit int.
  for (const Row& row : {Row{4LL << 30, 1000, 1LL << 30, 1000}, Row{(1LL << 30) + 1, 1, 1LL << 30, 1},
                         Row{1LL << 30, 5, 1LL << 30, 5}, Row{0, 0, 0, 0}, Row{-5, -5, 0, 0}}) {
    SCOPED_TRACE(row.maxBytes);
    HttpOptions options;
    options.maxBytes = row.maxBytes;
    options.deadlineMs = row.deadlineMs;
    // The limits are given once through the constructor and once through SetLimits, since both
    // ways in must apply the same clamping.
    HttpClient made(options);
    EXPECT_EQ(made.options().maxBytes, row.effectiveBytes);
    EXPECT_EQ(made.options().deadlineMs, row.effectiveMs);
    HttpClient set;
    set.SetLimits(row.maxBytes, row.deadlineMs);
    EXPECT_EQ(set.options().maxBytes, row.effectiveBytes);
    EXPECT_EQ(set.options().deadlineMs, row.effectiveMs);
  }
}

// The settings fetch.max-mb and fetch.deadline-s reach the client's options.
struct FetchLimitsCase {
  const char* name;
  const char* settingsText;
  long long maxBytes;
  long deadlineMs;
};

void PrintTo(const FetchLimitsCase& c, std::ostream* os) { *os << c.name; }

class WithFetchLimitsTest : public ::testing::TestWithParam<FetchLimitsCase> {};

TEST_P(WithFetchLimitsTest, GivesTheSettingsAsBytesAndMilliseconds) {
  const FetchLimitsCase& c = GetParam();
  const Settings s = ParseSettings(c.settingsText);
  // Two bases with different redirect rules show that the limits are laid over the given options
  // and do not reset them to one common set.
  for (const HttpOptions& base : {HttpOptions::Shared(), HttpOptions::ChapterList()}) {
    const HttpOptions o = WithFetchLimits(base, s);
    EXPECT_EQ(o.maxBytes, c.maxBytes);
    EXPECT_EQ(o.deadlineMs, c.deadlineMs);
    // Nothing else changes.
    EXPECT_EQ(o.readTimeoutMs, base.readTimeoutMs);
    EXPECT_EQ(o.followRedirects, base.followRedirects);
    EXPECT_EQ(o.maxRedirects, base.maxRedirects);
  }
  HttpClient client;
  // The second route changes a client that already exists and has to reach the same numbers as the
  // options built above.
  ApplyFetchLimits(client, s);
  EXPECT_EQ(client.options().maxBytes, c.maxBytes);
  EXPECT_EQ(client.options().deadlineMs, c.deadlineMs);
}

// Half a MiB gives 524288 bytes and 0.25 s gives 250 ms. The tiny values come to less than one
// unit but end as 1, because 0 would switch the limit off. A written 0 or a negative number is
// rejected, so settings cannot remove a limit as SetLimits(0, 0) does.
const FetchLimitsCase kFetchLimits[] = {
    {"Defaults", "", 64 * kMiB, 120000},
    {"Set", "fetch.max-mb=2\nfetch.deadline-s=30\n", 2 * kMiB, 30000},
    {"Fractions", "fetch.max-mb=0.5\nfetch.deadline-s=0.25\n", kMiB / 2, 250},
    {"AboveOneGib", "fetch.max-mb=4096\nfetch.deadline-s=99999999999999999999\n", 1LL << 30, 1000000000000L},
    {"TinyIsStillACap", "fetch.max-mb=0.0000001\nfetch.deadline-s=0.0000001\n", 1, 1},
    {"InvalidKeepTheDefaults", "fetch.max-mb=0\nfetch.deadline-s=-5\n", 64 * kMiB, 120000},
};

INSTANTIATE_TEST_SUITE_P(Cases, WithFetchLimitsTest, ::testing::ValuesIn(kFetchLimits),
                         [](const auto& info) { return std::string(info.param.name); });

class HttpSaveUrlToFileTest : public ::testing::Test {
 protected:
  LoopbackServer server;
  ClosedPort closed;
  // Must be declared before the two paths below, which are initialised from it.
  TempDir dir;
  // A GBK file name, to show it reaches the disk as the same name in UTF-8.
  std::string gbkFile = dir.gbk() + Gbk("第一章.txt");
  std::filesystem::path realFile = dir.path() / std::filesystem::path(u8"第一章.txt");
};

TEST_F(HttpSaveUrlToFileTest, WritesTheBodyInPlaceOfTheOldFile) {
  // If any of the old content survived, leftover x bytes would break the comparison below.
  WriteFile(realFile, std::string(1000, 'x'));
  HttpClient client(Short());
  // Saved under the GBK name but read back through the UTF-8 path, so a missing name conversion
  // would fail here too.
  EXPECT_TRUE(SaveUrlToFile(client, server.Url("/fixtures/gbk_page.html"), gbkFile));
  EXPECT_EQ(ReadFile(realFile), LoopbackServer::Fixture("gbk_page.html"));
  // Nothing else is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(HttpSaveUrlToFileTest, AFailureRemovesTheOldFileAndReturnsFalse) {
  // One address answers with an error status and the other accepts no connection, so both a
  // refused page and an absent server are covered.
  for (const std::string& url : {server.Url("/status/500"), closed.Url("/ok")}) {
    SCOPED_TRACE(url);
    // Written anew in every round, because the round before has deleted it. The assertion after it
    // makes sure that the later absence is the work of SaveUrlToFile.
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
  // Called while the test runs, so fixtures are not read during static initialisation.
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
  // SiteByCode may give null for a code it does not know. Without this check such a row would
  // quietly run as the "no site" case.
  ASSERT_TRUE(c.siteCode == 0 || site);
  HttpClient client(Short());
  // The rows that expect an empty string rely on this start value: a page that cannot be decoded
  // must replace "old" with nothing, whereas a failed fetch or an empty body keeps it.
  std::string page = "old";
  FetchSitePage(client, server.Url(std::string("/fixtures/") + c.fixture), site, page);
  EXPECT_EQ(page, c.expected());
}

// Site 1 is converted from UTF-8 to GBK, with '?' for a character GBK lacks and an empty page for
// malformed or cut-off input. Site 2 and the case without a site get the bytes exactly as served,
// even when these are UTF-8 or malformed.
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
  // The kept page is already GBK, and its bytes are not valid UTF-8. Decoding it a second time
  // would turn it into an empty page, which the comparison would show.
  std::string page = Gbk("旧页");
  FetchSitePage(client, server.Url("/empty"), SiteByCode(1), page);
  EXPECT_EQ(page, Gbk("旧页"));
}

TEST_F(FetchSitePageTest, FailuresAreFetchErrorsAndKeepThePage) {
  HttpClient client(Short());
  std::string page = "old";
  // The error is thrown before any decoding takes place, so the caller's page is not emptied as it
  // is for malformed UTF-8.
  EXPECT_THROW(FetchSitePage(client, server.Url("/status/500"), SiteByCode(1), page), FetchError);
  EXPECT_EQ(page, "old");
}

}  // namespace
}  // namespace qb
