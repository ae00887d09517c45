#include "net/pace.h"

#include <algorithm>
#include <chrono>
#include <cmath>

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

bool HostPace::Enter(const std::string& host, int slots, long gapMs, FetchClock& clock,
                     const std::function<bool()>& stopped) {
  slots = std::max(slots, 1);
  long long slot = 0;
  long long now = 0;
  {
    std::unique_lock lock(mutex_);
    auto [it, added] = adapted_.try_emplace(host);
    Adapted& a = it->second;
    if (added || a.maxSlots != slots) {
      a.maxSlots = slots;
      a.slots = std::min(added ? slots : a.slots, static_cast<double>(slots));
    }
    // Stop flags are atomics without a signal: look at them every few ms.
    while (a.inFlight >= static_cast<int>(a.slots)) {
      if (stopped && stopped()) return false;
      freed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    ++a.inFlight;
    const long gap = std::max(gapMs, a.gapMs);
    if (gap > 0) {
      now = clock.NowMs();
      auto [next, fresh] = next_.try_emplace(host, now);
      slot = std::max(now, next->second);
      next->second = slot + gap;
    }
  }
  if (slot <= now || clock.Wait(slot - now, stopped)) return true;
  Leave(host, {0, -1, 0, false}, clock);
  return false;
}

void HostPace::Leave(const std::string& host, const Answer& answer, FetchClock& clock) {
  // Tuned so that a host which refuses more than R requests a second settles
  // near R: a refusal sets the gap from the answers the host took in the last
  // second, and every run of good answers shortens it by a tenth.
  constexpr int kGoodRun = 10;
  constexpr long kMaxGapMs = 10000;
  {
    std::lock_guard lock(mutex_);
    auto it = adapted_.find(host);
    if (it == adapted_.end()) return;
    Adapted& a = it->second;
    a.inFlight = std::max(a.inFlight - 1, 0);
    const long long now = clock.NowMs();
    while (!a.good.empty() && a.good.front() < now - 2000) a.good.pop_front();
    if (!answer.asked) {
      // A wait that was stopped: nothing to learn.
    } else if ((answer.status == 429 || answer.status == 503) && now - answer.answerMs < a.lastCut) {
      // Asked under the pace before the last refusal: that pace is changed already.
    } else if (answer.status == 429 || answer.status == 503) {
      a.lastCut = now;
      const auto lastSecond =
          std::count_if(a.good.begin(), a.good.end(), [&](long long t) { return t >= now - 1000; });
      const long fromRate = static_cast<long>(1050 / std::max<long long>(lastSecond, 1));
      a.gapMs = std::min(std::max({a.gapMs + a.gapMs / 10, fromRate, 50L}), kMaxGapMs);
      a.slots = std::max(1.0, std::floor(a.slots / 2));
      a.goodRun = 0;
      // The next request waits the new gap from the refusal, or the server's
      // Retry-After when that is longer.
      auto [next, fresh] = next_.try_emplace(host, now);
      next->second = std::max(next->second, now + a.gapMs);
      if (answer.retryAfterMs > 0)
        next->second = std::max(next->second, now + std::min<long long>(answer.retryAfterMs, 30000));
    } else if (answer.status >= 200 && answer.status < 400) {
      a.good.push_back(now);
      const auto ms = static_cast<double>(answer.answerMs);
      a.fastMs = a.fastMs < 0 ? ms : a.fastMs * 0.7 + ms * 0.3;
      a.slowMs = a.slowMs < 0 ? ms : a.slowMs * 0.95 + ms * 0.05;
      ++a.goodRun;
      // Answers that grow slow: the host is loaded, ask less of it at once.
      if (a.goodRun >= kGoodRun && a.fastMs > 2 * a.slowMs && a.fastMs > a.slowMs + 100) {
        a.slots = std::max(1.0, a.slots - 1);
        a.goodRun = 0;
      } else if (a.goodRun >= kGoodRun) {
        a.goodRun = 0;
        if (a.gapMs > 0)
          a.gapMs = a.gapMs < 20 ? 0 : a.gapMs - a.gapMs / 10;
        else
          a.slots = std::min(a.slots + 1, static_cast<double>(a.maxSlots));
      }
    }
  }
  freed_.notify_all();
}

HostPace::Pace HostPace::PaceOf(const std::string& host) {
  std::lock_guard lock(mutex_);
  const auto it = adapted_.find(host);
  if (it == adapted_.end()) return {};
  return {static_cast<int>(it->second.slots), it->second.maxSlots, it->second.gapMs};
}

void HostPace::Reset() {
  std::lock_guard lock(mutex_);
  next_.clear();
  adapted_.clear();
}

std::string PaceText(const HostPace::Pace& pace, long gapMs) {
  const int slots = std::max(pace.slots, 1);
  return "pace: " + std::to_string(slots) + (slots == 1 ? " page" : " pages") + " at once, gap " +
         std::to_string(std::max(pace.gapMs, std::max(gapMs, 0L))) + " ms";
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
