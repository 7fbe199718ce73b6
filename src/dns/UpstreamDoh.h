// DNS over HTTPS (RFC 8484): the second transport of the upstream DNS client.
// createUpstream() reads the address text and hands the checked https URL to
// createDohUpstream().
#pragma once

#include <memory>

#include "base/Error.h"
#include "dns/Upstream.h"
#include "dns/UpstreamAddress.h"

namespace quillfern {

// Creates the upstream; nothing is sent and no name is resolved here.
Result<std::unique_ptr<Upstream>> createDohUpstream(const DohServer& server, const UpstreamOptions& options);

}  // namespace quillfern
