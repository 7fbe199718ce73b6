#include "platform/UpstreamDoh.h"

namespace quillfern {

Result<std::unique_ptr<Upstream>> createDohUpstream(const ParsedUrl&, const UpstreamOptions&) {
  return fail("DNS over HTTPS is not built yet");
}

}  // namespace quillfern
