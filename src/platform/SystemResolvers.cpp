// The rules of the system resolver list that hold on every system, the choice
// among network adapters and the reading of a resolv.conf text.
#include "platform/SystemResolvers.h"

#include <algorithm>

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

std::string resolverText(const ResolverAddress& resolver) { return formatHostPort(resolver.ip, resolver.port); }

std::vector<ResolverAddress> normalizeResolvers(const std::vector<IpAddress>& addresses, std::uint16_t port) {
  std::vector<ResolverAddress> list;
  for (const IpAddress& ip : addresses) {
    if (!isSiteLocal(ip)) list.push_back(ResolverAddress{ip, port});
  }
  if (list.empty()) {
    list.push_back(ResolverAddress{*parseIp("127.0.0.1"), port});
    list.push_back(ResolverAddress{*parseIp("::1"), port});
  }
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

// The servers of an adapter that is down, or that has no gateway (a
// disconnected or host-only link), are passed over.
std::vector<ResolverAddress> adapterResolvers(const std::vector<NetworkAdapter>& adapters, std::uint16_t port) {
  std::vector<IpAddress> addresses;
  for (const NetworkAdapter& adapter : adapters) {
    if (!adapter.up || !adapter.hasGateway) continue;
    addresses.insert(addresses.end(), adapter.dnsServers.begin(), adapter.dnsServers.end());
  }
  return normalizeResolvers(addresses, port);
}

// Lines of the form "nameserver <address>", the keyword at the start of the
// line as the C library reads them; "#" and ";" begin comments. An address
// may carry a zone ("fe80::1%eth0"), which is dropped; anything that is not an
// IP address is passed over.
std::vector<ResolverAddress> parseResolvConf(std::string_view text, std::uint16_t port) {
  std::vector<IpAddress> addresses;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    line = line.substr(0, line.find_first_of("#;"));
    if (!line.starts_with("nameserver")) continue;
    line.remove_prefix(std::string_view("nameserver").size());
    if (line.empty() || !isBlank(line.front())) continue;
    std::string_view address = nextWord(line);
    address = address.substr(0, address.find('%'));
    if (const std::optional<IpAddress> ip = parseIp(address)) addresses.push_back(*ip);
  }
  return normalizeResolvers(addresses, port);
}

}  // namespace quillfern
