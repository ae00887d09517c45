#include "net/retry.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "base/settings.h"

namespace qb {
namespace {

class RealClock final : public FetchClock {
 public:
  long long NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  bool Wait(long long ms, const std::function<bool()>& stopped) override {
    // Short slices: a stop flag is an atomic without a signal to wait on.
    constexpr long long kSliceMs = 10;
    const long long end = NowMs() + ms;
    for (;;) {
      // The flag is looked at before the time, so even a wait of 0 fails when the stop is already
      // set.
      if (stopped && stopped()) return false;
      const long long left = end - NowMs();
      if (left <= 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, kSliceMs)));
    }
  }
};

}  // namespace

FetchClock& FetchClock::Real() {
  static RealClock clock;
  return clock;
}

long long BackoffMs(const RetryPolicy& policy, int attempt, double unit) {
  if (policy.backoffMs <= 0) return 0;
  const int doublings = std::clamp(attempt - 1, 0, 30);
  const double base = static_cast<double>(policy.backoffMs) * static_cast<double>(1LL << doublings);
  const double jittered = std::min(base, 3600.0 * 1000.0) * (0.75 + 0.5 * std::clamp(unit, 0.0, 1.0));
  // No wait is longer than a minute, whatever the settings say.
  return static_cast<long long>(std::min(jittered, static_cast<double>(kMaxFetchWaitMs)));
}

double JitterUnit() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

std::optional<long long> ParseRetryAfter(std::string_view value, long long nowEpochSeconds) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() &&
         (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
    value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Leading zeros count for nothing; a number past nine digits' worth is held there.
    long long seconds = 0;
    for (const char c : value) seconds = std::min(seconds * 10 + (c - '0'), 999999999LL);
    return seconds * 1000;
  }
  const time_t at = curl_getdate(std::string(value).c_str(), nullptr);
  if (at < 0) return std::nullopt;
  // A date millions of years ahead is held where delta-seconds are, before it becomes milliseconds.
  return std::clamp<long long>(static_cast<long long>(at) - nowEpochSeconds, 0, 999999999) * 1000;
}

}  // namespace qb
