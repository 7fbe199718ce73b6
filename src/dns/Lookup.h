// The DNS lookups: the system resolver choice, and one exchange with the
// chosen resolver for the address record or the HTTPS record of a name, its
// response projected onto the program's records. The two lookups of a run
// share one upstream and may run at the same time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/Error.h"
#include "dns/Records.h"
#include "dns/Upstream.h"

namespace quillfern {

// What a lookup asks and of whom.
struct LookupQuery {
  // The upstream's address text: "host:port" or an "https://" URL.
  std::string resolver;
  // The name to resolve, as the user gave it (fully qualified or not).
  std::string name;
  // The record dnsLookup asks for: 4 for A, 6 for AAAA.
  std::int64_t ipv = 4;
  // The port of the service whose HTTPS record is asked, when the user gave
  // one other than the URL scheme's default; none asks the name's own.
  std::optional<std::uint16_t> httpsPort;
  // Each DNS exchange.
  std::chrono::seconds timeout{2};
  bool skipVerify = false;
};

// The text form of the first entry of the system resolver list ("192.0.2.53:53",
// "[2001:db8::53]:53"), or the list's error ("system resolvers: ...").
Result<std::string> chooseSystemResolver();

// What a lookup returns: the record or the error, and the upstream's
// diagnostic lines of its exchange, to be written before the error is.
template <class Record>
struct LookupResult {
  Result<Record> result;
  Diagnostics diagnostics;
};

// The upstream of query.resolver, with the options that the query gives, for
// the lookups of one run; closed when the last of them lets go of it. Fails
// with "can't create an upstream: ..." when the address cannot be read.
Result<std::shared_ptr<Upstream>> createLookupUpstream(const LookupQuery& query);

// The A (or AAAA, by query.ipv) record of query.name from the upstream.
LookupResult<dnsResponse> dnsLookup(const LookupQuery& query, Upstream& upstream);
// The HTTPS record (type 65) of query.name from the upstream, or of
// "_PORT._https." before it with query.httpsPort (RFC 9460 section 9.1).
// While the record that the answer gives is in alias mode, its target's
// record is asked in turn, at most 8 times (RFC 9460 section 2.4.2); a
// target ".", a loop, a longer chain or a follow-up without an answer gives
// an empty response (the default lines). Fails, besides the ways dnsLookup
// fails, when the response code of any of these answers is neither NOERROR
// nor NXDOMAIN (testResponseCodeHTTPS). The diagnostic lines of every
// exchange come back in their order.
LookupResult<dnsResponseHTTPS> dnsLookupHTTPS(const LookupQuery& query, Upstream& upstream);

}  // namespace quillfern
