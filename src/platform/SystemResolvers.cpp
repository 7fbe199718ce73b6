// The rules of the system resolver list that hold on every system, the choice
// and order of network adapters and the reading of a resolv.conf text.
#include "platform/SystemResolvers.h"

#include <algorithm>
#include <limits>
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

}  // namespace

std::string resolverText(const ResolverAddress& resolver) {
  return formatHostPort(resolver.ip, resolver.port, resolver.zone);
}

// A zone means nothing to an address that is the same on every link. The
// system asks its servers in their order, so the order is kept: the first
// entry is the default resolver.
std::vector<ResolverAddress> normalizeResolvers(const std::vector<ZonedIp>& addresses, std::uint16_t port) {
  std::vector<ResolverAddress> list;
  for (const ZonedIp& address : addresses) {
    if (isSiteLocal(address.ip)) continue;
    ResolverAddress entry{address.ip, port, isLinkLocal(address.ip) ? address.zone : std::string()};
    if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
  }
  if (list.empty()) {
    list.push_back(ResolverAddress{*parseIp("127.0.0.1"), port, {}});
    list.push_back(ResolverAddress{*parseIp("::1"), port, {}});
  }
  return list;
}

// The servers of an adapter that is down, or that has no gateway (a
// disconnected or host-only link), are passed over. Windows asks the servers
// of its preferred adapter first; since Windows 10 and Windows Server 2016 the
// interface metric, no longer a binding order, ranks the adapters (Microsoft,
// "Configure the Order of Network Interfaces"). A family counts for an
// adapter only when it has a server of that family there: DNS traffic goes
// over the server's family, and Windows lists fec0:0:0:ffff::1 on adapters
// that have no IPv6 server.
std::vector<ResolverAddress> adapterResolvers(const std::vector<NetworkAdapter>& adapters, std::uint16_t port) {
  struct Ranked {
    std::uint32_t metric = std::numeric_limits<std::uint32_t>::max();
    std::vector<ZonedIp> servers;
  };
  std::vector<Ranked> ranked;
  for (const NetworkAdapter& adapter : adapters) {
    if (!adapter.up || !adapter.hasGateway) continue;
    Ranked entry;
    for (const ZonedIp& server : adapter.dnsServers) {
      if (isSiteLocal(server.ip)) continue;
      entry.metric = std::min(entry.metric, server.ip.isV4() ? adapter.ipv4Metric : adapter.ipv6Metric);
      entry.servers.push_back(server);
    }
    if (!entry.servers.empty()) ranked.push_back(std::move(entry));
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& a, const Ranked& b) { return a.metric < b.metric; });
  std::vector<ZonedIp> addresses;
  for (const Ranked& entry : ranked) addresses.insert(addresses.end(), entry.servers.begin(), entry.servers.end());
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
