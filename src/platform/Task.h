// Work that runs on a thread of its own while its owner goes on. The owner
// starts it, and takes its result when it needs it, in the order its own
// work reads the results. An owner that no longer wants a result drops the
// task without waiting: the thread finishes on its own (platform/Threads.h),
// and the work's state, which the thread shares, is freed by whichever lets
// go of it last. So the work must own what it uses (capture by value, shared
// pointers).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/Threads.h"

namespace quillfern {

// How a task gets its thread: a new std::thread, which throws
// std::system_error when the system gives none.
struct NewThread {
  template <class Body>
  static std::thread start(Body body) {
    return std::thread(std::move(body));
  }
};

template <class T, class Threads = NewThread>
class Task {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `work` on a new thread. When the system gives no thread, the
  // work waits instead and runs on the owner's thread when it is taken
  // without a deadline.
  template <class Work>
  explicit Task(Work work) : state_(std::make_shared<State>()) {
    state_->work = std::move(work);
    try {
      thread_ = Threads::start([state = state_] { state->run(); });
    } catch (const std::system_error&) {
      // No thread: take() runs the work.
    }
  }

  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) = delete;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  ~Task() {
    if (thread_.joinable()) letGo(std::move(thread_));
  }

  // The result, once the work is done. A task gives its result once.
  T take() {
    if (thread_.joinable()) {
      thread_.join();
    } else {
      state_->run();
    }
    return std::move(*state_->result);
  }

  // The result when the work is done by the deadline; none while it still
  // runs then. Work that could not get a thread of its own is not run here,
  // as nothing could end it at the deadline: none, and take() runs it.
  std::optional<T> takeBefore(Clock::time_point deadline) {
    if (!thread_.joinable()) return std::nullopt;
    {
      std::unique_lock<std::mutex> hold(state_->lock);
      if (!state_->done.wait_until(hold, deadline, [this] { return state_->result.has_value(); })) {
        return std::nullopt;
      }
    }
    return take();
  }

 private:
  struct State {
    // Touched by the one thread that runs the work: its own, or the owner's.
    std::function<T()> work;
    std::mutex lock;
    std::condition_variable done;
    std::optional<T> result;

    // Runs the work once and lets go of what it held before the result is
    // published.
    void run() {
      if (!work) return;
      T value = work();
      work = nullptr;
      const std::lock_guard<std::mutex> hold(lock);
      result.emplace(std::move(value));
      done.notify_all();
    }
  };

  std::shared_ptr<State> state_;
  // Joinable until the result is taken or the task is let go.
  std::thread thread_;
};

}  // namespace quillfern
