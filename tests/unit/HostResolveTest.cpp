// Host name resolution through the system, with names that never leave the
// machine: address literals, the local host and the empty name.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/HostResolve.h"

namespace quillfern {
namespace {

// Generous: the results are tested here, not the speed, and a loaded machine
// (Wine starting) has taken more than 5 s for an address literal.
constexpr std::chrono::milliseconds kLimit{30'000};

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

}  // namespace
}  // namespace quillfern
