// Work handed to the kept threads beside a harvest.
#include "harvest/aside.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace qb {
namespace {

using namespace std::chrono_literals;

// Tasks that can only finish together: if one waited behind another for a
// thread, none would finish. Later rounds run on the threads kept from the first.
TEST(Aside, TasksNeverWaitBehindEachOther) {
  for (int round = 0; round < 3; ++round) {
    constexpr int kTasks = 4;
    std::mutex mutex;
    std::condition_variable all;
    int arrived = 0;
    std::vector<std::future<bool>> results;
    for (int i = 0; i < kTasks; ++i) {
      results.push_back(Aside([&] {
        std::unique_lock lock(mutex);
        if (++arrived == kTasks) all.notify_all();
        return all.wait_for(lock, 5s, [&] { return arrived == kTasks; });
      }));
    }
    for (auto& r : results) EXPECT_TRUE(r.get()) << "round " << round;
  }
}

TEST(Aside, DeliversResultsAndExceptions) {
  std::future<int> value = Aside([] { return 42; });
  std::future<int> failure = Aside([]() -> int { throw std::runtime_error("cut failed"); });
  EXPECT_EQ(value.get(), 42);
  EXPECT_THROW(failure.get(), std::runtime_error);
}

}  // namespace
}  // namespace qb
