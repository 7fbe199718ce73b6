// The one diagnostic line of the upstream DNS client: written to the console
// log when an exchange pass ends in a time-out, before the error travels up.
#pragma once

#include <string>
#include <string_view>

#include "base/Error.h"

namespace quillfern {

// ERROR response received addr=<server text> proto=<udp|tcp> status="<error>"
// Values stand bare unless they are empty or hold a blank, '=', '"', a
// control character or another non-printing or space character; then they
// are quoted as %q quotes.
void logTimeout(std::string_view serverText, std::string_view transport, const Error& error);

// The line itself, without its line end (for tests).
std::string timeoutLine(std::string_view serverText, std::string_view transport, const Error& error);

}  // namespace quillfern
