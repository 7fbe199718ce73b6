// The DNS lookups: the system resolver choice, the address lookup and the
// HTTPS-type lookup through the upstream DNS client, and the projection of
// each response onto the program's small records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Json.h"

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

struct dnsAnswerHTTPS {
  std::optional<std::vector<jsonValue>> Value;
};

struct dnsResponseHTTPS {
  std::optional<std::vector<dnsAnswerHTTPS>> Answer;
};

// The text form of the first entry of the system resolver list ("192.0.2.53:53",
// "[2001:db8::53]:53"), or the list's error ("system resolvers: ...").
Result<std::string> chooseSystemResolver();

// The A (or AAAA, by _ipv) record of _addrToResolve from _resolver.
Result<dnsResponse> dnsLookup();
// The HTTPS record (type 65) of _addrToResolve from _resolver.
Result<dnsResponseHTTPS> dnsLookupHTTPS();

// "response from DNS doesn't contain IP" unless the message is a response
// with the Z bit clear.
Status testResponse(const dnsResponse& _resp);

// The first address of the version _ipv names; empty when none qualifies.
std::string returnSingularIP(const dnsResponse& _resp);

// The "HTTPv:" and "ECH:" lines from the first answer.
void printHTTPSRecord(const dnsResponseHTTPS& response);

}  // namespace quillfern
