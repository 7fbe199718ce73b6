// Plain DNS (RFC 1035): UDP with copies of the query while no answer has come
// and one repeat after a network error, and one fallback to TCP for a
// truncated answer or a bad question section.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dns/Upstream.h"
#include "dns/UpstreamAddress.h"

namespace quillfern {

// How long a UDP attempt waits for an answer before it sends the same query
// again. A lost datagram is nobody else's to repeat, and the attempt's whole
// time limit is long next to the run's other limits. The wait is a few round
// trips of the slow links that users meet (a mobile link or a busy Wi-Fi with
// a distant resolver: 100 to 150 ms) and longer than a recursive resolver
// usually needs for a name that is not in its cache, so that a network that
// loses nothing sees no copy; resolvers start near it for a server they know
// nothing of (unbound: 376 ms). A server that answers later still gets its
// answer taken: a copy costs it one datagram more, never the answer.
inline constexpr std::chrono::milliseconds kFirstResendWait{400};

// When copies of the query go out in a UDP attempt of time limit `limit`
// while no answer has come, counted from the attempt's start: after
// kFirstResendWait, then after waits that double each time (RFC 1536 section
// 1), each strictly before the limit, since a copy sent at the limit could
// not be answered within it. With 2 s: at 0.4 s and 1.2 s.
std::vector<std::chrono::milliseconds> udpResendTimes(std::chrono::milliseconds limit);

// The question test of every answer: exactly one question, of the query's
// type and name; fails with "bad question section: <cause>".
Status testQuestion(const dns::Message& query, const dns::Message& answer);

// A message as it travels over a stream (RFC 1035 section 4.2.2): its length
// in two octets, then the message, which is at most dns::kMaxMessageSize.
std::vector<std::uint8_t> framedForStream(std::span<const std::uint8_t> wire);

// Creates the upstream; nothing is sent and no name is resolved here.
std::unique_ptr<Upstream> createPlainUpstream(PlainServer server, const UpstreamOptions& options);

}  // namespace quillfern
