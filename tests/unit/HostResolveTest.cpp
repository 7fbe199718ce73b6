// Host name resolution through the system: names that never leave the
// machine (address literals, the local host, the empty name), and the hedge
// over a system call that a test scripts.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/HostResolve.h"

namespace quillfern {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Generous: the results are tested here, not the speed, and a loaded machine
// (Wine starting) has taken more than 5 s for an address literal.
constexpr milliseconds kLimit{30'000};

TEST(HostResolve, NamesThatStayOnTheMachine) {
  const struct {
    const char* host;
    const char* first;  // the first address, or nothing for an error
    const char* error;
  } cases[] = {
      {"192.0.2.53", "192.0.2.53", nullptr},
      {"2001:db8::53", "2001:db8::53", nullptr},
      // IPv4 first, whichever order the system gives.
      {"localhost", "127.0.0.1", nullptr},
      // Windows would give the local computer's own addresses.
      {"", nullptr, "lookup : no such host"},
  };
  for (const auto& c : cases) {
    const Result<std::vector<IpAddress>> got = resolveHost(c.host, kLimit);
    if (c.error != nullptr) {
      ASSERT_FALSE(got) << c.host;
      EXPECT_EQ(got.error().text, c.error);
      continue;
    }
    ASSERT_TRUE(got) << c.host << ": " << got.error().text;
    ASSERT_FALSE(got->empty()) << c.host;
    EXPECT_EQ(formatIp(got->front()), c.first) << c.host;
  }
}

// A system call that a test scripts: each call gets its number (0 first) and
// answers what the script says, or is lost: it hangs until the test ends, as
// a call whose query the network dropped waits for its stub resolver's next
// try.
class ScriptedSystem {
 public:
  struct Reply {
    bool lost = false;
    HedgedLookups::Answer answer;
  };
  using Script = std::function<Reply(int call)>;

  explicit ScriptedSystem(Script script) : state_(std::make_shared<State>()) { state_->script = std::move(script); }

  ~ScriptedSystem() {
    // Lets the lost calls end, so that no thread outlives the test's state.
    const std::lock_guard<std::mutex> hold(state_->lock);
    state_->released = true;
    state_->changed.notify_all();
  }

  HedgedLookups::Call call() const {
    return [state = state_](const std::string&) {
      int number = 0;
      {
        const std::lock_guard<std::mutex> hold(state->lock);
        number = state->calls++;
      }
      Reply reply = state->script(number);
      if (reply.lost) {
        std::unique_lock<std::mutex> hold(state->lock);
        state->changed.wait(hold, [&] { return state->released; });
      }
      return reply.answer;
    };
  }

  int calls() const {
    const std::lock_guard<std::mutex> hold(state_->lock);
    return state_->calls;
  }

 private:
  struct State {
    Script script;
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;
    bool released = false;
  };
  std::shared_ptr<State> state_;
};

HedgedLookups::Answer addresses(const char* text) { return std::vector<IpAddress>{*parseIp(text)}; }

// An answer as text, to compare: its addresses, or its error.
std::string shown(const HedgedLookups::Answer& answer) {
  if (!answer) return "error: " + answer.error().text;
  std::string text;
  for (const IpAddress& address : *answer) text += formatIp(address) + " ";
  return text;
}

// Short waits where calls are lost, so that the hedges come soon; a long
// one where they answer, so that a slow machine starts none before.
constexpr milliseconds kShortWait{20};
constexpr milliseconds kLongWait{5'000};

// A call that answers before the wait is the only one, whatever it answers:
// a negative answer is an answer, not hedged away.
TEST(HedgedLookups, AnAnswerBeforeTheWaitIsTheOnlyCall) {
  const HedgedLookups::Answer answers[] = {addresses("192.0.2.1"), fail("lookup a.sample.test: no such host")};
  for (const HedgedLookups::Answer& answer : answers) {
    ScriptedSystem system([&answer](int) { return ScriptedSystem::Reply{.lost = false, .answer = answer}; });
    HedgedLookups lookups(system.call(), HedgePlan{kLongWait, 3});
    const Clock::time_point start = Clock::now();
    const HedgedLookups::Answer got = lookups.resolve("a.sample.test", start + kLimit);
    EXPECT_LT(Clock::now() - start, kLongWait);
    EXPECT_EQ(shown(got), shown(answer));
    EXPECT_EQ(system.calls(), 1);
    // An answer ends the lookup; the next one asks the system again.
    EXPECT_EQ(shown(lookups.resolve("a.sample.test", Clock::now() + kLimit)), shown(answer));
    EXPECT_EQ(system.calls(), 2);
  }
}

TEST(HedgedLookups, ALostCallIsHedgedAndTheFirstAnswerTaken) {
  const struct {
    const char* name;
    int lostCalls;
    HedgedLookups::Answer answer;
  } cases[] = {
      {"one lost", 1, addresses("192.0.2.2")},
      {"two lost", 2, addresses("192.0.2.3")},
      // A negative answer is an answer: it ends the lookup like any other.
      {"a negative answer after a loss", 1, fail("lookup b.sample.test: no such host")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSystem system([&c](int call) { return ScriptedSystem::Reply{.lost = call < c.lostCalls, .answer = c.answer}; });
    // The answering call is the plan's last.
    HedgedLookups lookups(system.call(), HedgePlan{kShortWait, c.lostCalls + 1});
    EXPECT_EQ(shown(lookups.resolve("b.sample.test", Clock::now() + kLimit)), shown(c.answer));
    EXPECT_EQ(system.calls(), c.lostCalls + 1);
  }
}

// A system that answers nothing: the caller returns at its deadline, having
// started no more calls than the plan allows.
TEST(HedgedLookups, NoAnswerEndsAtTheDeadlineWithinTheCallsOfThePlan) {
  ScriptedSystem system([](int) { return ScriptedSystem::Reply{.lost = true, .answer = {}}; });
  const HedgePlan plan{kShortWait, 3};
  HedgedLookups lookups(system.call(), plan);
  const HedgedLookups::Answer got = lookups.resolve("d.sample.test", Clock::now() + milliseconds(500));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "lookup d.sample.test: i/o timeout");
  EXPECT_EQ(system.calls(), plan.maxCalls);
}

// Each lost call stays lost, so the calls go on at a steady pace: all six
// of this plan start by 0.5 s, where waits that doubled would have started
// the fourth at 0.7 s and no more before the limit.
TEST(HedgedLookups, CallsGoOnAtASteadyPaceWhileNoneAnswers) {
  ScriptedSystem system([](int) { return ScriptedSystem::Reply{.lost = true, .answer = {}}; });
  const HedgePlan plan{milliseconds(100), 6};
  HedgedLookups lookups(system.call(), plan);
  const HedgedLookups::Answer got = lookups.resolve("f.sample.test", Clock::now() + milliseconds(1'200));
  ASSERT_FALSE(got);
  EXPECT_EQ(system.calls(), plan.maxCalls);
}

// A caller that gave up leaves the calls running; the next caller for the
// name waits for them instead of starting its own, and takes their answer.
TEST(HedgedLookups, ALaterCallerSharesTheCallsStillUnderWay) {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  ScriptedSystem system([opened](int) {
    opened.wait();
    return ScriptedSystem::Reply{.lost = false, .answer = addresses("192.0.2.4")};
  });
  HedgedLookups lookups(system.call(), HedgePlan{kShortWait, 1});
  const HedgedLookups::Answer early = lookups.resolve("e.sample.test", Clock::now() + milliseconds(50));
  ASSERT_FALSE(early);
  std::thread opener([&gate] {
    std::this_thread::sleep_for(milliseconds(50));
    gate.set_value();
  });
  const HedgedLookups::Answer got = lookups.resolve("e.sample.test", Clock::now() + kLimit);
  opener.join();
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(formatIp(got->front()), "192.0.2.4");
  EXPECT_EQ(system.calls(), 1);
}

}  // namespace
}  // namespace quillfern
