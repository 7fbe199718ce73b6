// The upstream address text: the parser with its port and domain name checks,
// and the creation of an upstream, which sends and resolves nothing.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "base/HostPort.h"
#include "dns/Upstream.h"
#include "dns/UpstreamAddress.h"

using namespace quillfern;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::textOf(data, size);
  const Result<UpstreamAddress> parsed = parseUpstreamAddress(text);
  Result<std::unique_ptr<Upstream>> upstream = createUpstream(text, UpstreamOptions{});
  if (parsed.has_value() != upstream.has_value()) fuzz::broken("createUpstream and the parser disagree");
  if (upstream) {
    (void)(*upstream)->address();
    (void)(*upstream)->close();
  }
  (void)validateDomainName(text);
  (void)parsePort(text);
  (void)splitHostPort(text);
  return 0;
}
