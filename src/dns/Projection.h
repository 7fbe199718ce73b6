// The projection of a response message onto the program's records, and the
// steps the run sequence takes on them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "dns/Lookup.h"
#include "dns/Message.h"

namespace quillfern {

// Renders the message as JSON text and reads it back: "can't marshal json: %v"
// or "can't unmarshal json: %v" on failure.
Result<dnsResponse> projectResponse(const dns::Message& message);
Result<dnsResponseHTTPS> projectResponseHTTPS(const dns::Message& message);

// "<server> answered SERVFAIL" (the code's mnemonic) unless the response
// code is NOERROR or NXDOMAIN: a server that could not answer has not said
// that the name offers no HTTPS record.
Status testResponseCodeHTTPS(const dnsResponseHTTPS& response, std::string_view server);

// RFC 9460 section 2.4.1: the end of the CNAME chain that starts at `name`
// inside the answer section. Owner names compare without ASCII letter case;
// a DNAME's synthesized CNAME is followed like any other. The chain ends
// before a link back to a name it has passed, and after 16 links.
std::string chainEnd(const std::vector<dnsAnswerHTTPS>& answer, std::string_view name);

// The HTTPS record whose SvcParams the report reads: of the HTTPS records
// owned by the end of the chain from the question name, the one of lowest
// SvcPriority, the first on the wire among equals. Null when there is none
// or one of them is in alias mode (priority 0), which leaves the default
// lines.
const dnsAnswerHTTPS* chooseHTTPSRecord(const dnsResponseHTTPS& response);

}  // namespace quillfern
