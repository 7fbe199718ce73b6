// Work on a thread of its own: the owner takes its result, or drops it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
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

}  // namespace
}  // namespace quillfern
