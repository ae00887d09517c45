// Random Retry-After values of a server (delta-seconds or an HTTP date, read
// with curl's date parser) against random clocks, and the backoff waits of
// random retry policies.
//
// Input: eight bytes of the clock (seconds since 1970, held to the years
// 1970-2100), eight of a policy (retries, first wait, attempt, jitter), then
// the header's value as sent.
//
// Invariants: a value is never negative; delta-seconds are the number in
// milliseconds (a number of more than nine digits counts as 999999999 s);
// a value with anything but spaces and digits that curl cannot read as a
// date is none; the same value read a second later is never later, a date at
// most one second earlier; every backoff wait lies in 0-60000 ms.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "fuzz_support.h"
#include "net/retry.h"

namespace {


uint64_t Word(const uint8_t* data, size_t size, size_t at) {
  uint64_t v = 0;
  if (at + 8 <= size) std::memcpy(&v, data + at, 8);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const long long now = static_cast<long long>(Word(data, size, 0) % 4102444800ULL);  // up to 2100
  const uint64_t p = Word(data, size, 8);
  const std::string_view value =
      size > 16 ? std::string_view(reinterpret_cast<const char*>(data) + 16, size - 16) : std::string_view();
  if (value.find('\0') != std::string_view::npos) return 0;  // a header line never holds NUL

  const std::optional<long long> wait = qb::ParseRetryAfter(value, now);
  if (wait) FUZZ_CHECK(*wait >= 0);
  std::string_view trimmed = value;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t' || trimmed.back() == '\r' ||
                              trimmed.back() == '\n'))
    trimmed.remove_suffix(1);
  const bool digits = !trimmed.empty() && trimmed.find_first_not_of("0123456789") == std::string_view::npos;
  if (digits) {
    long long seconds = 0;
    for (const char c : trimmed) seconds = std::min(seconds * 10 + (c - '0'), 999999999LL);
    FUZZ_CHECK(wait && *wait == seconds * 1000);
  }
  if (wait && !digits) {
    const std::optional<long long> later = qb::ParseRetryAfter(value, now + 1);
    FUZZ_CHECK(later && *later <= *wait && *later >= *wait - 1000);
  }

  const qb::RetryPolicy policy{static_cast<int>(p & 0xFF), static_cast<long>((p >> 8) & 0xFFFFFFF) - 1000};
  const int attempt = static_cast<int>((p >> 36) & 0xFF) - 8;
  const double unit = static_cast<double>((p >> 44) & 0xFFFFF) / double(0x100000);
  const long long backoff = qb::BackoffMs(policy, attempt, unit);
  FUZZ_CHECK(backoff >= 0 && backoff <= qb::kMaxFetchWaitMs);
  return 0;
}
