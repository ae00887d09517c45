// Work beside the window: a task runs on the program's pool of background
// threads (Qt's global thread pool) and its result comes back on the thread of
// a context object, as a call of its callback there. The context's end drops
// whatever result is still on its way, so a callback never runs on a
// destroyed window. See gui/README.md for which way of running work to use.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QThreadPool>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace qb {

namespace background {

// The way back to the context: a child of the context, so it goes with it.
// The pool thread posts the result to it under the lock, and its destructor
// clears the pointer under the same lock, so no post reaches a deleted
// relay; a result posted before is dropped with the relay's posted events.
class Relay final : public QObject {
 public:
  struct Link {
    std::mutex mutex;
    Relay* relay = nullptr;
  };

  explicit Relay(QObject* context) : QObject(context), link_(std::make_shared<Link>()) { link_->relay = this; }
  ~Relay() override {
    const std::lock_guard lock(link_->mutex);
    link_->relay = nullptr;
  }
  std::shared_ptr<Link> link() const { return link_; }

 private:
  std::shared_ptr<Link> link_;
};

}  // namespace background

// Runs `work()` on the pool and then `done(result)` (or `done()` for work
// without a result) on `context`'s thread, unless `context` has been destroyed
// by then. Call it on `context`'s thread. `work` must not touch the context
// and must not throw: what it needs it takes by value (a stop flag as a
// shared_ptr). Both are copied into the task, so they must be copyable.
template <class Work, class Done>
void RunBeside(QObject* context, Work work, Done done) {
  Q_ASSERT(context && context->thread() == QThread::currentThread());
  auto* relay = new background::Relay(context);
  QThreadPool::globalInstance()->start(
      [link = relay->link(), work = std::move(work), done = std::move(done)]() mutable {
        auto deliver = [&link](auto call) {
          const std::lock_guard lock(link->mutex);
          if (!link->relay) return;
          background::Relay* to = link->relay;
          QMetaObject::invokeMethod(
              to,
              [to, call = std::move(call)]() mutable {
                call();
                to->deleteLater();
              },
              Qt::QueuedConnection);
        };
        if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
          work();
          deliver([done = std::move(done)]() mutable { done(); });
        } else {
          deliver([done = std::move(done), result = work()]() mutable { done(std::move(result)); });
        }
      });
}

// Runs `work()` on the pool for a caller that waits for its result itself.
template <class Work>
auto StartBeside(Work work) -> std::future<std::invoke_result_t<Work&>> {
  auto task = std::make_shared<std::packaged_task<std::invoke_result_t<Work&>()>>(std::move(work));
  auto result = task->get_future();
  QThreadPool::globalInstance()->start([task] { (*task)(); });
  return result;
}

}  // namespace qb
