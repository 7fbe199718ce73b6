// The DNS lookups: the system resolver choice, and one exchange with the
// chosen resolver for the address record or the HTTPS record of a name, its
// response projected onto the program's records.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/Error.h"
#include "dns/Records.h"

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

// The A (or AAAA, by query.ipv) record of query.name from query.resolver.
Result<dnsResponse> dnsLookup(const LookupQuery& query);
// The HTTPS record (type 65) of query.name from query.resolver. Fails, besides
// the ways dnsLookup fails, when the response code is neither NOERROR nor
// NXDOMAIN (testResponseCodeHTTPS).
Result<dnsResponseHTTPS> dnsLookupHTTPS(const LookupQuery& query);

}  // namespace quillfern
