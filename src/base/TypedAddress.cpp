#include "base/TypedAddress.h"

#include <algorithm>
#include <vector>

#include "base/Ascii.h"
#include "base/HostPort.h"
#include "base/Text.h"
#include "base/Url.h"

namespace quillfern {
namespace {

constexpr std::string_view kSchemes[] = {"http://", "https://"};

bool isAllDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, ascii::isDigit);
}

// The position of the one ":" that stands outside "[...]"; npos when there is
// none, or more than one as in a bare IPv6 address, whose last group is no port.
std::size_t soleColonOutsideBrackets(std::string_view host) {
  std::size_t found = std::string_view::npos;
  bool bracketed = false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    if (host[i] == '[') bracketed = true;
    if (host[i] == ']') bracketed = false;
    if (host[i] != ':' || bracketed) continue;
    if (found != std::string_view::npos) return std::string_view::npos;
    found = i;
  }
  return found;
}

// A URL's authority (RFC 3986 section 3.2) without a query or fragment that
// stands before any "/" and without a user part: the host, and the port's
// digits when it ends in a ":" and digits outside "[...]" (empty otherwise).
struct HostAndPort {
  std::string_view host;
  std::string_view port;
};

HostAndPort splitHostAndPort(std::string_view authority) {
  std::string_view host = authority.substr(0, authority.find_first_of("?#"));
  const std::size_t at = host.rfind('@');
  if (at != std::string_view::npos) host.remove_prefix(at + 1);
  const std::size_t colon = soleColonOutsideBrackets(host);
  if (colon == std::string_view::npos || !isAllDigits(host.substr(colon + 1))) return {host, {}};
  return {host.substr(0, colon), host.substr(colon + 1)};
}

// The length of the "scheme://" that the text starts with (RFC 3986 section
// 3.1, cut as every URL is); 0 for none.
std::size_t schemePrefixLength(std::string_view text) {
  const url::Parts parts = url::split(text);
  if (!parts.hasScheme || !text.substr(parts.scheme.size()).starts_with("://")) return 0;
  return parts.scheme.size() + 3;
}

// The text without the "scheme://" prefixes it starts with, whatever their
// scheme ("https://http://shop.sample.test" is shop.sample.test too).
std::string_view withoutSchemes(std::string_view text) {
  for (std::size_t prefix = schemePrefixLength(text); prefix > 0; prefix = schemePrefixLength(text)) {
    text.remove_prefix(prefix);
  }
  return text;
}

// The text without any "http://" or "https://", wherever they stand, dropped
// in one left-to-right pass that never reads its own output again.
std::string removeWebSchemes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    std::size_t skipped = 0;
    for (const std::string_view scheme : kSchemes) {
      if (rest.starts_with(scheme)) skipped = scheme.size();
    }
    if (skipped > 0) {
      i += skipped;
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

// The pieces between the "/" of a text; one piece when it has none.
std::vector<std::string_view> splitAtSlash(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

// The host and port of a name or URL as a user types it: blanks around it
// trimmed, lower case, the "scheme://" prefixes it starts with removed and
// every "http://" and "https://" after them, the part before the first "/".
// `cleaned` holds the text that the parts view.
HostAndPort typedHostAndPort(std::string_view url, std::string& cleaned) {
  cleaned = removeWebSchemes(withoutSchemes(toLower(trimBlanks(url))));
  return splitHostAndPort(splitAtSlash(cleaned).front());
}

}  // namespace

std::string extractDomain(std::string_view url) {
  std::string cleaned;
  return std::string(typedHostAndPort(url, cleaned).host);
}

std::optional<std::uint16_t> httpsServicePort(std::string_view url) {
  const std::string lowered = toLower(trimBlanks(url));
  const std::size_t prefix = schemePrefixLength(lowered);
  if (prefix == 0) return std::nullopt;
  const std::optional<std::uint16_t> schemeDefault = url::defaultPort(std::string_view(lowered).substr(0, prefix - 3));
  if (!schemeDefault) return std::nullopt;
  std::string cleaned;
  const auto port = parsePort(typedHostAndPort(url, cleaned).port);
  if (!port || *port == 0 || *port == *schemeDefault) return std::nullopt;
  return *port;
}

std::optional<IpAddress> typedAddress(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return parseIp(host);
}

}  // namespace quillfern
