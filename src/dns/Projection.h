// The projection of a response message onto the program's records, and the
// steps the run sequence takes on them.
#pragma once

#include "dns/Lookup.h"
#include "platform/DnsMessage.h"
#include "platform/Error.h"

namespace quillfern {

// Renders the message as JSON text and reads it back: "can't marshal json: %v"
// or "can't unmarshal json: %v" on failure.
Result<dnsResponse> projectResponse(const dns::Message& message);
Result<dnsResponseHTTPS> projectResponseHTTPS(const dns::Message& message);

}  // namespace quillfern
