// Address literals and their canonical texts.
#include <gtest/gtest.h>

#include "base/IpAddress.h"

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

TEST(IpAddress, ReadsAZoneAfterAnIPv6Address) {
  const struct {
    const char* text;
    const char* address;  // nullptr: not an address
    const char* zone;
  } cases[] = {
      {"fe80::1%eth0", "fe80::1", "eth0"},
      {"FE80::1%12", "fe80::1", "12"},
      {"2001:db8::53%eth0", "2001:db8::53", "eth0"},  // kept as written; the callers decide
      {"fe80::1", "fe80::1", ""},
      {"192.0.2.1", "192.0.2.1", ""},
      {"fe80::1%en.p0-s1_x", "fe80::1", "en.p0-s1_x"},
      // Threat: a zone that breaks the "[address%zone]:port" text or the line it is shown on.
      {"fe80::1%", nullptr, nullptr},
      {"fe80::1%eth 0", nullptr, nullptr},
      {"fe80::1%eth	0", nullptr, nullptr},
      {"fe80::1%eth", nullptr, nullptr},
      {"fe80::1%eth0%1", nullptr, nullptr},
      {"fe80::1%eth0]:53", nullptr, nullptr},
      {"fe80::1%[eth0", nullptr, nullptr},
      // The zone belongs to an IPv6 address alone.
      {"192.0.2.1%eth0", nullptr, nullptr},
      {"%eth0", nullptr, nullptr},
      {"fe80::1::2%eth0", nullptr, nullptr},
      {"[fe80::1%eth0]", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<ZonedIp> got = parseZonedIp(c.text);
    if (c.address == nullptr) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(formatIp(got->ip), c.address) << c.text;
    EXPECT_EQ(got->zone, c.zone) << c.text;
  }
}

TEST(IpAddress, LinkLocalIsFe80Slash10) {
  const std::pair<const char*, bool> cases[] = {
      {"fe80::1", true},  {"febf:ffff::1", true}, {"fe80:1::1", true}, {"fec0::1", false},
      {"fe7f::1", false}, {"ff02::1", false},     {"::1", false},      {"169.254.0.1", false},
  };
  for (const auto& [text, linkLocal] : cases) EXPECT_EQ(isLinkLocal(*parseIp(text)), linkLocal) << text;
}

TEST(IpAddress, WritesTheZoneInsideTheBrackets) {
  EXPECT_EQ(formatHostPort(*parseIp("fe80::1"), 53, "eth0"), "[fe80::1%eth0]:53");
  EXPECT_EQ(formatHostPort(*parseIp("fe80::1"), 5353, "12"), "[fe80::1%12]:5353");
  EXPECT_EQ(formatHostPort(*parseIp("fe80::1"), 53, ""), "[fe80::1]:53");
}

TEST(IpAddress, ANumericZoneIsTheInterfaceIndex) {
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"12", 12},
      {"1", 1},
      {"007", 7},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},  // threat: wrapping to another interface
      {"99999999999999999999", std::nullopt},
      {"0", std::nullopt},  // no interface has it
      {"", std::nullopt},
      {"eth0", std::nullopt},
      {"1a", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const auto& [zone, index] : cases) EXPECT_EQ(parseZoneIndex(zone), index) << zone;
}

}  // namespace
}  // namespace quillfern
