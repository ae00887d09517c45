// Work beside a harvest: cutting a page while the next one downloads, fetching
// a page ahead. It runs on a few threads kept for the purpose, because starting
// a thread for each page can cost as much as cutting a small one.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <utility>

namespace qb {

// Hands `task` to a kept thread. A thread is added while every kept one is
// busy, so a task never waits behind another; idle threads stay for the next
// task. `task` must not throw (Aside below wraps one that may). Throws
// std::system_error (and runs nothing) when no thread can be had.
void RunAside(std::function<void()> task);

// The same with a result, which the future delivers (or the task's exception).
// When no thread can be had, the task has run here by the time this returns.
template <class F>
auto Aside(F&& f) -> std::future<decltype(f())> {
  using Result = decltype(f());
  auto job = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(f));
  std::future<Result> result = job->get_future();
  try {
    RunAside([job] { (*job)(); });
  } catch (const std::system_error&) {
    (*job)();
  }
  return result;
}

}  // namespace qb
