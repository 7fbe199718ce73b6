#include "base/TypedAddress.h"

#include <algorithm>

#include "base/Ascii.h"
#include "base/HostPort.h"
#include "base/Text.h"
#include "base/Url.h"

namespace quillfern {
namespace {

constexpr std::string_view kSchemes[] = {"http://", "https://"};

// The schemes that browsers read with any number of slashes after the colon
// ("https:/shop.sample.test", "https:///shop.sample.test"); any other scheme
// is taken off only as "scheme://", so that "localhost:/x" keeps its host.
constexpr std::string_view kWebSchemes[] = {"http", "https", "ftp", "ws", "wss"};

// The pairs that a pasted host may stand between: one pair is taken off.
struct Enclosure {
  std::string_view open;
  std::string_view close;
};
constexpr Enclosure kEnclosures[] = {
    {"\"", "\""}, {"'", "'"}, {"<", ">"}, {"\u201c", "\u201d"}, {"\u2018", "\u2019"},
};

bool isDigitsOrEmpty(std::string_view text) { return std::ranges::all_of(text, ascii::isDigit); }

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
// digits when it ends in a ":" and digits, or a ":" alone (an empty port,
// which RFC 3986 section 3.2.3 allows), outside "[...]".
struct HostAndPort {
  std::string_view host;
  std::string_view port;
};

HostAndPort splitHostAndPort(std::string_view authority) {
  std::string_view host = authority.substr(0, authority.find_first_of("?#"));
  const std::size_t at = host.rfind('@');
  if (at != std::string_view::npos) host.remove_prefix(at + 1);
  const std::size_t colon = soleColonOutsideBrackets(host);
  if (colon == std::string_view::npos || !isDigitsOrEmpty(host.substr(colon + 1))) return {host, {}};
  return {host.substr(0, colon), host.substr(colon + 1)};
}

bool isWebScheme(std::string_view scheme) {
  return std::ranges::find(kWebSchemes, scheme) != std::end(kWebSchemes);
}

// The scheme prefix that a lower-case text starts with (RFC 3986 section 3.1,
// cut as every URL is): "scheme://" of any scheme, or a web scheme with any
// number of slashes. `length` is 0 for none.
struct SchemePrefix {
  std::string_view scheme;
  std::size_t length = 0;
};

SchemePrefix schemePrefix(std::string_view text) {
  const url::Parts parts = url::split(text);
  if (!parts.hasScheme) return {};
  const std::string_view rest = text.substr(parts.scheme.size() + 1);
  const std::size_t slashes = std::min(rest.find_first_not_of('/'), rest.size());
  // A web scheme alone ("https:") leaves no host either.
  if (isWebScheme(parts.scheme) && (slashes > 0 || rest.empty())) return {parts.scheme, parts.scheme.size() + 1 + slashes};
  if (slashes >= 2) return {parts.scheme, parts.scheme.size() + 3};
  return {};
}

// The text without the scheme prefixes it starts with, whatever their
// scheme ("https://http://shop.sample.test" is shop.sample.test too).
std::string_view withoutSchemes(std::string_view text) {
  for (std::size_t prefix = schemePrefix(text).length; prefix > 0; prefix = schemePrefix(text).length) {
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

// The text as pasted, without the blanks around it and without one pair of
// quotes or angle brackets around all of it, as mail and chat write a URL:
// "\"https://shop.sample.test/\"", "<https://shop.sample.test/>".
std::string_view unwrapped(std::string_view text) {
  text = trimBlanks(text);
  for (const Enclosure& pair : kEnclosures) {
    if (text.size() >= pair.open.size() + pair.close.size() && text.starts_with(pair.open) &&
        text.ends_with(pair.close)) {
      return trimBlanks(text.substr(pair.open.size(), text.size() - pair.open.size() - pair.close.size()));
    }
  }
  return text;
}

// A name or URL as a user types it, in lower case: without the blanks and
// the quotes around it, the scheme prefixes it starts with and every
// "http://" and "https://" after them, and the "//" of a URL written without
// its scheme ("//shop.sample.test/x", as HTML writes it). `scheme` is the
// first prefix's scheme, empty when there is none.
struct TypedText {
  std::string cleaned;
  std::string scheme;
};

TypedText cleanTyped(std::string_view url) {
  TypedText typed;
  const std::string lowered = toLower(unwrapped(url));
  typed.scheme = std::string(schemePrefix(lowered).scheme);
  std::string_view rest = withoutSchemes(lowered);
  typed.cleaned = removeWebSchemes(rest);
  if (std::string_view(typed.cleaned).starts_with("//")) typed.cleaned.erase(0, 2);
  return typed;
}

// The host and port of a cleaned text: those of the part before the first
// "/", which views into it.
HostAndPort typedHostAndPort(std::string_view cleaned) {
  return splitHostAndPort(cleaned.substr(0, cleaned.find('/')));
}

// An IPv4 address with the final dot of a fully qualified name.
std::optional<IpAddress> ipv4WithFinalDot(std::string_view host) {
  if (host.size() < 2 || host.back() != '.') return std::nullopt;
  const std::optional<IpAddress> ip = parseIp(host.substr(0, host.size() - 1));
  if (!ip || !ip->isV4()) return std::nullopt;
  return ip;
}

}  // namespace

std::string extractDomain(std::string_view url) {
  const TypedText typed = cleanTyped(url);
  return std::string(typedHostAndPort(typed.cleaned).host);
}

std::optional<std::uint16_t> httpsServicePort(std::string_view url) {
  const TypedText typed = cleanTyped(url);
  const std::optional<std::uint16_t> schemeDefault = url::defaultPort(typed.scheme);
  if (!schemeDefault) return std::nullopt;
  const auto port = parsePort(typedHostAndPort(typed.cleaned).port);
  if (!port || *port == 0 || *port == *schemeDefault) return std::nullopt;
  return *port;
}

std::optional<IpAddress> typedAddress(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (const std::optional<IpAddress> ip = ipv4WithFinalDot(host)) return ip;
  // The zone tells the interface; the address is the same on every link,
  // and it is what the report is about.
  const std::optional<ZonedIp> zoned = parseZonedIp(host);
  if (!zoned) return std::nullopt;
  return zoned->ip;
}

}  // namespace quillfern
