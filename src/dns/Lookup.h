// The DNS lookups: the system resolver choice, the address lookup and the
// HTTPS-type lookup through the upstream DNS client, and the projection of
// each response onto the program's small records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/Json.h"

namespace quillfern {

struct dnsAnswer {
  std::string A;
  std::string AAAA;
};

struct dnsResponse {
  bool Response = false;
  bool Zero = false;
  std::optional<std::vector<dnsAnswer>> Answer;
};

// The header members of a record that the HTTPS record choice needs.
struct dnsHeaderHTTPS {
  std::string Name;
  std::uint16_t Rrtype = 0;
};

// One record of the answer section. Target is the canonical name of a CNAME
// record and the TargetName of an SVCB or HTTPS record; Priority and Value
// come from SVCB and HTTPS records only.
struct dnsAnswerHTTPS {
  dnsHeaderHTTPS Hdr;
  std::uint16_t Priority = 0;
  std::string Target;
  std::optional<std::vector<jsonValue>> Value;
};

struct dnsQuestionHTTPS {
  std::string Name;
};

struct dnsResponseHTTPS {
  std::uint16_t Rcode = 0;
  std::optional<std::vector<dnsQuestionHTTPS>> Question;
  std::optional<std::vector<dnsAnswerHTTPS>> Answer;
};

// The text form of the first entry of the system resolver list ("192.0.2.53:53",
// "[2001:db8::53]:53"), or the list's error ("system resolvers: ...").
Result<std::string> chooseSystemResolver();

// The A (or AAAA, by _ipv) record of _addrToResolve from _resolver.
Result<dnsResponse> dnsLookup();
// The HTTPS record (type 65) of _addrToResolve from _resolver. Fails, besides
// the ways dnsLookup fails, when the response code is neither NOERROR nor
// NXDOMAIN (testResponseCodeHTTPS).
Result<dnsResponseHTTPS> dnsLookupHTTPS();

// "response from DNS doesn't contain IP" unless the message is a response
// with the Z bit clear.
Status testResponse(const dnsResponse& _resp);

// The first address of the version _ipv names; empty when none qualifies.
std::string returnSingularIP(const dnsResponse& _resp);

// The "HTTPv:" and "ECH:" lines from the chosen HTTPS record.
void printHTTPSRecord(const dnsResponseHTTPS& response);

}  // namespace quillfern
