// The main-thread executor that the worker uses to have the pump run: the pause after a task,
// and none after a task that raised (the worker reports the exception at once).
#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "MainThreadExecutor.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
  std::string error;  // the rethrown exception's text, empty when the task succeeded
  Clock::duration afterTask{};
};

// Runs `task` through the executor from a worker thread, serving it on this (the main) thread,
// returning what RunAndWait gave the worker.
std::future<Outcome> RunFromWorker(TMainThreadExecutor& executor, std::function<void()> task,
                                   std::chrono::nanoseconds pause, Clock::time_point& taskEnd) {
  return std::async(std::launch::async, [&executor, task = std::move(task), pause, &taskEnd] {
    Outcome outcome;
    try {
      executor.RunAndWait(
          [&] {
            struct TEnd {
              Clock::time_point& end;
              ~TEnd() { end = Clock::now(); }
            } end{taskEnd};
            task();
          },
          pause);
    } catch (const std::exception& e) {
      outcome.error = e.what();
    }
    outcome.afterTask = Clock::now() - taskEnd;
    return outcome;
  });
}

}  // namespace

TEST(MainThreadExecutor, ThePauseFollowsATaskThatSucceeded) {
  TMainThreadExecutor executor;
  Clock::time_point taskEnd;
  std::future<Outcome> done = RunFromWorker(
      executor, [] {}, std::chrono::milliseconds(50), taskEnd);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  const Outcome outcome = done.get();
  EXPECT_EQ(outcome.error, "");
  EXPECT_GE(outcome.afterTask, std::chrono::milliseconds(50));
}

// The pause here is far longer than the guard: a worker that still took it could not return in
// time, whatever the load of the machine.
TEST(MainThreadExecutor, ATaskThatRaisedIsRethrownWithoutThePause) {
  TMainThreadExecutor executor;
  Clock::time_point taskEnd;
  std::future<Outcome> done = RunFromWorker(
      executor, [] { throw std::runtime_error("pump failed"); }, std::chrono::seconds(10), taskEnd);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 5000));
  const Outcome outcome = done.get();
  EXPECT_EQ(outcome.error, "pump failed");
}
