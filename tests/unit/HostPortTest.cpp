// The one host:port splitter and port parser that the URL parser, the
// upstream address, NO_PROXY and the command line's host share.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "base/HostPort.h"

namespace quillfern {
namespace {

struct SplitCase {
  std::string_view text;
  std::string_view host;
  std::optional<std::string_view> port;
  bool bracketed;
  HostPortFault fault;
};

TEST(SplitHostPort, ReadsBracketsFirstAndASoleColonOtherwise) {
  using enum HostPortFault;
  const SplitCase cases[] = {
      {"dns.sample.test:5353", "dns.sample.test", "5353", false, none},
      {"dns.sample.test", "dns.sample.test", std::nullopt, false, none},
      // An empty port is still a port: each reader decides what it means.
      {"dns.sample.test:", "dns.sample.test", "", false, none},
      {"[2001:db8::53]:53", "2001:db8::53", "53", true, none},
      {"[2001:db8::53]", "2001:db8::53", std::nullopt, true, none},
      {"[2001:db8::53]:", "2001:db8::53", "", true, none},
      // What follows the colon after "]" is the port, whatever it holds.
      {"[::1]:5:3", "::1", "5:3", true, none},
      // A bare IPv6 address: its last group must not be taken for a port.
      {"2001:db8::53", "2001:db8::53", std::nullopt, false, none},
      {"a:1:2", "a:1:2", std::nullopt, false, none},
      // Malformed brackets must not yield a host that the text does not name.
      {"[2001:db8::53", "[2001:db8::53", std::nullopt, false, unclosedBracket},
      {"[::1]x:53", "::1", std::nullopt, true, textAfterBracket},
      // Brackets count only at the start.
      {"a[b]:53", "a[b]", "53", false, none},
      {"", "", std::nullopt, false, none},
  };
  for (const SplitCase& c : cases) {
    const HostPort split = splitHostPort(c.text);
    EXPECT_EQ(split.host, c.host) << c.text;
    EXPECT_EQ(split.port, c.port) << c.text;
    EXPECT_EQ(split.bracketed, c.bracketed) << c.text;
    EXPECT_EQ(split.fault, c.fault) << c.text;
  }
}

TEST(SplitAtSoleColon, LooksAtNoBracket) {
  const HostPort bracketed = splitAtSoleColon("[a]:53");
  EXPECT_EQ(bracketed.host, "[a]");
  EXPECT_EQ(bracketed.port, "53");
  EXPECT_FALSE(bracketed.bracketed);
  EXPECT_EQ(splitAtSoleColon("[::1]").port, std::nullopt);
}

TEST(ParsePort, DigitsFirstThenRange) {
  using enum PortFault;
  const std::pair<std::string_view, std::expected<std::uint16_t, PortFault>> cases[] = {
      {"0", 0},
      {"53", 53},
      {"00053", 53},
      {"65535", 65535},
      {"65536", std::unexpected(outOfRange)},
      // A number that would wrap a 32-bit value must not come back small.
      {"4294967349", std::unexpected(outOfRange)},
      {"99999999999999999999999", std::unexpected(outOfRange)},
      {"", std::unexpected(invalidSyntax)},
      {"+53", std::unexpected(invalidSyntax)},
      {"-1", std::unexpected(invalidSyntax)},
      {"5x", std::unexpected(invalidSyntax)},
      {" 53", std::unexpected(invalidSyntax)},
      // Syntax before range: a long text with a bad character is no number at all.
      {"99999x", std::unexpected(invalidSyntax)},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parsePort(text), expected) << text;
}

}  // namespace
}  // namespace quillfern
