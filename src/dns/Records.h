// Reading the JSON text form of a response into the projection records.
#pragma once

#include <string_view>

#include "base/Error.h"
#include "dns/Lookup.h"

namespace quillfern {

// Each fails with the JSON reader's text on malformed JSON or on a member of
// the wrong kind (the reading goes on to the end and reports the first one).
Status readDnsResponse(std::string_view json, dnsResponse& out);
Status readDnsResponseHTTPS(std::string_view json, dnsResponseHTTPS& out);

}  // namespace quillfern
