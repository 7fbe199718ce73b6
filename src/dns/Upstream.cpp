// Creation of an upstream from its address text: the address is read, and
// its kind chooses the transport.
#include "dns/Upstream.h"

#include "dns/UpstreamAddress.h"
#include "dns/UpstreamDoh.h"
#include "dns/UpstreamPlain.h"
#include "dns/UpstreamTls.h"

namespace quillfern {

Result<std::unique_ptr<Upstream>> createUpstream(std::string_view address, const UpstreamOptions& options) {
  Result<UpstreamAddress> parsed = parseUpstreamAddress(address);
  if (!parsed) return std::unexpected(parsed.error());
  if (auto* server = std::get_if<DohServer>(&*parsed)) return createDohUpstream(*server, options);
  if (auto* server = std::get_if<TlsServer>(&*parsed)) return createTlsUpstream(std::move(*server), options);
  return createPlainUpstream(std::get<PlainServer>(std::move(*parsed)), options);
}

}  // namespace quillfern
