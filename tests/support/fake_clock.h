// A FetchClock for tests: a wait is recorded and moves the clock on at once,
// so retries and the pace can be checked without sleeping.
#pragma once

#include <mutex>
#include <vector>

#include "net/retry.h"

namespace qb::test {

class FakeClock final : public FetchClock {
 public:
  long long NowMs() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  bool Wait(long long ms, const std::function<bool()>& stopped) override {
    {
      std::lock_guard lock(mutex_);
      waits_.push_back(ms);
      now_ += ms;
    }
    return !(stopped && stopped());
  }
  std::vector<long long> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  long long now_ = 1000000;
  std::vector<long long> waits_;
};

}  // namespace qb::test
