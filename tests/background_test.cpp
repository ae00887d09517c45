// Work beside the window: the result comes back on the context's thread, and
// never to a context that has gone meanwhile.
#include "gui/background.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace qb {
namespace {

// Runs the main thread's events until `done()` or 5 s have passed.
template <class Done>
void RunEventsUntil(Done done, int ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(RunBesideTest, TheResultComesBackOnTheContextsThread) {
  QObject context;
  QThread* worked = nullptr;
  std::optional<std::string> got;
  QThread* called = nullptr;
  RunBeside(
      &context,
      [&worked] {
        worked = QThread::currentThread();
        return std::string("页面");
      },
      [&](std::string result) {
        called = QThread::currentThread();
        got = std::move(result);
      });
  RunEventsUntil([&] { return got.has_value(); });
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "页面");
  EXPECT_NE(worked, QThread::currentThread());
  EXPECT_EQ(called, QThread::currentThread());
}

// The context goes while the work runs, and again after the result was posted
// but before the main thread came to it: the callback is called neither time.
TEST(RunBesideTest, AContextThatIsGoneGetsNoCallback) {
  for (const bool posted : {false, true}) {
    SCOPED_TRACE(posted);
    auto context = std::make_unique<QObject>();
    auto called = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::promise<void>>();
    auto finished = std::make_shared<std::promise<void>>();
    std::shared_future<void> go = release->get_future().share();
    std::future<void> workEnded = finished->get_future();
    RunBeside(
        context.get(),
        [go, finished] {
          go.wait();
          finished->set_value();
          return 1;
        },
        [called](int) { called->store(true); });
    if (posted) {
      release->set_value();
      workEnded.wait();
      // The post follows the work's end on the pool thread: give it a moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      context.reset();
    } else {
      context.reset();
      release->set_value();
      workEnded.wait();
    }
    RunEventsUntil([&] { return called->load(); }, 300);
    EXPECT_FALSE(called->load());
  }
}

TEST(RunBesideTest, WorkWithoutAResultCallsBackWithoutOne) {
  QObject context;
  std::atomic<bool> worked{false};
  bool called = false;
  RunBeside(
      &context, [&worked] { worked.store(true); }, [&] { called = worked.load(); });
  RunEventsUntil([&] { return called; });
  EXPECT_TRUE(called);
}

TEST(StartBesideTest, TheCallerWaitsForTheResult) {
  std::future<QThread*> on = StartBeside([] { return QThread::currentThread(); });
  ASSERT_EQ(on.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(on.get(), QThread::currentThread());
}

}  // namespace
}  // namespace qb
