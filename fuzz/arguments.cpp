// The command line: the reading of a set of arguments (the input split at
// NUL bytes, as a process receives them), the host of a name or URL, and the
// resolver argument, whose result the upstream address parser then reads and
// the DNS line shows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Quillfern.h"
#include "base/TypedAddress.h"
#include "dns/UpstreamAddress.h"

using namespace quillfern;

namespace {

bool hasControlByte(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

std::vector<std::string> splitAtNul(std::string_view text) {
  std::vector<std::string> arguments;
  for (std::size_t nul = text.find('\0'); nul != std::string_view::npos; nul = text.find('\0')) {
    arguments.emplace_back(text.substr(0, nul));
    text.remove_prefix(nul + 1);
  }
  arguments.emplace_back(text);
  return arguments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::textOf(data, size);
  const std::string domain = extractDomain(text);
  if (domain.find('/') != std::string::npos) fuzz::broken("a host with a slash:", domain);
  const std::string resolver = cleanDnsURL(text);
  if (resolver != "system") (void)parseUpstreamAddress(resolver);
  if (hasControlByte(shownResolver(resolver))) fuzz::broken("a control character shown:", resolver);

  const CommandLine line = readCommandLine(splitAtNul(text));
  if (line.action == CommandLine::Action::run && line.host.empty()) fuzz::broken("a run without a host");
  if (line.action != CommandLine::Action::usageError && !line.problem.empty()) {
    fuzz::broken("a problem without a usage error:", line.problem);
  }
  return 0;
}
