// Host name resolution through getaddrinfo(), which has no time limit of its
// own: the call runs on a detached worker thread and the caller waits for it
// until the limit passes. A worker that outlives its caller finishes on its
// own and frees the shared state as the last owner. Winsock has the same
// call; what differs is behind platform/SocketApi.h.
#include "platform/HostResolve.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "base/Ascii.h"
#include "base/Text.h"
#include "platform/SocketAddress.h"
#include "platform/SocketApi.h"

namespace quillfern {
namespace {

struct Lookup {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  Result<std::vector<IpAddress>> result = fail("no result");
};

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
  auto shared = std::make_shared<Lookup>();
  try {
    std::thread([shared, host] {
      Result<std::vector<IpAddress>> result = lookUp(host);
      const std::lock_guard<std::mutex> hold(shared->lock);
      shared->result = std::move(result);
      shared->finished = true;
      shared->done.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return fail(format("lookup %s: %s", {host, e.what()}));
  }
  std::unique_lock<std::mutex> hold(shared->lock);
  if (!shared->done.wait_for(hold, limit, [&] { return shared->finished; })) {
    return fail(format("lookup %s: i/o timeout", {host}));
  }
  return std::move(shared->result);
}

}  // namespace quillfern
