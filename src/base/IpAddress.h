// IP address literals: parsing and the canonical text forms.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
// No zone (parseZonedIp() reads one), no brackets, no leading zeros in a dotted part.
std::optional<IpAddress> parseIp(std::string_view text);

// An address as registries write the ends of a network: parseIp()'s forms,
// dotted parts with leading zeros read as decimal ("074.125.000.000" is
// 74.125.0.0), and a prefix length after it that names the address alone
// ("62.239.237.0/32", "2001:db8::/128"). Any other length is refused.
std::optional<IpAddress> parseRegistryIp(std::string_view text);

// A network as an address and the number of leading bits that it fixes.
struct IpPrefix {
  IpAddress address;
  std::uint8_t length = 0;
  bool operator==(const IpPrefix&) const = default;
};

// The fewest prefixes that together hold exactly first to last, in address
// order; none when the two differ in family or last comes before first.
std::vector<IpPrefix> coveringPrefixes(const IpAddress& first, const IpAddress& last);

// "192.0.2.0/24", the address as formatIp() writes it.
std::string formatPrefix(const IpPrefix& prefix);

// Dotted decimal of four bytes.
std::string formatIPv4(std::span<const std::uint8_t, 4> bytes);

// RFC 5952: lower-case groups without leading zeros, the longest run of two or
// more zero groups (the leftmost of equal runs) as "::". With mappedAsIPv4, an
// address in ::ffff:0:0/96 is written as the dotted IPv4 address alone.
std::string formatIPv6(std::span<const std::uint8_t, 16> bytes, bool mappedAsIPv4);

// The address alone: dotted decimal, or RFC 5952 text without the mapped rule.
std::string formatIp(const IpAddress& address);

// "192.0.2.53:53", "[2001:db8::53]:53", or with a zone "[fe80::1%eth0]:53".
std::string formatHostPort(const IpAddress& address, std::uint16_t port, std::string_view zone = {});

// fe80::/10 (RFC 4291 section 2.5.6). The same link-local address may stand on
// every link, so only the zone tells which one is meant.
bool isLinkLocal(const IpAddress& address);

// An address with the zone of a scoped IPv6 address (RFC 4007 section 11):
// an interface name ("eth0") or number ("12"); empty when none was written.
struct ZonedIp {
  IpAddress ip;
  std::string zone;
};

// parseIp()'s forms, and an IPv6 address followed by "%" and a zone. The zone
// is not empty and holds no blank, control character, "%", "[" or "]". An
// IPv4 address takes no zone.
std::optional<ZonedIp> parseZonedIp(std::string_view text);

// The interface index that a numeric zone names: decimal digits, 1 to
// 4294967295. None for a name or any other text.
std::optional<std::uint32_t> parseZoneIndex(std::string_view zone);

}  // namespace quillfern
