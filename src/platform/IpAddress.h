// IP address literals: parsing and the canonical text forms.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillfern {

struct IpAddress {
  enum class Family : std::uint8_t { v4, v6 };
  Family family = Family::v4;
  // IPv4 uses the first four bytes; the rest stay zero.
  std::array<std::uint8_t, 16> bytes{};

  bool isV4() const { return family == Family::v4; }
  std::span<const std::uint8_t> view() const { return {bytes.data(), isV4() ? 4u : 16u}; }
  // IPv4 before IPv6; within a family by the address as a big-endian number.
  auto operator<=>(const IpAddress&) const = default;
};

// Dotted decimal ("192.0.2.1") or IPv6 text ("2001:db8::1", "::ffff:192.0.2.1").
// No zone, no brackets, no leading zeros in a dotted part.
std::optional<IpAddress> parseIp(std::string_view text);

// Dotted decimal of four bytes.
std::string formatIPv4(std::span<const std::uint8_t, 4> bytes);

// RFC 5952: lower-case groups without leading zeros, the longest run of two or
// more zero groups (the leftmost of equal runs) as "::". With mappedAsIPv4, an
// address in ::ffff:0:0/96 is written as the dotted IPv4 address alone.
std::string formatIPv6(std::span<const std::uint8_t, 16> bytes, bool mappedAsIPv4);

// The address alone: dotted decimal, or RFC 5952 text without the mapped rule.
std::string formatIp(const IpAddress& address);

// "192.0.2.53:53" or "[2001:db8::53]:53".
std::string formatHostPort(const IpAddress& address, std::uint16_t port);

}  // namespace quillfern
