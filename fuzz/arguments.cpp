// The command-line argument functions: the host of a name or URL, and the
// resolver argument, whose result the upstream address parser then reads.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "Quillfern.h"
#include "base/TypedAddress.h"
#include "dns/UpstreamAddress.h"

using namespace quillfern;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::textOf(data, size);
  const std::string domain = extractDomain(text);
  if (domain.find('/') != std::string::npos) fuzz::broken("a host with a slash:", domain);
  const std::string resolver = cleanDnsURL(text);
  if (resolver != "system") (void)parseUpstreamAddress(resolver);
  return 0;
}
