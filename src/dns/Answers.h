// What the run sequence reads from the projected records: whether the
// address answer holds an address and which, and the HTTPS record whose
// parameters are reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "base/Json.h"
#include "base/JsonWriter.h"
#include "dns/EchConfig.h"
#include "dns/Records.h"

namespace quillfern {

// "response from DNS doesn't contain IP: the QR bit is not set" unless the
// message is a response, "...: the reserved Z bit is set" unless its Z bit
// is clear.
Status testResponse(const dnsResponse& _resp);

// The first address of the version `ipv` (4 or 6) names among the records
// owned by the end of the CNAME chain from the question name (chainEnd's
// rules); records of other owners are passed over. Empty when none
// qualifies.
std::string returnSingularIP(const dnsResponse& _resp, std::int64_t ipv);

// Why the answer holds no address of the version `ipv` names, the cause of
// "no IP found": "<server> answered NXDOMAIN" (the response code's mnemonic)
// unless the code is NOERROR; "the answer ends at a CNAME to <name>" when the
// chain of CNAME records from the question name leads elsewhere; else
// "no A record for <name>" (AAAA for 6), with the name as the user gave it.
std::string noAddressReason(const dnsResponse& _resp, std::int64_t ipv, std::string_view name,
                            std::string_view server);

// "<server> answered SERVFAIL" (the code's mnemonic) unless the response
// code is NOERROR or NXDOMAIN: a server that could not answer has not said
// that the name offers no HTTPS record.
Status testResponseCodeHTTPS(const dnsResponseHTTPS& response, std::string_view server);

// RFC 9460 section 2.4.1: the end of the CNAME chain that starts at `name`
// inside the answer section. Owner names compare without ASCII letter case;
// a DNAME's synthesized CNAME is followed like any other. The chain ends
// before a link back to a name it has passed, and after 16 links.
std::string chainEnd(const std::vector<dnsAnswerHTTPS>& answer, std::string_view name);

// The HTTPS record that the answer gives for the question name: of the
// HTTPS records owned by the end of the chain from the question name, the
// first in alias mode (SvcPriority 0), for a set with one is read as if it
// held that record alone (RFC 9460 section 2.4.1); else the one of lowest
// SvcPriority, the first on the wire among equals. Null when there is none.
const dnsAnswerHTTPS* chooseHTTPSRecord(const dnsResponseHTTPS& response);

// The TargetName of the chosen record when it is in alias mode (RFC 9460
// section 2.4.2), as written in the answer ("." included); none otherwise.
std::optional<std::string> aliasTarget(const dnsResponseHTTPS& response);

// What the chosen HTTPS record advertises: the value of each alpn parameter
// (a list of protocol identifiers) and the configurations of each ech
// parameter, in the record's order. Both empty for an alias-mode record, or
// none.
struct httpsAdvert {
  std::vector<jsonValue> alpn;
  std::vector<Result<std::vector<EchConfig>>> ech;
};
httpsAdvert readHTTPSRecord(const dnsResponseHTTPS& response);

// The "HTTPv:" and "ECH:" lines, with an "ECH config:" line after
// "ECH:\tYES" for each configuration of the ech parameter's list
// (echConfigLines); without parameters the two default lines.
void printHTTPSRecord(const httpsAdvert& advert);
// The same from the chosen record of a response (readHTTPSRecord).
void printHTTPSRecord(const dnsResponseHTTPS& response);

// The advert as one JSON object: "alpn" (the protocol identifiers, or null
// when the record names none), "ech" (true or false) and, with an ech
// parameter, "echConfigs" (echConfigsJson).
void writeHTTPSJson(json::Writer& out, const httpsAdvert& advert);

}  // namespace quillfern
