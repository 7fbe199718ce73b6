// The operating system's configured DNS servers, each with port 53, in the
// order the system asks them: the list the program takes its default
// resolver from, its first entry.
#pragma once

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
  // By address, port and zone text: one address on two links is two servers.
  bool operator==(const ResolverAddress&) const = default;
};

// "192.0.2.53:53", "[2001:db8::53]:53" or "[fe80::1%eth0]:53".
std::string resolverText(const ResolverAddress& resolver);

// The system's servers with the given port, in the system's own order (the
// first is the one the system asks first), a repeated server dropped; the
// loopback pair 127.0.0.1 and ::1 when the system names none. Fails with
// "system resolvers: %w" when the configuration cannot be read.
Result<std::vector<ResolverAddress>> systemResolvers(std::uint16_t port = 53);

// Makes the list from the addresses the system names, keeping their order:
// IPv6 addresses in fec0::/16 left out, the zone kept for link-local
// addresses only, every address with the port, an address already listed
// dropped (the first stays); the loopback pair when nothing is left.
std::vector<ResolverAddress> normalizeResolvers(const std::vector<ZonedIp>& addresses, std::uint16_t port);

// One network adapter as the system describes it: what decides whether its
// DNS servers count, and where they come in the list (Windows).
struct NetworkAdapter {
  bool up = false;                     // operational status up
  bool hasGateway = false;             // at least one gateway address
  std::vector<ZonedIp> dnsServers;    // in the adapter's order, the zone as the interface number
  std::uint32_t ipv4Metric = 0;        // the interface metric of IPv4 on the adapter
  std::uint32_t ipv6Metric = 0;        // and of IPv6
};

// The DNS servers of the adapters that are up and have a gateway, adapter by
// adapter, made into the list as normalizeResolvers() does. The adapters go
// by interface metric, lowest first, those with equal metrics in the order
// given; an adapter's metric is the lowest among the families of its servers
// (IPv4 servers count its IPv4 metric, IPv6 servers its IPv6 metric), and its
// servers keep their order.
std::vector<ResolverAddress> adapterResolvers(const std::vector<NetworkAdapter>& adapters, std::uint16_t port = 53);

// The servers named by the "nameserver" lines of a resolv.conf text, in the
// file's order (Linux and other systems that use the file).
std::vector<ResolverAddress> parseResolvConf(std::string_view text, std::uint16_t port = 53);

}  // namespace quillfern
