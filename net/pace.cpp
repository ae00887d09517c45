/*
 * Spaces requests to one host by booking moments: the map keeps the next free one, which Acquire
 * claims under the mutex and then awaits with the mutex released, so other threads can book
 * meanwhile.
 */
#include "net/pace.h"

#include <algorithm>

#include "net/retry.h"

namespace qb {

HostPace& HostPace::Shared() {
  static HostPace pace;
  return pace;
}

bool HostPace::Acquire(const std::string& host, long gapMs, FetchClock& clock, const std::function<bool()>& stopped) {
  if (gapMs <= 0) return true;
  long long slot = 0;
  long long now = 0;
  {
    std::lock_guard lock(mutex_);
    now = clock.NowMs();
    auto [it, added] = next_.try_emplace(host, now);
    // With a gap of 1000, three calls at 5000 get 5000, 6000 and 7000. A stopped wait keeps its
    // booking.
    slot = std::max(now, it->second);
    it->second = slot + gapMs;
  }
  return slot <= now || clock.Wait(slot - now, stopped);
}

void HostPace::Reset() {
  std::lock_guard lock(mutex_);
  next_.clear();
}

std::string HostOf(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  // The path is cut off first, so an '@' inside it is not taken for the end of the user data.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string host(rest);
  std::transform(host.begin(), host.end(), host.begin(),
                 [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return host;
}

}  // namespace qb
