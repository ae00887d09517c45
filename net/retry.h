// Retries of a fetch that failed transiently, and the clock they wait on.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace qb {

// Time as the retries and the per-host pace see it. The program uses Real();
// a test hands a client its own clock, so waits are recorded instead of slept.
class FetchClock {
 public:
  virtual ~FetchClock() = default;
  // Milliseconds on a steady clock.
  virtual long long NowMs() = 0;
  // Waits `ms` unless `stopped` turns true first (looked at often enough that a
  // Cancel ends the wait at once); false when stopped.
  virtual bool Wait(long long ms, const std::function<bool()>& stopped) = 0;

  static FetchClock& Real();
};

struct RetryPolicy {
  int retries = 0;               // tries after the first; 0 = none
  long backoffMs = 500;          // the wait before the first retry, doubled for each one after it
  long maxRetryAfterMs = 30000;  // a longer Retry-After ends the retries
};

// The wait before retry `attempt` (1 for the first): backoffMs doubled
// attempt - 1 times, moved by up to ±25 % as `unit` (in [0, 1)) goes from 0
// to 1 (0.5 gives the plain value), and never more than kMaxFetchWaitMs.
long long BackoffMs(const RetryPolicy& policy, int attempt, double unit);

// A uniform number in [0, 1) for the jitter.
double JitterUnit();

// A Retry-After value in milliseconds from now: delta-seconds ("3") or an
// HTTP date (read against `nowEpochSeconds`; a past date is 0). nullopt when
// it is neither.
std::optional<long long> ParseRetryAfter(std::string_view value, long long nowEpochSeconds);

}  // namespace qb
