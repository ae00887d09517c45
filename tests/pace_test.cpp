// The host's adapted pace on a fake clock (refusals, Retry-After, slow
// answers, recovery), and the rate and time-left texts of an export.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/export_rate.h"
#include "net/pace.h"
#include "support/fake_clock.h"

namespace qb::test {
namespace {

// `times` requests with the same answer: one after another, or (together)
// all entered before any of them ends.
struct Step {
  long status;
  long long retryAfterMs;
  long long answerMs;
  int times;
  bool together = false;
};

struct PaceCase {
  const char* name;
  int maxSlots;
  std::vector<Step> steps;
  int slots;                  // the limit in force after the steps
  long minGapMs, maxGapMs;    // the adapted gap after them
  long long minLastWaitMs;    // what the last request waited in Enter, at least
  long long maxLastWaitMs;    // and at most
};

class HostPaceAdaptTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(HostPaceAdaptTest, PaceAfterAnswers) {
  const PaceCase& c = GetParam();
  HostPace pace;
  FakeClock clock;
  const std::string host = "h:80";
  long long lastWait = 0;
  for (const Step& step : c.steps) {
    const int rounds = step.together ? 1 : step.times;
    const int inOneRound = step.together ? step.times : 1;
    for (int r = 0; r < rounds; ++r) {
      for (int i = 0; i < inOneRound; ++i) {
        const long long before = clock.NowMs();
        ASSERT_TRUE(pace.Enter(host, c.maxSlots, 0, clock, [] { return false; }));
        lastWait = clock.NowMs() - before;
      }
      clock.Wait(step.answerMs, nullptr);  // the answer takes its time
      for (int i = 0; i < inOneRound; ++i)
        pace.Leave(host, {step.status, step.retryAfterMs, step.answerMs, true}, clock);
    }
  }
  const HostPace::Pace p = pace.PaceOf(host);
  EXPECT_EQ(p.slots, c.slots);
  EXPECT_EQ(p.maxSlots, c.maxSlots);
  EXPECT_GE(p.gapMs, c.minGapMs);
  EXPECT_LE(p.gapMs, c.maxGapMs);
  EXPECT_GE(lastWait, c.minLastWaitMs);
  EXPECT_LE(lastWait, c.maxLastWaitMs);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HostPaceAdaptTest,
    ::testing::Values(
        PaceCase{"GoodAnswersKeepTheSetting", 8, {{200, -1, 50, 100}}, 8, 0, 0, 0, 0},
        // Answers that are slow but steady are no sign of a loaded host.
        PaceCase{"SlowButSteadyAnswersKeepTheSetting", 8, {{200, -1, 1000, 100}}, 8, 0, 0, 0, 0},
        PaceCase{"A429HalvesTheLimit", 8, {{200, -1, 50, 5}, {429, -1, 50, 1}}, 4, 50, 10000, 0, 0},
        PaceCase{"A503HalvesTheLimitToo", 8, {{503, -1, 50, 1}}, 4, 50, 10000, 0, 0},
        PaceCase{"EachLaterRefusalHalvesAgainDownToOne", 8, {{429, -1, 50, 5}}, 1, 50, 10000, 50, 10000},
        // Refusals of requests sent before the first one came answer the old pace: one cut.
        PaceCase{"RefusalsInFlightTogetherCutOnce", 8, {{429, -1, 50, 4, true}}, 4, 50, 10000, 0, 0},
        // The gap after a refusal comes from the answers of the last second: 20 → about 50 ms.
        PaceCase{"TheGapFollowsTheRateThatWasAnswered", 8, {{200, -1, 40, 20}, {429, -1, 40, 1}}, 4, 50, 60, 0, 0},
        PaceCase{"RetryAfterBlocksTheHost", 4, {{429, 5000, 50, 1}, {200, -1, 50, 1}}, 2, 50, 10000, 5000, 5000},
        PaceCase{"WithoutRetryAfterOnlyTheGapWaits", 4, {{429, -1, 50, 1}, {200, -1, 50, 1}}, 2, 50, 10000, 1, 1100},
        PaceCase{"TenGoodAnswersShortenTheGapByATenth", 8, {{429, -1, 50, 1}, {200, -1, 50, 10}}, 4, 940, 950, 0, 1100},
        PaceCase{"ManyGoodAnswersRecoverTheWholeSetting", 8, {{429, -1, 50, 1}, {200, -1, 50, 1000}}, 8, 0, 0, 0, 0},
        // Answers that grow markedly slower take one page away.
        PaceCase{"AnswersGrowingSlowTakeAPage", 8, {{200, -1, 50, 30}, {200, -1, 1000, 10}}, 7, 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A wait for the gap that is stopped asks nothing and frees its place.
TEST(HostPaceStopTest, AStoppedWaitFreesItsPlace) {
  HostPace pace;
  FakeClock clock;
  ASSERT_TRUE(pace.Enter("h:80", 1, 0, clock, [] { return false; }));
  pace.Leave("h:80", {429, -1, 10, true}, clock);  // a gap now
  EXPECT_FALSE(pace.Enter("h:80", 1, 0, clock, [] { return true; }));
  // The place is free again: the next request goes after its gap.
  EXPECT_TRUE(pace.Enter("h:80", 1, 0, clock, [] { return false; }));
  pace.Leave("h:80", {200, -1, 10, true}, clock);
}

struct TextCase {
  long long ms;
  const char* text;
};
class TimeLeftTextTest : public ::testing::TestWithParam<TextCase> {};
TEST_P(TimeLeftTextTest, AsPeopleSayIt) { EXPECT_EQ(TimeLeftText(GetParam().ms), GetParam().text); }
INSTANTIATE_TEST_SUITE_P(Times, TimeLeftTextTest,
                         ::testing::Values(TextCase{0, "不到 10 秒"}, TextCase{9400, "不到 10 秒"},
                                           TextCase{9600, "约 10 秒"}, TextCase{44000, "约 40 秒"},
                                           TextCase{45000, "约 50 秒"},
                                           // Near a minute it is a minute, not "约 60 秒".
                                           TextCase{55000, "约 1 分钟"}, TextCase{59000, "约 1 分钟"},
                                           TextCase{180000, "约 3 分钟"}, TextCase{200000, "约 3 分钟"},
                                           TextCase{3590000, "约 1 小时"}, TextCase{3600000, "约 1 小时"},
                                           TextCase{4800000, "约 1 小时 20 分钟"}));

struct RateCase {
  double perSecond;
  const char* text;
};
class RateTextTest : public ::testing::TestWithParam<RateCase> {};
TEST_P(RateTextTest, OneDecimalBelowAHundred) { EXPECT_EQ(RateText(GetParam().perSecond), GetParam().text); }
INSTANTIATE_TEST_SUITE_P(Rates, RateTextTest,
                         ::testing::Values(RateCase{0.04, "0.0 章/秒"}, RateCase{3.5, "3.5 章/秒"},
                                           RateCase{3.54, "3.5 章/秒"}, RateCase{99.9, "99.9 章/秒"},
                                           // What rounds to a hundred is shown whole.
                                           RateCase{99.96, "100 章/秒"}, RateCase{120.4, "120 章/秒"}));

struct MarksCase {
  const char* name;
  std::vector<std::pair<int, long long>> marks;  // chapter done, at ms
  int total;
  const char* text;
};
class ExportRateTest : public ::testing::TestWithParam<MarksCase> {};
TEST_P(ExportRateTest, RateAndTimeLeft) {
  ExportRate rate;
  for (const auto& [done, ms] : GetParam().marks) rate.Done(done, GetParam().total, ms);
  EXPECT_EQ(rate.Text(), GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(
    Marks, ExportRateTest,
    ::testing::Values(MarksCase{"NoRateFromOneChapter", {{1, 0}}, 100, ""},
                      MarksCase{"OneASecond", {{1, 0}, {11, 10000}}, 100, "1.0 章/秒，约 1 分钟"},
                      MarksCase{"ThreeAndAHalfASecond", {{1, 0}, {8, 2000}}, 638, "3.5 章/秒，约 3 分钟"},
                      // Only the last 20 s count: a slow start is forgotten.
                      MarksCase{"TheWindowForgetsTheStart",
                                {{1, 0}, {2, 30000}, {12, 40000}, {22, 50000}},
                                1000,
                                "1.0 章/秒，约 16 分钟"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qb::test
