// Host name resolution through the operating system, within a time limit.
//
// The system's lookup (getaddrinfo) has no time limit of its own and cannot
// be cancelled, and a query of it that the network lost waits for the stub
// resolver's next try: 5 s with glibc's defaults, 1 s with Windows' DNS
// Client. So a lookup is hedged: when it has not returned after a short wait,
// the same call is made again (glibc sends fresh queries, with new IDs from a
// new socket), and the first answer of any call is taken. A negative answer
// ("no such host") is an answer like any other. A call that is no longer
// wanted is abandoned, not awaited: it runs on a thread of its own, which
// ends whenever the system's call returns (platform/Threads.h), and its
// answer is dropped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/IpAddress.h"

namespace quillfern {

// The addresses of a host name, both families, IPv4 first and otherwise in the
// system resolver's order. Fails with the resolver's own text, or a time-out
// text when the limit passes; it returns by then whatever the system's calls
// still do. Hedged as kLookupHedge says; lookups of one name at the same time
// share their calls.
Result<std::vector<IpAddress>> resolveHost(const std::string& host, std::chrono::milliseconds limit);

// When the calls of one lookup start: the first at once, then one more
// each `firstWait` while none has answered, at most `maxCalls` in all. The
// pace is steady, not doubling: a call whose query was lost stays lost for
// the stub resolver's whole timeout, so a later call is the only way to an
// answer, and doubling waits would leave the end of a limit without one.
struct HedgePlan {
  std::chrono::milliseconds firstWait;
  int maxCalls = 1;
};

// The system's lookups. A name that the system's cache, its host table or a
// resolver nearby answers comes back in a few milliseconds, and one that a
// recursive resolver must find with a cold cache in a few hundred at most:
// neither sees a second call on a network that loses nothing. A lost query
// costs 400 ms instead of the stub resolver's 5 s, and each further loss
// 400 ms more. A call sends two queries (A and AAAA), so on a network that
// loses one packet in ten a call is lost about once in five: five calls fit
// the shortest limit that a lookup serves (2 s), and six the RDAP request's
// (4 s), which a later caller of the same name may join late.
inline constexpr HedgePlan kLookupHedge{std::chrono::milliseconds(400), 6};

// Hedged lookups through a blocking call with no time limit of its own: each
// call runs on a thread of its own, and a caller waits only until its
// deadline. Callers that ask for the same name while its calls run share
// them, and the waits of the plan count from the first call; each answer
// ends its name's lookup, and the next caller starts a new one. Copies share
// their lookups.
class HedgedLookups {
 public:
  using Clock = std::chrono::steady_clock;
  using Answer = Result<std::vector<IpAddress>>;
  // Looks one name up; runs on threads of its own, several at once.
  using Call = std::function<Answer(const std::string& host)>;

  HedgedLookups(Call call, HedgePlan plan);

  // The first answer of the calls for `host`; "lookup HOST: i/o timeout"
  // when none has come by the deadline, and the system's text for a thread
  // that it could not start.
  Answer resolve(const std::string& host, Clock::time_point deadline);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace quillfern
