// DNS over TLS (RFC 7858): DNS over TCP's framing (RFC 7766) inside a TLS
// stream to port 853, the server authenticated as RFC 8310's strict profile
// asks. The exchanges of a run share one connection: each query leaves on it
// as soon as it is asked, whatever another exchange is doing there, and the
// answers are told apart by ID, in either order (RFC 7766 section 6.2.1.1).
#pragma once

#include <memory>

#include "dns/Upstream.h"
#include "dns/UpstreamAddress.h"

namespace quillfern {

// The transport word of DNS over TLS in the time-out diagnostic.
inline constexpr std::string_view kTlsTransportWord = "tls";

// Creates the upstream; nothing is sent and no name is resolved here.
std::unique_ptr<Upstream> createTlsUpstream(TlsServer server, const UpstreamOptions& options);

}  // namespace quillfern
