// The projection of a response message onto the program's records: the
// message is rendered as JSON text (Render.h) and read back (Records.h), so
// that the records hold exactly what that text form says.
#pragma once

#include "base/Error.h"
#include "dns/Message.h"
#include "dns/Records.h"

namespace quillfern {

// Renders the message as JSON text and reads it back: "can't marshal json: %v"
// or "can't unmarshal json: %v" on failure.
Result<dnsResponse> projectResponse(const dns::Message& message);
Result<dnsResponseHTTPS> projectResponseHTTPS(const dns::Message& message);

}  // namespace quillfern
