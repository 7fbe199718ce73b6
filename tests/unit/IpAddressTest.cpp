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

// Addresses as registries write the ends of a network.
TEST(IpAddress, ReadsRegistryAddresses) {
  const std::pair<std::string, std::string> read[] = {
      {"074.125.000.000", "74.125.0.0"},  // decimal, never octal
      {"010.000.000.255", "10.0.0.255"},
      {"62.239.237.0/32", "62.239.237.0"},
      {"062.239.237.255/32", "62.239.237.255"},
      {"2a00:2381:ffff::/128", "2a00:2381:ffff::"},
      {"2001:4860:0000:0000:0000:0000:0000:0000", "2001:4860::"},
      {"2001:4860:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF", "2001:4860:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"::ffff:192.0.2.1", "::ffff:c000:201"},
  };
  for (const auto& [input, expected] : read) {
    const auto address = parseRegistryIp(input);
    ASSERT_TRUE(address) << input;
    EXPECT_EQ(formatIp(*address), expected) << input;
  }
  // A length that names a network, not the address; more than three digits;
  // what parseIp refuses besides leading zeros.
  for (const char* text : {"62.239.237.0/24", "62.239.237.0/", "62.239.237.0/32/32", "2001:db8::/32", "1.2.3.4/128",
                           "::/32", "0074.125.0.0", "256.0.0.0", "1.2.3", "", "/32", "1.2.3.4 "}) {
    EXPECT_FALSE(parseRegistryIp(text)) << text;
  }
}

// The fewest prefixes that hold a range exactly.
TEST(IpAddress, CoveringPrefixes) {
  struct Case {
    std::string first;
    std::string last;
    std::string prefixes;
  };
  const Case cases[] = {
      {"192.0.2.0", "192.0.2.255", "192.0.2.0/24"},
      {"192.0.2.7", "192.0.2.7", "192.0.2.7/32"},
      {"196.11.239.0", "196.11.246.255", "196.11.239.0/24 196.11.240.0/22 196.11.244.0/23 196.11.246.0/24"},
      {"10.0.0.1", "10.0.0.6", "10.0.0.1/32 10.0.0.2/31 10.0.0.4/31 10.0.0.6/32"},
      {"0.0.0.0", "255.255.255.255", "0.0.0.0/0"},
      {"255.255.255.254", "255.255.255.255", "255.255.255.254/31"},
      {"255.255.255.255", "255.255.255.255", "255.255.255.255/32"},
      {"0.0.0.1", "255.255.255.255",
       "0.0.0.1/32 0.0.0.2/31 0.0.0.4/30 0.0.0.8/29 0.0.0.16/28 0.0.0.32/27 0.0.0.64/26 0.0.0.128/25 0.0.1.0/24 "
       "0.0.2.0/23 0.0.4.0/22 0.0.8.0/21 0.0.16.0/20 0.0.32.0/19 0.0.64.0/18 0.0.128.0/17 0.1.0.0/16 0.2.0.0/15 "
       "0.4.0.0/14 0.8.0.0/13 0.16.0.0/12 0.32.0.0/11 0.64.0.0/10 0.128.0.0/9 1.0.0.0/8 2.0.0.0/7 4.0.0.0/6 "
       "8.0.0.0/5 16.0.0.0/4 32.0.0.0/3 64.0.0.0/2 128.0.0.0/1"},
      {"2001:db8::", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", "2001:db8::/32"},
      {"::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "::/0"},
      {"2001:db8::1", "2001:db8::2", "2001:db8::1/128 2001:db8::2/128"},
      // No range: the end before the start, or two families.
      {"192.0.2.9", "192.0.2.8", ""},
      {"192.0.2.0", "2001:db8::", ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const IpPrefix& prefix : coveringPrefixes(*parseIp(c.first), *parseIp(c.last))) {
      shown += (shown.empty() ? "" : " ") + formatPrefix(prefix);
    }
    EXPECT_EQ(shown, c.prefixes) << c.first << " - " << c.last;
  }
}

}  // namespace
}  // namespace quillfern
