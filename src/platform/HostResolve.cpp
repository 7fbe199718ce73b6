// Host name resolution through getaddrinfo(), hedged. Winsock has the same
// call; what differs is behind platform/SocketApi.h.
#include "platform/HostResolve.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/Ascii.h"
#include "base/Text.h"
#include "platform/SocketAddress.h"
#include "platform/SocketApi.h"
#include "platform/Threads.h"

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

// One lookup of a name: its calls so far and its answer once one came.
struct Pending {
  HedgedLookups::Clock::time_point first;
  int started = 0;
  std::optional<HedgedLookups::Answer> answer;
  std::condition_variable settled;
};

}  // namespace

struct HedgedLookups::Shared {
  Shared(Call c, HedgePlan p) : call(std::move(c)), plan(p) {}

  const Call call;
  const HedgePlan plan;
  std::mutex lock;
  // Under the lock: the names whose calls run and have not answered.
  std::map<std::string, std::shared_ptr<Pending>> pending;

  // When the lookup's next call is due: one each firstWait from the first.
  Clock::time_point nextCall(const Pending& lookup) const { return lookup.first + plan.firstWait * lookup.started; }

  // Starts the lookup's next call, under the lock. Fails with the system's
  // text when it gives no thread.
  Status startCall(const std::shared_ptr<Shared>& self, const std::string& host,
                   const std::shared_ptr<Pending>& lookup) {
    try {
      letGo(std::thread([self, host, lookup] { self->answered(host, lookup, self->call(host)); }));
    } catch (const std::system_error& error) {
      return fail(format("lookup %s: %s", {host, ascii::lowerFirst(error.code().message())}));
    }
    ++lookup->started;
    return {};
  }

  // The first answer of a lookup ends it; later ones are dropped.
  void answered(const std::string& host, const std::shared_ptr<Pending>& lookup, Answer answer) {
    const std::lock_guard<std::mutex> hold(lock);
    if (lookup->answer) return;
    lookup->answer = std::move(answer);
    if (const auto entry = pending.find(host); entry != pending.end() && entry->second == lookup) {
      pending.erase(entry);
    }
    lookup->settled.notify_all();
  }
};

HedgedLookups::HedgedLookups(Call call, HedgePlan plan)
    : shared_(std::make_shared<Shared>(std::move(call), plan)) {}

HedgedLookups::Answer HedgedLookups::resolve(const std::string& host, Clock::time_point deadline) {
  const Answer timedOut = fail(format("lookup %s: i/o timeout", {host}));
  if (Clock::now() >= deadline) return timedOut;
  Shared& shared = *shared_;
  std::unique_lock<std::mutex> hold(shared.lock);
  std::shared_ptr<Pending>& entry = shared.pending[host];
  if (!entry) {
    entry = std::make_shared<Pending>();
    entry->first = Clock::now();
  }
  const std::shared_ptr<Pending> lookup = entry;
  for (;;) {
    if (lookup->answer) return *lookup->answer;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return timedOut;
    const bool more = lookup->started < shared.plan.maxCalls;
    if (more && now >= shared.nextCall(*lookup)) {
      Status started = shared.startCall(shared_, host, lookup);
      // Without a first call there is nothing to wait for.
      if (!started && lookup->started == 0) {
        if (const auto found = shared.pending.find(host); found != shared.pending.end() && found->second == lookup) {
          shared.pending.erase(found);
        }
        return std::unexpected(started.error());
      }
      // A hedge that could not start is not tried again.
      if (!started) lookup->started = shared.plan.maxCalls;
      continue;
    }
    const Clock::time_point wake = more ? std::min(deadline, shared.nextCall(*lookup)) : deadline;
    lookup->settled.wait_until(hold, wake);
  }
}

Result<std::vector<IpAddress>> resolveHost(const std::string& host, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Windows reads an empty name as the local computer; it names no host.
  if (host.empty()) return fail(format("lookup %s: no such host", {host}));
  if (const int code = net::startSockets(); code != 0) return fail(format("lookup %s: %s", {host, resolverText(code)}));
  // Never destroyed: calls that were given up on may still run as the
  // process ends.
  static auto* const system = new HedgedLookups(lookUp, kLookupHedge);
  return system->resolve(host, deadline);
}

}  // namespace quillfern
