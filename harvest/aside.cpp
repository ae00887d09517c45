/*
 * Runs queued tasks in order on threads that outlive them, adding a thread when fewer are free
 * than tasks wait. The pool is made at the first call; its destructor lets the threads empty the
 * queue, then joins them.
 */
#include "harvest/aside.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace qb {
namespace {

class AsideThreads final {
 public:
  AsideThreads() = default;
  AsideThreads(const AsideThreads&) = delete;
  AsideThreads& operator=(const AsideThreads&) = delete;

  ~AsideThreads() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    // The lock is already released here, because Serve must take it again to finish its task and
    // leave.
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  void Run(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // The new task is already counted: with 2 free threads and 2 tasks waiting, the push makes 3,
    // and 2 < 3 adds a thread.
    if (free_ < tasks_.size()) {
      try {
        threads_.emplace_back([this] { Serve(); });
      } catch (...) {
        tasks_.pop_back();
        throw;
      }
      // The new thread blocks on mutex_ until Run returns, so it is counted before Serve can lower
      // free_.
      ++free_;
    }
    wake_.notify_one();
  }

 private:
  void Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return ending_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // ending, with nothing left to do
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      --free_;
      lock.unlock();
      task();  // a packaged task: its exception goes to its future
      lock.lock();
      ++free_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  size_t free_ = 0;  // threads not running a task
  bool ending_ = false;
};

AsideThreads& Threads() {
  static AsideThreads threads;
  return threads;
}

}  // namespace

void RunAside(std::function<void()> task) { Threads().Run(std::move(task)); }

}  // namespace qb
