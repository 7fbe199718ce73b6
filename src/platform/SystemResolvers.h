// The operating system's configured DNS servers, each with port 53: the
// list the program takes its default resolver from.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "base/IpAddress.h"

namespace quillfern {

struct ResolverAddress {
  IpAddress ip;
  std::uint16_t port = 53;
  // The interface of a link-local address ("eth0", or "12" as Windows numbers
  // them); empty for every other address.
  std::string zone;
  // IPv4 before IPv6, by address as a big-endian number, then by port, then
  // by zone (none first, interface numbers by value, then names by their
  // text): one address on two links is two servers.
  std::strong_ordering operator<=>(const ResolverAddress& other) const;
  bool operator==(const ResolverAddress&) const = default;
};

// "192.0.2.53:53", "[2001:db8::53]:53" or "[fe80::1%eth0]:53".
std::string resolverText(const ResolverAddress& resolver);

// The system's servers with the given port, duplicates dropped, sorted; the
// loopback pair 127.0.0.1 and ::1 when the system names none. Fails with
// "system resolvers: %w" when the configuration cannot be read.
Result<std::vector<ResolverAddress>> systemResolvers(std::uint16_t port = 53);

// Makes the list from the addresses the system names: IPv6 addresses in
// fec0::/16 left out, the zone kept for link-local addresses only, every
// address with the port, duplicates dropped, sorted; the loopback pair when
// nothing is left.
std::vector<ResolverAddress> normalizeResolvers(const std::vector<ZonedIp>& addresses, std::uint16_t port);

// One network adapter as the system describes it: what decides whether its
// DNS servers count (Windows).
struct NetworkAdapter {
  bool up = false;                     // operational status up
  bool hasGateway = false;             // at least one gateway address
  std::vector<ZonedIp> dnsServers;    // as the system lists them, the zone as the interface number
};

// The DNS servers of the adapters that are up and have a gateway, made into
// the list as normalizeResolvers() does.
std::vector<ResolverAddress> adapterResolvers(const std::vector<NetworkAdapter>& adapters, std::uint16_t port = 53);

// The servers named by the "nameserver" lines of a resolv.conf text, in the
// list's final order (Linux and other systems that use the file).
std::vector<ResolverAddress> parseResolvConf(std::string_view text, std::uint16_t port = 53);

}  // namespace quillfern
