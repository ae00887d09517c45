// Builds the items of a long walk (the pages of an export) in order, ahead of
// their use. Where the context may be used beside its caller, a thread of its
// own builds (fetches) them entry after entry, each as soon as the one before is
// built, while the caller writes and reports them: the walk then takes about
// as long as its fetches alone. At most `limit` built items wait to be taken;
// `stopped` is looked at before each item, and a stop drops what was built
// ahead. Elsewhere each item is built when it is taken. One item is in the
// making at a time, so whatever the builder uses is only ever used by one
// thread.
//
// With several builders (one per fetch slot, fetch.concurrency), each takes
// the next entry not yet taken by another, up to `limit` ahead of the caller,
// so that as many items are in the making at once; whatever order they end
// in, the caller takes them in entry order. Each builder is used by one
// thread only.
//
// The caller is not woken for each item built: it looks for built items on a
// short timer of its own (kFirstPoll, doubled up to kLastPoll while nothing
// comes). A wake-up from the builder would have the scheduler run the caller
// on the builder's processor, where its writes hold up the next fetch; a
// timer wakes it where it slept. The builder wakes the caller only when the
// walk ends (its last item, a stop or an error), so the end is never late.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace qb {

template <class T>
class Ahead final {
 public:
  // `build` gives the item of an entry, or nothing when the walk was stopped meanwhile.
  using Build = std::function<std::optional<T>(int entry)>;

  // The entries from first to count - 1.
  static std::vector<int> Range(int first, int count) {
    std::vector<int> entries;
    for (int n = first; n < count; ++n) entries.push_back(n);
    return entries;
  }

  // Builds the items of `entries`, in their order: with a `limit` above 0 on a
  // thread of its own, at most `limit` ahead of the caller; with 0 in turn.
  Ahead(Build build, std::function<bool()> stopped, std::vector<int> entries, std::size_t limit)
      : build_(std::move(build)), stopped_(std::move(stopped)), entries_(std::move(entries)), limit_(limit) {
    if (limit_ > 0 && !entries_.empty()) thread_ = std::thread([this] { Run(); });
  }
  // The same with one builder per thread, all at once (at least one builder;
  // `limit` above 0).
  Ahead(std::vector<Build> builders, std::function<bool()> stopped, std::vector<int> entries, std::size_t limit)
      : stopped_(std::move(stopped)), entries_(std::move(entries)), limit_(limit), builders_(std::move(builders)) {
    if (builders_.size() == 1) {
      build_ = std::move(builders_.front());
      builders_.clear();
      if (limit_ > 0 && !entries_.empty()) thread_ = std::thread([this] { Run(); });
      return;
    }
    end_ = entries_.size();
    if (entries_.empty()) return;
    for (std::size_t i = 0; i < builders_.size(); ++i) slots_.emplace_back([this, i] { RunSlot(i); });
  }
  ~Ahead() {
    if (!thread_.joinable() && slots_.empty()) return;
    {
      const std::lock_guard lock(mutex_);
      quit_ = true;
    }
    room_.notify_all();
    // An item in the making is finished first, and dropped.
    if (thread_.joinable()) thread_.join();
    for (auto& slot : slots_) slot.join();
  }
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  // The item of the next entry once it is built; nothing when the walk was
  // stopped before it or while it was built (the items built before the stop
  // are still handed out). What its building threw is thrown here.
  std::optional<T> Take() {
    if (!slots_.empty()) return TakeInOrder();
    if (!thread_.joinable()) {
      if (stopped_()) return std::nullopt;
      return build_(entries_.at(next_++));
    }
    std::unique_lock lock(mutex_);
    for (auto poll = kFirstPoll; built_.empty(); poll = std::min(poll * 2, kLastPoll))
      taken_.wait_for(lock, poll, [this] { return !built_.empty(); });
    const bool wasFull = built_.size() >= limit_;
    Built built = std::move(built_.front());
    built_.pop_front();
    if (wasFull) room_.notify_one();
    if (built.error) std::rethrow_exception(built.error);
    return std::move(built.item);
  }

 private:
  static constexpr std::chrono::microseconds kFirstPoll{1000};
  static constexpr std::chrono::microseconds kLastPoll{32000};
  struct Built {
    std::optional<T> item;
    std::exception_ptr error;
  };

  void Run() {
    pthread_setname_np(pthread_self(), "quillbay-ahead");  // for ps, top and profilers
    for (const int n : entries_) {
      Built built;
      if (!stopped_()) {
        try {
          built.item = build_(n);
        } catch (...) {
          built.error = std::current_exception();
        }
      }
      const bool last = !built.item || built.error;
      const bool end = last || n == entries_.back();
      std::unique_lock lock(mutex_);
      room_.wait(lock, [this] { return quit_ || built_.size() < limit_; });
      if (quit_) return;
      built_.push_back(std::move(built));
      if (end) taken_.notify_one();
      if (last) return;
    }
  }

  // One of several builders: the next entry no other builder took, while
  // fewer than `limit_` items are in the making or wait to be taken.
  void RunSlot(std::size_t slot) {
    pthread_setname_np(pthread_self(), "quillbay-ahead");
    for (;;) {
      std::size_t at = 0;
      {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return quit_ || claim_ >= end_ || claim_ - next_ < limit_; });
        if (quit_ || claim_ >= end_) return;
        at = claim_++;
      }
      Built built;
      if (!stopped_()) {
        try {
          built.item = builders_[slot](entries_[at]);
        } catch (...) {
          built.error = std::current_exception();
        }
      }
      const bool last = !built.item || built.error;
      std::unique_lock lock(mutex_);
      if (quit_) return;
      // A stop or an error ends the walk there: what comes after it is not handed out.
      if (last) end_ = std::min(end_, at + 1);
      if (at < end_) done_.emplace(at, std::move(built));
      if (last || at + 1 == entries_.size()) taken_.notify_one();
    }
  }

  std::optional<T> TakeInOrder() {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return next_ >= end_ || done_.count(next_) > 0; };
    for (auto poll = kFirstPoll; !ready(); poll = std::min(poll * 2, kLastPoll)) taken_.wait_for(lock, poll, ready);
    if (next_ >= end_) return std::nullopt;
    auto found = done_.find(next_);
    Built built = std::move(found->second);
    done_.erase(found);
    ++next_;
    room_.notify_all();
    if (built.error) std::rethrow_exception(built.error);
    return std::move(built.item);
  }

  Build build_;
  std::function<bool()> stopped_;
  const std::vector<int> entries_;
  const std::size_t limit_;
  std::size_t next_ = 0;  // built in turn: the next of entries_
  std::mutex mutex_;
  std::condition_variable room_;   // the builder waits here while `limit_` items wait
  std::condition_variable taken_;  // the caller waits here (on its timer) for the next item
  std::deque<Built> built_;  // built in entry order, not taken yet
  bool quit_ = false;
  // Several builders: the next entry to take, the end of the walk, and the items built out of order.
  std::vector<Build> builders_;
  std::size_t claim_ = 0;
  std::size_t end_ = static_cast<std::size_t>(-1);
  std::map<std::size_t, Built> done_;
  std::vector<std::thread> slots_;
  std::thread thread_;  // last: it starts once everything it reads is there
};

}  // namespace qb
