// A host with its port as texts write them ("dns.sample.test:5353",
// "[2001:db8::53]:53", "2001:db8::53"), and the port number itself. Each
// reader words a fault its own way, so these return fault kinds, not texts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace quillfern {

enum class PortFault : std::uint8_t {
  invalidSyntax,  // empty, or anything but decimal digits
  outOfRange,     // decimal digits above 65535
};

// A decimal port number from 0 to 65535. Digits are checked over the whole
// text before the range, so "99999x" is invalidSyntax.
std::expected<std::uint16_t, PortFault> parsePort(std::string_view text);

enum class HostPortFault : std::uint8_t {
  none,
  unclosedBracket,   // "[2001:db8::1": the host is the whole text
  textAfterBracket,  // "[2001:db8::1]x": the host is the text in brackets, no port
};

// The parts of a host:port text, as views into it.
struct HostPort {
  std::string_view host;                 // without brackets
  std::optional<std::string_view> port;  // after the separating colon, perhaps empty; none without one
  bool bracketed = false;                // the host was written in brackets
  HostPortFault fault = HostPortFault::none;
};

// A text that starts with "[" holds its host up to the first "]", which a
// colon and the port may follow (RFC 3986 section 3.2.2). Any other text is
// split as splitAtSoleColon() splits it.
HostPort splitHostPort(std::string_view text);

// "host:port" split at its only colon. A text with no colon, or with several
// (a bare IPv6 address, whose last group is no port), is all host. Brackets
// are not looked at.
HostPort splitAtSoleColon(std::string_view text);

}  // namespace quillfern
