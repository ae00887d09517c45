// Work beside a harvest, such as cutting and filing pages while the next one
// downloads. It runs on a few threads kept for the purpose, because starting a
// thread can cost as much as cutting a small page.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <utility>

namespace qb {

// Hands `task` to a kept thread. A thread is added while every kept one is
// busy, so a task never waits behind another; idle threads stay for the next
// task. `task` must not throw (Aside below wraps one that may). Throws
// std::system_error (and runs nothing) when no thread can be had.
void RunAside(std::function<void()> task);

// The same with a result, which the future delivers (or the task's
// exception). Throws std::system_error when no thread can be had.
template <class F>
auto Aside(F&& f) -> std::future<decltype(f())> {
  using Result = decltype(f());
  auto job = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(f));
  std::future<Result> result = job->get_future();
  RunAside([job] { (*job)(); });
  return result;
}

}  // namespace qb
