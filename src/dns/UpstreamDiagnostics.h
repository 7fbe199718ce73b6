// The one diagnostic line of the upstream DNS client: made when an exchange
// pass ends in a time-out, and handed back with the error (Upstream.h), so
// that it stands above the error's line in the report.
#pragma once

#include <string>
#include <string_view>

#include "base/Error.h"

namespace quillfern {

// ERROR response received addr=<server text> proto=<udp|tcp> status="<error>"
// without its line end. Values stand bare unless they are empty or hold a
// blank, '=', '"', a control character or another non-printing or space
// character; then they are quoted as %q quotes.
std::string timeoutLine(std::string_view serverText, std::string_view transport, const Error& error);

}  // namespace quillfern
