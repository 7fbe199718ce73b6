// Plain DNS (RFC 1035): UDP with one repeat after a network error, and one
// fallback to TCP for a truncated answer or a bad question section.
#pragma once

#include <memory>

#include "dns/Upstream.h"
#include "dns/UpstreamAddress.h"

namespace quillfern {

// Creates the upstream; nothing is sent and no name is resolved here.
std::unique_ptr<Upstream> createPlainUpstream(PlainServer server, const UpstreamOptions& options);

}  // namespace quillfern
