// Retries and the per-host pace of the HTTP client, against a scripted server
// on 127.0.0.1: the requests made, the waits between them (on a fake clock
// where nothing real is waited for) and the result.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "base/settings.h"
#include "harvest/harvest.h"
#include "net/http_client.h"
#include "net/notice.h"
#include "net/pace.h"
#include "net/retry.h"
#include "support/fake_clock.h"
#include "support/loopback_server.h"
#include "support/scripted_server.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;

// The body repeats the status, so a test that expects "status 200" also sees that no text of an
// earlier failed reply was left in the body.
ScriptedReply Status(int status, std::map<std::string, std::string> headers = {}) {
  ScriptedReply r;
  r.status = status;
  r.headers = std::move(headers);
  r.body = "status " + std::to_string(status);
  return r;
}
ScriptedReply Ok() { return Status(200); }
// A good reply that comes late. With a delay of 1500 ms and a read time-out of 300 ms the client
// gives up first, so the try counts as failed although the status is 200.
ScriptedReply Stall(int ms) {
  ScriptedReply r = Ok();
  r.delayMs = ms;
  return r;
}

// Answers hit n with replies[n - 1], and every later hit with the last one.
ScriptedServer::Script InTurn(std::vector<ScriptedReply> replies) {
  // The list is captured by value because the script runs long after this call has returned. Hits
  // count from 1: with two replies, hit 1 takes index 0 and hit 5 takes min(5, 2) - 1 = 1. The
  // list must hold at least one reply, or the index would wrap round.
  return [replies](const std::string&, int hit) { return replies[std::min<size_t>(hit, replies.size()) - 1]; };
}

// HTTP dates are in GMT, hence gmtime_r and the fixed zone name. The day and month names follow
// the C locale, which has to be an English one here.
std::string HttpDate(std::time_t at) {
  char text[64];
  std::tm tm{};
  gmtime_r(&at, &tm);
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// In every case the number of requests is one more than the number of waits, since a wait is only
// made when another try follows it.
struct RetryCase {
  const char* name;
  std::vector<ScriptedReply> replies;
  // Tries after the first one, so 2 allows up to three requests.
  int retries;
  int requests;                                        // made in all
  bool delivers;                                       // the last one delivered the page
  // Both bounds are inclusive. They are a range because the back-off is spread at random; a
  // Retry-After in seconds is exact and has equal bounds.
  std::vector<std::pair<long long, long long>> waits;  // each wait's bounds in ms
  const char* error = "";                              // a part of the error message
  long readTimeoutMs = 20000;
};

class RetryTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(RetryTest, RequestsWaitsAndResult) {
  const RetryCase& c = GetParam();
  ScriptedServer server;
  server.SetScript(InTurn(c.replies));
  HttpOptions options;
  options.readTimeoutMs = c.readTimeoutMs;
  options.retries = c.retries;
  options.backoffMs = 500;
  HttpClient client(options);
  FakeClock clock;
  // The fake clock records each wait instead of sleeping, so a Retry-After of 3 s costs no time.
  // The read time-out and the server's delay still run in real time.
  client.SetClock(&clock);
  std::string body;
  if (c.delivers) {
    ASSERT_NO_THROW(client.Get(server.Url("/page"), body));
    EXPECT_EQ(body, "status 200");
  } else {
    try {
      client.Get(server.Url("/page"), body);
      // This records the failure without throwing, so the catch below cannot swallow it.
      ADD_FAILURE() << "no error";
    } catch (const FetchError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(server.Targets().size(), static_cast<size_t>(c.requests));
  const std::vector<long long> waits = clock.waits();
  // Ends the test on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(waits.size(), c.waits.size());
  for (size_t i = 0; i < waits.size(); ++i) {
    EXPECT_GE(waits[i], c.waits[i].first) << "wait " << i;
    EXPECT_LE(waits[i], c.waits[i].second) << "wait " << i;
  }
}

// A base of 500 ms gives 375 to 625, and its double 750 to 1250. The date case is built before the
// tests run and holds whole seconds only, so its 5 s may have shrunk by the time the reply is
// read; hence the lower bound of 3000.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetryTest,
    ::testing::Values(
        // Doubling with ±25 %: 500 ms, then 1000 ms.
        RetryCase{"FailsTwiceThenDelivers", {Status(503), Status(502), Ok()}, 2, 3, true, {{375, 625}, {750, 1250}}},
        RetryCase{"GivesUpAfterItsRetries", {Status(500)}, 2, 3, false, {{375, 625}, {750, 1250}}, "HTTP error 500"},
        RetryCase{"NoRetriesWhenSwitchedOff", {Status(503), Ok()}, 0, 1, false, {}, "HTTP error 503"},
        RetryCase{"NotFoundIsNotRetried", {Status(404), Ok()}, 2, 1, false, {}, "HTTP error 404"},
        RetryCase{"ForbiddenIsNotRetried", {Status(403), Ok()}, 2, 1, false, {}, "HTTP error 403"},
        RetryCase{"TooManyRequestsWaitsItsRetryAfter",
                  {Status(429, {{"Retry-After", "3"}}), Ok()},
                  2,
                  2,
                  true,
                  {{3000, 3000}}},
        RetryCase{"TooManyRequestsWithoutRetryAfterBacksOff", {Status(429), Ok()}, 2, 2, true, {{375, 625}}},
        RetryCase{"RetryAfterAsADate",
                  {Status(503, {{"Retry-After", HttpDate(std::time(nullptr) + 5)}}), Ok()},
                  2,
                  2,
                  true,
                  {{3000, 6000}}},
        RetryCase{"RetryAfterOverThirtySecondsEndsTheRetries",
                  {Status(429, {{"Retry-After", "31"}}), Ok()},
                  2,
                  1,
                  false,
                  {},
                  "Retry-After longer than 30 s"},
        RetryCase{"AStallIsRetried", {Stall(1500), Ok()}, 1, 2, true, {{375, 625}}, "", 300},
        RetryCase{"AStallWithoutRetriesFails", {Stall(1500), Ok()}, 0, 1, false, {}, "read time-out", 300}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RetryRefusedTest, ARefusedConnectionIsTriedAgain) {
  ClosedPort closed;
  HttpOptions options;
  options.retries = 3;
  HttpClient client(options);
  FakeClock clock;
  client.SetClock(&clock);
  std::string body;
  EXPECT_THROW(client.Get(closed.Url("/x"), body), FetchError);
  // No server is there to count the tries, so the waits stand for them: three waits, one before
  // each retry.
  EXPECT_EQ(clock.waits().size(), 3u);
}

// Cancel ends a wait at once, and no request follows it: the stop flag that
// also aborts transfers, and the export's Cancel that only ends waits.
class RetryCancelTest : public ::testing::TestWithParam<bool> {};

// This one runs on the real clock, as it is the breaking off of a real wait that is tested. A
// back-off of 20 s is at least 15 s after the random quarter, so ending within 5 s shows that the
// wait was cut short.
TEST_P(RetryCancelTest, StopInterruptsTheWaitAtOnce) {
  ScriptedServer server;
  server.SetScript(InTurn({Status(503)}));
  HttpOptions options;
  options.retries = 2;
  options.backoffMs = 20000;
  HttpClient client(options);
  std::atomic<bool> stop{false};
  if (GetParam())
    client.SetStopFlag(&stop);
  else
    client.SetWaitStopFlag(&stop);
  std::thread cancel([&] {
    // Leaves time for the 503 to arrive and the wait to begin, so that the flag meets a waiting
    // client.
    std::this_thread::sleep_for(200ms);
    stop.store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  std::string body;
  try {
    client.Get(server.Url("/page"), body);
    ADD_FAILURE() << "no error";
  } catch (const FetchError& e) {
    EXPECT_NE(std::string(e.what()).find("stopped"), std::string::npos) << e.what();
  }
  // The thread holds a reference to the stop flag and must end before the flag goes out of scope.
  cancel.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(server.Targets().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Flags, RetryCancelTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "StopFlag" : "WaitStopFlag"; });

// The notice is fetched once, whatever fetch.retries says.
TEST(RetryNoticeTest, TheNoticeIsNeverRetried) {
  ScriptedServer server;
  // A second request would be answered with 200, and would show in the count of targets below.
  server.SetScript(InTurn({Status(503), Ok()}));
  Settings s = DefaultSettings();
  s.fetchRetries = "5";
  s.noticeBase = server.Origin();
  // The same settings give 0 for the notice and 5 for the shared options, so the exception lies in
  // the options passed in.
  EXPECT_EQ(WithFetchLimits(HttpOptions::Notice(), s).retries, 0);
  EXPECT_EQ(WithFetchLimits(HttpOptions::Shared(), s).retries, 5);
  HttpClient client(WithFetchLimits(HttpOptions::Notice(), s));
  EXPECT_FALSE(FetchNotice(client, s).has_value());
  EXPECT_EQ(server.Targets().size(), 1u);
}

struct TuningCase {
  const char* name;
  const char* text;  // the settings file
  int retries;
  long backoffMs;
  long gapMs;
};

class FetchTuningTest : public ::testing::TestWithParam<TuningCase> {};

TEST_P(FetchTuningTest, SettingsReachTheClient) {
  const TuningCase& c = GetParam();
  const HttpOptions o = WithFetchLimits(HttpOptions::Shared(), ParseSettings(c.text));
  EXPECT_EQ(o.retries, c.retries);
  EXPECT_EQ(o.backoffMs, c.backoffMs);
  EXPECT_EQ(o.gapMs, c.gapMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchTuningTest,
    ::testing::Values(TuningCase{"Defaults", "", 2, 500, 0},
                      TuningCase{"Set", "fetch.retries=4\nfetch.backoff-ms=100\nfetch.gap-ms=250\n", 4, 100, 250},
                      TuningCase{"Off", "fetch.retries=0\nfetch.backoff-ms=0\nfetch.gap-ms=0\n", 0, 0, 0},
                      TuningCase{"NotNumbersKeepTheDefaults",
                                 "fetch.retries=-1\nfetch.backoff-ms=1.5\nfetch.gap-ms=x\n", 2, 500, 0},
                      // Ten retries and a minute at most, also for numbers of more than nine digits.
                      TuningCase{"LargeValuesAreHeldToTheLimits",
                                 "fetch.retries=999999999\nfetch.backoff-ms=999999999\nfetch.gap-ms=99999999999999\n",
                                 10, 60000, 60000},
                      TuningCase{"JustAboveTheLimits", "fetch.retries=11\nfetch.backoff-ms=60001\nfetch.gap-ms=60001\n",
                                 10, 60000, 60000},
                      TuningCase{"AtTheLimits", "fetch.retries=10\nfetch.backoff-ms=60000\nfetch.gap-ms=60000\n", 10,
                                 60000, 60000}),
    [](const auto& info) { return std::string(info.param.name); });

// The second argument is the number of the retry, from 1, and the third a random share from 0 to
// 1, where 0.5 changes nothing. Retry 3 on a base of 400 is 400 * 4 = 1600 before the spread.
TEST(BackoffTest, DoublesWithinAQuarterEitherWay) {
  const RetryPolicy p{5, 400};
  EXPECT_EQ(BackoffMs(p, 1, 0.5), 400);
  EXPECT_EQ(BackoffMs(p, 2, 0.5), 800);
  EXPECT_EQ(BackoffMs(p, 3, 0.0), 1200);  // 1600 - 25 %
  EXPECT_EQ(BackoffMs(p, 3, 1.0), 2000);  // 1600 + 25 %
  EXPECT_EQ(BackoffMs(RetryPolicy{5, 0}, 3, 0.7), 0);
}

// However long the first wait and however many doublings, one wait is a minute at most.
TEST(BackoffTest, NoWaitIsLongerThanAMinute) {
  EXPECT_EQ(BackoffMs(RetryPolicy{10, 60000}, 1, 1.0), 60000);
  EXPECT_EQ(BackoffMs(RetryPolicy{10, 60000}, 1, 0.0), 45000);
  EXPECT_EQ(BackoffMs(RetryPolicy{10, 500}, 10, 0.5), 60000);  // 256 s doubled up
  EXPECT_EQ(BackoffMs(RetryPolicy{10, 999999999}, 40, 1.0), 60000);
}

// Options made past the settings are held to the same limits: ten retries, a
// minute's wait each.
TEST(RetryLimitTest, RetriesAndWaitsAreHeldToTheLimits) {
  ScriptedServer server;
  server.SetScript(InTurn({Status(503)}));
  HttpOptions options;
  options.retries = 1000000;
  options.backoffMs = 999999999;
  HttpClient client(options);
  FakeClock clock;
  client.SetClock(&clock);
  std::string body;
  EXPECT_THROW(client.Get(server.Url("/page"), body), FetchError);
  EXPECT_EQ(server.Targets().size(), 11u);
  const std::vector<long long> waits = clock.waits();
  ASSERT_EQ(waits.size(), 10u);
  // The first wait is a minute moved by its jitter; every later one is past a minute before it is held.
  EXPECT_GE(waits[0], 45000);
  EXPECT_LE(waits[0], 60000);
  for (size_t i = 1; i < waits.size(); ++i) EXPECT_EQ(waits[i], 60000) << "wait " << i;
}

TEST(RetryAfterTest, SecondsDatesAndNonsense) {
  EXPECT_EQ(ParseRetryAfter(" 7\r\n", 0), 7000);
  EXPECT_EQ(ParseRetryAfter("0", 0), 0);
  EXPECT_EQ(ParseRetryAfter("Wed, 21 Oct 2015 07:28:00 GMT", 1445412470), 10000);
  EXPECT_EQ(ParseRetryAfter("Wed, 21 Oct 2015 07:28:00 GMT", 1445412490), 0);  // past
  EXPECT_FALSE(ParseRetryAfter("soon", 0).has_value());
  // Found by fuzz_retry_after: ten digits with leading zeros were read as 999999999 s.
  EXPECT_EQ(ParseRetryAfter("0000000005", 0), 5000);
  EXPECT_EQ(ParseRetryAfter("99999999999", 0), 999999999000LL);
  // Found by fuzz_retry_after: a date in the year 99999999 overflowed when made milliseconds.
  EXPECT_EQ(ParseRetryAfter("31 Dec 99999999", 0), 999999999000LL);
  EXPECT_EQ(ParseRetryAfter("Fri, 31 Dec 9999 23:59:59 GMT", 0), 999999999000LL);
  EXPECT_EQ(ParseRetryAfter("Dec 31 2147483647", 0), 999999999000LL);
  EXPECT_FALSE(ParseRetryAfter("", 0).has_value());
}

TEST(HostPaceTest, OneRequestPerGapPerHost) {
  HostPace pace;
  FakeClock clock;
  const auto never = [] { return false; };
  EXPECT_TRUE(pace.Acquire("a:80", 100, clock, never));  // at once
  EXPECT_TRUE(pace.Acquire("b:80", 100, clock, never));  // another host: at once
  EXPECT_TRUE(pace.Acquire("a:80", 100, clock, never));  // 100 ms after the first
  EXPECT_TRUE(pace.Acquire("a:80", 0, clock, never));    // no gap: at once
  // Just one of the four calls waited, and for the full gap, as the fake clock does not move on
  // between the calls.
  EXPECT_EQ(clock.waits(), (std::vector<long long>{100}));
  // The key drops the user name and lowers the case but keeps the port, so different spellings of
  // one host share a pace.
  EXPECT_EQ(HostOf("http://User@Example.COM:8080/a?b"), "example.com:8080");
  EXPECT_EQ(HostOf("no address"), "");
}

// Two threads with a client each, one host: the requests arrive at least a gap apart.
TEST(HostPaceTest, AcrossTwoThreads) {
  // The shared pace outlives a single test; slots left by earlier requests are cleared before, and
  // this test's own afterwards.
  HostPace::Shared().Reset();
  ScriptedServer server;
  server.SetScript(InTurn({Ok()}));
  constexpr long kGap = 150;
  const auto fetchThree = [&](int who) {
    HttpOptions options;
    options.gapMs = kGap;
    // Each thread has its own client, so only the shared pace can keep their requests apart.
    HttpClient client(options);
    std::string body;
    for (int i = 0; i < 3; ++i) client.Get(server.Url("/t" + std::to_string(who) + "/" + std::to_string(i)), body);
  };
  std::thread a(fetchThree, 1), b(fetchThree, 2);
  a.join();
  b.join();
  std::vector<long long> at = server.ArrivalsMs();
  ASSERT_EQ(at.size(), 6u);
  // The neighbours compared below must be in order of time, whichever thread sent them. With the
  // slack, each pair must be at least 150 - 40 = 110 ms apart.
  std::sort(at.begin(), at.end());
  // A little slack for the time a request takes to arrive after its slot.
  for (size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], kGap - 40) << "request " << i;
  HostPace::Shared().Reset();
}

}  // namespace
}  // namespace qb::test
