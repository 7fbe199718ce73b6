// Host name resolution through getaddrinfo(), which has no time limit of its
// own: the call runs as a task of its own and the caller waits for it until
// the limit passes. A lookup that outlives its caller finishes on its own
// (platform/Task.h). Winsock has the same call; what differs is behind
// platform/SocketApi.h.
#include "platform/HostResolve.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/Ascii.h"
#include "base/Text.h"
#include "platform/SocketAddress.h"
#include "platform/SocketApi.h"
#include "platform/Task.h"

namespace quillfern {
namespace {

std::string resolverText(int code) {
  switch (code) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return "no such host";
    case EAI_AGAIN: return "temporary failure in name resolution";
    case EAI_MEMORY: return "out of memory";
    default: break;
  }
  std::string text = net::resolverErrorText(code);
  return ascii::lowerFirst(std::move(text));
}

Result<std::vector<IpAddress>> lookUp(const std::string& host) {
  // Windows reads an empty name as the local computer; it names no host.
  if (host.empty()) return fail(format("lookup %s: no such host", {host}));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* list = nullptr;
  const int code = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (code != 0) return fail(format("lookup %s: %s", {host, resolverText(code)}));
  std::vector<IpAddress> addresses;
  for (const addrinfo* info = list; info != nullptr; info = info->ai_next) {
    const std::optional<IpAddress> address = net::readAddress(info->ai_addr, info->ai_addrlen);
    if (address && std::find(addresses.begin(), addresses.end(), *address) == addresses.end()) {
      addresses.push_back(*address);
    }
  }
  freeaddrinfo(list);
  if (addresses.empty()) return fail(format("lookup %s: no such host", {host}));
  // IPv4 first; otherwise the resolver's order.
  std::stable_partition(addresses.begin(), addresses.end(), [](const IpAddress& a) { return a.isV4(); });
  return addresses;
}

}  // namespace

Result<std::vector<IpAddress>> resolveHost(const std::string& host, std::chrono::milliseconds limit) {
  if (const int code = net::startSockets(); code != 0) return fail(format("lookup %s: %s", {host, resolverText(code)}));
  Task<Result<std::vector<IpAddress>>> lookup([host] { return lookUp(host); });
  std::optional<Result<std::vector<IpAddress>>> done = lookup.takeBefore(std::chrono::steady_clock::now() + limit);
  if (!done) return fail(format("lookup %s: i/o timeout", {host}));
  return std::move(*done);
}

}  // namespace quillfern
