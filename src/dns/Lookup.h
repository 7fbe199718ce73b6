// The DNS lookups: the system resolver choice, and one exchange with the
// chosen resolver for the address record or the HTTPS record of a name, its
// response projected onto the program's records. The two lookups of a run
// share one upstream and may run at the same time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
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
// The HTTPS record (type 65) of query.name from the upstream. Fails, besides
// the ways dnsLookup fails, when the response code is neither NOERROR nor
// NXDOMAIN (testResponseCodeHTTPS).
LookupResult<dnsResponseHTTPS> dnsLookupHTTPS(const LookupQuery& query, Upstream& upstream);

}  // namespace quillfern
