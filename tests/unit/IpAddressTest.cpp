// Address literals and their canonical texts.
#include <gtest/gtest.h>

#include "platform/IpAddress.h"

namespace quillfern {
namespace {

TEST(IpAddress, FormatsRfc5952) {
  const std::pair<std::string, std::string> cases[] = {
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // leftmost of two equal runs
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0010", "2001:db8::10"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a lone zero group stays
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"FE80::ABCD", "fe80::abcd"},
      {"::ffff:192.0.2.1", "::ffff:c000:201"},
  };
  for (const auto& [input, expected] : cases) {
    const auto address = parseIp(input);
    ASSERT_TRUE(address) << input;
    EXPECT_EQ(formatIp(*address), expected) << input;
  }
}

TEST(IpAddress, WritesMappedAddressesAsIPv4WhenAsked) {
  const auto mapped = parseIp("::ffff:192.0.2.1");
  ASSERT_TRUE(mapped);
  EXPECT_EQ(formatIPv6(std::span<const std::uint8_t, 16>(mapped->bytes), true), "192.0.2.1");
  const auto other = parseIp("::fffe:192.0.2.1");
  ASSERT_TRUE(other);
  EXPECT_EQ(formatIPv6(std::span<const std::uint8_t, 16>(other->bytes), true), "::fffe:c000:201");
}

TEST(IpAddress, RejectsWhatIsNoLiteral) {
  for (const char* text : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1.2.3.4 ", "2001:db8::1::1",
                           "1:2:3:4:5:6:7:8:9", "12345::", ":1", "1:", "shop.sample.test", "[::1]", "fe80::1%eth0",
                           "::1.2.3.4.5", "1:2:3:4:5:6:7:1.2.3.4"}) {
    EXPECT_FALSE(parseIp(text)) << text;
  }
}

TEST(IpAddress, OrdersIPv4BeforeIPv6AndByValue) {
  const auto a = *parseIp("198.51.100.7");
  const auto b = *parseIp("192.0.2.53");
  const auto c = *parseIp("2001:db8::5");
  const auto d = *parseIp("2001:db8::53");
  EXPECT_LT(b, a);
  EXPECT_LT(a, c);
  EXPECT_LT(c, d);
  EXPECT_EQ(formatHostPort(b, 53), "192.0.2.53:53");
  EXPECT_EQ(formatHostPort(c, 53), "[2001:db8::5]:53");
}

}  // namespace
}  // namespace quillfern
