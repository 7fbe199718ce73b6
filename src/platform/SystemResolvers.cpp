// The rules of the system resolver list that hold on every system, the choice
// among network adapters and the reading of a resolv.conf text.
#include "platform/SystemResolvers.h"

#include <algorithm>
#include <utility>

namespace quillfern {
namespace {

// Deprecated site-local IPv6 addresses (RFC 3879) are not servers to ask.
bool isSiteLocal(const IpAddress& ip) { return !ip.isV4() && ip.bytes[0] == 0xFE && ip.bytes[1] == 0xC0; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The next blank-separated word of the line, removed from it.
std::string_view nextWord(std::string_view& line) {
  std::size_t start = 0;
  while (start < line.size() && isBlank(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && !isBlank(line[end])) ++end;
  const std::string_view word = line.substr(start, end - start);
  line.remove_prefix(end);
  return word;
}

// No zone first; interface numbers by value (Windows writes zones as
// numbers, and 7 comes before 12), before names; names by their text. Two
// texts of one number ("7", "007") stay apart, as == keeps them.
std::strong_ordering zoneOrder(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return !a.empty() <=> !b.empty();
  const std::optional<std::uint32_t> numberA = parseZoneIndex(a);
  const std::optional<std::uint32_t> numberB = parseZoneIndex(b);
  if (numberA && numberB && *numberA != *numberB) return *numberA <=> *numberB;
  if (numberA.has_value() != numberB.has_value()) return numberB.has_value() <=> numberA.has_value();
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering ResolverAddress::operator<=>(const ResolverAddress& other) const {
  if (const std::strong_ordering order = ip <=> other.ip; order != 0) return order;
  if (const std::strong_ordering order = port <=> other.port; order != 0) return order;
  return zoneOrder(zone, other.zone);
}

std::string resolverText(const ResolverAddress& resolver) {
  return formatHostPort(resolver.ip, resolver.port, resolver.zone);
}

// A zone means nothing to an address that is the same on every link.
std::vector<ResolverAddress> normalizeResolvers(const std::vector<ZonedIp>& addresses, std::uint16_t port) {
  std::vector<ResolverAddress> list;
  for (const ZonedIp& address : addresses) {
    if (isSiteLocal(address.ip)) continue;
    list.push_back(ResolverAddress{address.ip, port, isLinkLocal(address.ip) ? address.zone : std::string()});
  }
  if (list.empty()) {
    list.push_back(ResolverAddress{*parseIp("127.0.0.1"), port, {}});
    list.push_back(ResolverAddress{*parseIp("::1"), port, {}});
  }
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

// The servers of an adapter that is down, or that has no gateway (a
// disconnected or host-only link), are passed over.
std::vector<ResolverAddress> adapterResolvers(const std::vector<NetworkAdapter>& adapters, std::uint16_t port) {
  std::vector<ZonedIp> addresses;
  for (const NetworkAdapter& adapter : adapters) {
    if (!adapter.up || !adapter.hasGateway) continue;
    addresses.insert(addresses.end(), adapter.dnsServers.begin(), adapter.dnsServers.end());
  }
  return normalizeResolvers(addresses, port);
}

// Lines of the form "nameserver <address>", the keyword at the start of the
// line as the C library reads them; "#" and ";" begin comments. An address
// may carry a zone ("fe80::1%eth0"); anything that is not an IP address is
// passed over.
std::vector<ResolverAddress> parseResolvConf(std::string_view text, std::uint16_t port) {
  std::vector<ZonedIp> addresses;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    line = line.substr(0, line.find_first_of("#;"));
    if (!line.starts_with("nameserver")) continue;
    line.remove_prefix(std::string_view("nameserver").size());
    if (line.empty() || !isBlank(line.front())) continue;
    if (std::optional<ZonedIp> address = parseZonedIp(nextWord(line))) addresses.push_back(std::move(*address));
  }
  return normalizeResolvers(addresses, port);
}

}  // namespace quillfern
