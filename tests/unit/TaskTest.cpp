// Work on a thread of its own: the owner takes its result, or drops it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/Task.h"

namespace quillfern {
namespace {

using Clock = std::chrono::steady_clock;

TEST(Task, RunsOnAThreadOfItsOwnAndGivesItsResult) {
  const std::thread::id owner = std::this_thread::get_id();
  Task<std::thread::id> task([] { return std::this_thread::get_id(); });
  EXPECT_NE(task.take(), owner);
}

TEST(Task, TakeBeforeGivesNothingWhileTheWorkRuns) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  Task<int> task([opened] {
    opened.wait();
    return 7;
  });
  EXPECT_EQ(task.takeBefore(Clock::now() + std::chrono::milliseconds(20)), std::nullopt);
  gate.set_value();
  EXPECT_EQ(task.takeBefore(Clock::now() + std::chrono::seconds(30)), 7);
}

// An owner that no longer wants the result leaves without waiting; the work
// ends on its own and lets go of what it holds.
TEST(Task, ADroppedTaskFinishesAndLetsGoOfWhatItHolds) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  auto held = std::make_shared<int>(1);
  const std::weak_ptr<int> watch = held;
  {
    Task<int> task([opened, held] {
      opened.wait();
      return *held;
    });
    held.reset();
  }
  EXPECT_FALSE(watch.expired());
  gate.set_value();
  const Clock::time_point limit = Clock::now() + std::chrono::seconds(30);
  while (!watch.expired() && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(watch.expired());
}

// The system gives no thread.
struct NoThreads {
  template <class Body>
  static std::thread start(Body) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
};

// Work that got no thread would run on the owner's thread, where nothing
// could end it at a deadline: the owner that has one gets no result and the
// work does not run; one that takes the result without a deadline runs it.
TEST(Task, WorkWithoutAThreadRunsOnlyWhenTakenWithoutADeadline) {
  const std::thread::id owner = std::this_thread::get_id();
  auto ran = std::make_shared<int>(0);
  Task<std::thread::id, NoThreads> task([ran] {
    ++*ran;
    return std::this_thread::get_id();
  });
  EXPECT_EQ(task.takeBefore(Clock::now() + std::chrono::seconds(30)), std::nullopt);
  EXPECT_EQ(*ran, 0);
  EXPECT_EQ(task.take(), owner);
  EXPECT_EQ(*ran, 1);
}

}  // namespace
}  // namespace quillfern
