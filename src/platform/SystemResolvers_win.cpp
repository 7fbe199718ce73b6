// The system resolver list on Windows: the DNS servers of the network
// adapters, as GetAdaptersAddresses() describes them with their gateways and
// interface metrics.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "base/Text.h"
#include "platform/SocketAddress.h"
#include "platform/SystemResolvers.h"
#include "platform/Winsock_win.h"

namespace quillfern {
namespace {

// The size Microsoft suggests starting with; the call names the size it needs
// when that is not enough, and adapters may come and go between two calls.
constexpr ULONG kFirstBufferSize = 15 * 1024;
constexpr int kMaxCalls = 4;

// The interface number of an IPv6 server, the zone Windows writes: the
// address's own scope when the system gives one, else the adapter's IPv6
// interface, else its interface (one number for both families since Windows
// Vista; Wine leaves the IPv6 one at 0 when unicast addresses are skipped).
// The list keeps it for link-local servers only.
std::string zoneOf(const IpAddress& ip, const sockaddr* address, std::size_t length,
                   const IP_ADAPTER_ADDRESSES& adapter) {
  if (ip.isV4()) return {};
  std::uint32_t scope = net::readScope(address, length);
  if (scope == 0) scope = static_cast<std::uint32_t>(adapter.Ipv6IfIndex);
  if (scope == 0) scope = static_cast<std::uint32_t>(adapter.IfIndex);
  if (scope == 0) return {};
  return std::to_string(scope);
}

std::vector<NetworkAdapter> describe(const IP_ADAPTER_ADDRESSES* first) {
  std::vector<NetworkAdapter> adapters;
  for (const IP_ADAPTER_ADDRESSES* entry = first; entry != nullptr; entry = entry->Next) {
    NetworkAdapter adapter;
    adapter.up = entry->OperStatus == IfOperStatusUp;
    adapter.hasGateway = entry->FirstGatewayAddress != nullptr;
    adapter.ipv4Metric = entry->Ipv4Metric;
    adapter.ipv6Metric = entry->Ipv6Metric;
    for (const IP_ADAPTER_DNS_SERVER_ADDRESS* server = entry->FirstDnsServerAddress; server != nullptr;
         server = server->Next) {
      const auto length = static_cast<std::size_t>(std::max(server->Address.iSockaddrLength, 0));
      const std::optional<IpAddress> ip = net::readAddress(server->Address.lpSockaddr, length);
      if (!ip) continue;
      adapter.dnsServers.push_back(ZonedIp{*ip, zoneOf(*ip, server->Address.lpSockaddr, length, *entry)});
    }
    adapters.push_back(std::move(adapter));
  }
  return adapters;
}

Result<std::vector<NetworkAdapter>> readAdapters() {
  constexpr ULONG kFlags = GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST |
                           GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_FRIENDLY_NAME;
  ULONG size = kFirstBufferSize;
  ULONG code = ERROR_SUCCESS;
  for (int call = 0; call < kMaxCalls; ++call) {
    // Whole 8-byte units keep the structures aligned.
    std::vector<ULONGLONG> buffer(size / sizeof(ULONGLONG) + 1);
    size = static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG));
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    code = ::GetAdaptersAddresses(AF_UNSPEC, kFlags, nullptr, first, &size);
    if (code == ERROR_SUCCESS) return describe(first);
    if (code == ERROR_NO_DATA) return std::vector<NetworkAdapter>();  // no adapters at all
    if (code != ERROR_BUFFER_OVERFLOW) break;
  }
  return fail(format("GetAdaptersAddresses: %s", {winsock::errorText(code)}));
}

}  // namespace

Result<std::vector<ResolverAddress>> systemResolvers(std::uint16_t port) {
  const Result<std::vector<NetworkAdapter>> adapters = readAdapters();
  if (!adapters) return std::unexpected(wrap("system resolvers", adapters.error()));
  return adapterResolvers(*adapters, port);
}

}  // namespace quillfern
