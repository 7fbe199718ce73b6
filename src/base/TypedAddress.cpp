#include "base/TypedAddress.h"

#include <algorithm>
#include <vector>

#include "base/Ascii.h"
#include "base/Text.h"

namespace quillfern {
namespace {

constexpr std::string_view kSchemes[] = {"http://", "https://"};
// The schemes' default ports (RFC 9110 sections 4.2.1 and 4.2.2).
constexpr std::uint16_t kHttpPort = 80;
constexpr std::uint16_t kHttpsPort = 443;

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

// The host of a URL's authority (RFC 3986 section 3.2): without a query or
// fragment that stands before any "/", a user part, or a port.
std::string_view hostOfAuthority(std::string_view authority) {
  std::string_view host = authority.substr(0, authority.find_first_of("?#"));
  const std::size_t at = host.rfind('@');
  if (at != std::string_view::npos) host.remove_prefix(at + 1);
  const std::size_t colon = soleColonOutsideBrackets(host);
  if (colon != std::string_view::npos && isAllDigits(host.substr(colon + 1))) host = host.substr(0, colon);
  return host;
}

// RFC 3986 section 3.1: scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool isScheme(std::string_view text) {
  if (text.empty() || !ascii::isLetter(text.front())) return false;
  return std::ranges::all_of(text, [](char c) {
    return ascii::isLetter(c) || ascii::isDigit(c) || c == '+' || c == '-' || c == '.';
  });
}

// The text without the "scheme://" prefixes it starts with, whatever their
// scheme ("https://http://shop.sample.test" is shop.sample.test too).
std::string_view withoutSchemes(std::string_view text) {
  for (std::size_t separator = text.find("://"); separator != std::string_view::npos; separator = text.find("://")) {
    if (!isScheme(text.substr(0, separator))) break;
    text.remove_prefix(separator + 3);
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

}  // namespace

std::string extractDomain(std::string_view url) {
  const std::string cleaned = removeWebSchemes(withoutSchemes(toLower(trimBlanks(url))));
  return std::string(hostOfAuthority(splitAtSlash(cleaned).front()));
}

std::optional<std::uint16_t> httpsServicePort(std::string_view url) {
  const std::string text = toLower(trimBlanks(url));
  const std::size_t separator = text.find("://");
  if (separator == std::string::npos) return std::nullopt;
  const std::string_view scheme = std::string_view(text).substr(0, separator);
  std::uint16_t defaultPort = 0;
  if (scheme == "https") defaultPort = kHttpsPort;
  if (scheme == "http") defaultPort = kHttpPort;
  if (defaultPort == 0) return std::nullopt;
  const std::string cleaned = removeWebSchemes(withoutSchemes(text));
  std::string_view authority = splitAtSlash(cleaned).front();
  authority = authority.substr(0, authority.find_first_of("?#"));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  const std::size_t colon = soleColonOutsideBrackets(authority);
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view digits = authority.substr(colon + 1);
  if (!isAllDigits(digits)) return std::nullopt;
  std::uint32_t port = 0;
  for (const char c : digits) {
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) return std::nullopt;
  }
  if (port == 0 || port == defaultPort) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

std::optional<IpAddress> typedAddress(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return parseIp(host);
}

}  // namespace quillfern
