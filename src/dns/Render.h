// The JSON text form of a DNS message, which the projection reads back into
// the program's records.
#pragma once

#include <string>

#include "base/Error.h"
#include "dns/Message.h"

namespace quillfern {

// One JSON object with the members Id, Response, Opcode, Authoritative,
// Truncated, RecursionDesired, RecursionAvailable, Zero, AuthenticatedData,
// CheckingDisabled, Rcode, Question, Answer, Ns, Extra. Fails only for an
// address whose data is neither empty nor of its family's length.
Result<std::string> renderJson(const dns::Message& message);

}  // namespace quillfern
