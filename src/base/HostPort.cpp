#include "base/HostPort.h"

#include <algorithm>

#include "base/Ascii.h"

namespace quillfern {

std::expected<std::uint16_t, PortFault> parsePort(std::string_view text) {
  if (text.empty() || !std::ranges::all_of(text, ascii::isDigit)) return std::unexpected(PortFault::invalidSyntax);
  constexpr std::uint32_t kMaxPort = 65535;
  std::uint32_t value = 0;
  for (const char c : text) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked at every digit, so that a long text cannot wrap the number.
    if (value > kMaxPort) return std::unexpected(PortFault::outOfRange);
  }
  return static_cast<std::uint16_t>(value);
}

HostPort splitHostPort(std::string_view text) {
  if (!text.starts_with('[')) return splitAtSoleColon(text);
  const std::size_t close = text.find(']');
  HostPort split;
  if (close == std::string_view::npos) {
    split.host = text;
    split.fault = HostPortFault::unclosedBracket;
    return split;
  }
  split.host = text.substr(1, close - 1);
  split.bracketed = true;
  const std::string_view rest = text.substr(close + 1);
  if (rest.starts_with(':')) {
    split.port = rest.substr(1);
  } else if (!rest.empty()) {
    split.fault = HostPortFault::textAfterBracket;
  }
  return split;
}

HostPort splitAtSoleColon(std::string_view text) {
  HostPort split;
  split.host = text;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return split;
  split.host = text.substr(0, colon);
  split.port = text.substr(colon + 1);
  return split;
}

}  // namespace quillfern
