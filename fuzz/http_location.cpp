// A redirect's Location from an RDAP server: resolved against the URL of the
// request that got it, and the Referer of the request that follows. The
// input's first line is the base URL, the rest the Location; the whole input
// is also taken as a Location from a fixed base.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "http/Client.h"

using namespace quillfern;

namespace {

void follow(std::string_view base, std::string_view location) {
  const Result<std::string> next = resolveReference(base, location);
  if (!next) return;
  (void)refererFor(base, *next);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::textOf(data, size);
  follow("https://rdap.sample.test/registry/ip/192.0.2.1", input);
  const std::size_t newline = input.find('\n');
  if (newline != std::string_view::npos) follow(input.substr(0, newline), input.substr(newline + 1));
  return 0;
}
