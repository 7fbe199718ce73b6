// The address text of an upstream: the URL, the host and port, and the host
// check. The texts of the failures are the ones users have always read, so
// each fault of the shared URL, host:port and port readers is worded here.
#include "dns/UpstreamAddress.h"

#include <algorithm>

#include "base/Ascii.h"
#include "base/HostPort.h"
#include "base/Text.h"
#include "base/Idna.h"

namespace quillfern {
namespace {

constexpr std::uint16_t kPlainPort = 53;   // RFC 1035 section 4.2
constexpr std::uint16_t kHttpsPort = 443;  // RFC 8484 section 3
constexpr std::uint16_t kTlsPort = 853;    // RFC 7858 section 3.1
constexpr std::size_t kMaxNameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

constexpr std::string_view kDomainName = "domain name";
constexpr std::string_view kLabel = "domain name label";
constexpr std::string_view kTopLabel = "top-level domain name label";

// "bad <kind> <quoted value>: <cause>"
std::string bad(std::string_view kind, std::string_view value, std::string_view cause) {
  return format("bad %s %q: %s", {kind, value, cause});
}

bool isAsciiAlnum(char c) { return ascii::isLetter(c) || ascii::isDigit(c); }

// The length rule shared by every label: the inner text, or empty when it holds.
std::string labelLengthFault(std::string_view kind, std::string_view label) {
  if (label.empty()) return format("%s is empty", {kind});
  if (label.size() > kMaxLabelLength) {
    return format("%s is too long: got %d, max %d", {kind, label.size(), kMaxLabelLength});
  }
  return {};
}

// A top-level label starts and ends with a letter or digit, has letters,
// digits and hyphens inside, and is not all digits.
std::string topLabelFault(std::string_view label) {
  std::string fault = labelLengthFault(kTopLabel, label);
  if (!fault.empty()) return fault;
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    const bool inside = i > 0 && i + 1 < label.size();
    if (isAsciiAlnum(c) || (inside && c == '-')) continue;
    const DecodedRune rune = decodeRune(label.substr(i));
    return format("bad %s rune %s", {kTopLabel, quoteRune(rune.rune)});
  }
  if (std::all_of(label.begin(), label.end(), ascii::isDigit)) return "all octets are numeric";
  return {};
}

bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// Characters a URL's host part may hold besides letters, digits and any
// non-ASCII byte (RFC 3986 section 3.2.2, with brackets and the port colon).
// The domain name rule decides about the rest.
bool isHostCharacter(char c) {
  if (static_cast<unsigned char>(c) >= 0x80 || isAsciiAlnum(c)) return true;
  return std::string_view("-._~!$&'()*+,;=:[]%").find(c) != std::string_view::npos;
}

std::string portFaultText(std::string_view text, PortFault fault) {
  switch (fault) {
    case PortFault::invalidSyntax: return format("parsing %q: invalid syntax", {text});
    case PortFault::outOfRange: return format("parsing %q: value out of range", {text});
  }
  return {};
}

struct CheckedHost {
  std::string host;  // ASCII form, no brackets, no zone
  std::optional<IpAddress> ip;
  std::string zone;  // of a link-local IP literal
  std::uint16_t port = 0;
};

// A bracketed host counts only with a port after it; any other text, one
// that starts with "[" included, is split by its colons alone, and brackets
// around all of the host are dropped after that.
HostPort splitAddressHost(std::string_view hostPart) {
  const HostPort bracketed = splitHostPort(hostPart);
  if (bracketed.bracketed && bracketed.port) return bracketed;
  HostPort split = splitAtSoleColon(hostPart);
  const std::string_view host = split.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') split.host = host.substr(1, host.size() - 2);
  return split;
}

// The IP literal of a host, with a zone where one is allowed. Only a
// link-local address keeps its zone: any other is the same on every link.
std::optional<ZonedIp> hostLiteral(std::string_view host, bool allowZone) {
  if (!allowZone) {
    const std::optional<IpAddress> ip = parseIp(host);
    if (!ip) return std::nullopt;
    return ZonedIp{*ip, {}};
  }
  std::optional<ZonedIp> literal = parseZonedIp(host);
  if (literal && !isLinkLocal(literal->ip)) literal->zone.clear();
  return literal;
}

// The port and host checks of one host part. A zone ("[fe80::1%eth0]") is
// read for plain DNS only; a URL would write it as "%25" (RFC 6874).
Result<CheckedHost> checkHostPart(std::string_view hostPart, std::uint16_t defaultPort, bool allowZone) {
  const HostPort split = splitAddressHost(hostPart);
  CheckedHost checked;
  checked.port = defaultPort;
  if (split.port) {
    const std::expected<std::uint16_t, PortFault> port = parsePort(*split.port);
    if (!port) {
      const Error cause{portFaultText(*split.port, port.error())};
      return std::unexpected(wrap(format("invalid port %s", {*split.port}), cause));
    }
    checked.port = *port;
  }
  if (std::optional<ZonedIp> literal = hostLiteral(split.host, allowZone)) {
    checked.ip = literal->ip;
    checked.zone = std::move(literal->zone);
    checked.host = formatIp(literal->ip);
    return checked;
  }
  Result<std::string> ascii = validateDomainName(split.host);
  if (!ascii) return std::unexpected(wrap(format("invalid address %s", {split.host}), ascii.error()));
  checked.host = std::move(*ascii);
  return checked;
}

std::string hostWithPort(const CheckedHost& checked) {
  if (checked.ip) return formatHostPort(*checked.ip, checked.port, checked.zone);
  return checked.host + ":" + std::to_string(checked.port);
}

// An https URL. The URL is cut as every URL is (url::split); the address
// keeps its own rules for the scheme and the host, and the order of their
// checks, and drops the query and fragment.
Result<UpstreamAddress> parseHttpsAddress(std::string_view text) {
  const auto failed = [text](std::string_view cause) {
    return fail(format("failed to parse %s: %s", {url::hidePassword(text), cause}));
  };
  if (hasControlCharacter(text)) return failed("invalid control character in URL");
  const url::Parts parts = url::split(text);
  // The scheme is all that stands before "://".
  const std::string_view written = text.substr(0, text.find("://"));
  if (written.empty()) return failed("missing protocol scheme");
  if (!parts.hasScheme || parts.scheme.size() != written.size()) return failed(format("invalid scheme %q", {written}));
  const url::AuthorityParts authority = url::splitAuthority(parts.authority);
  const auto badCharacter = std::ranges::find_if_not(authority.hostPort, isHostCharacter);
  if (badCharacter != authority.hostPort.end()) {
    return failed(format("invalid character %q in host name", {std::string(1, *badCharacter)}));
  }
  const std::string scheme = toLower(parts.scheme);
  if (scheme != "https") return failed(format("unsupported scheme %q", {scheme}));

  Result<CheckedHost> checked = checkHostPart(authority.hostPort, kHttpsPort, false);
  if (!checked) return std::unexpected(checked.error());
  const std::string_view userInfo = authority.userInfo.value_or("");
  std::string full = scheme + "://" + (userInfo.empty() ? "" : std::string(userInfo) + "@") + hostWithPort(*checked);
  full.append(parts.path);
  Result<url::Url> url = url::parse(full);
  if (!url) return failed(url.error().text);
  DohServer server;
  // The password goes to the server (basic authentication), never into a
  // message.
  server.url = std::move(*url);
  server.serverText = url::hidePassword(full);
  return server;
}

Result<UpstreamAddress> parsePlainAddress(std::string_view text, std::string_view authority);

// tls://HOST[:PORT]: the host and port alone. A certificate names no zone,
// and DNS over TLS has no user, path or query.
Result<UpstreamAddress> parseTlsAddress(std::string_view text, const url::Parts& parts) {
  const auto failed = [text](std::string_view cause) {
    return fail(format("failed to parse %s: %s", {url::hidePassword(text), cause}));
  };
  if (hasControlCharacter(text)) return failed("invalid control character in URL");
  if (url::splitAuthority(parts.authority).userInfo) return failed("a DNS-over-TLS server takes no user");
  if (!parts.path.empty() || parts.query || parts.fragment) {
    return failed("a DNS-over-TLS server takes no path, query or fragment");
  }
  Result<CheckedHost> checked = checkHostPart(parts.authority, kTlsPort, false);
  if (!checked) return std::unexpected(checked.error());
  TlsServer server;
  server.host = checked->host;
  server.ip = checked->ip;
  server.port = checked->port;
  server.serverText = "tls://" + hostWithPort(*checked);
  return server;
}

}  // namespace

Result<std::string> validateDomainName(std::string_view name) {
  // One final dot, as in a fully qualified name, is the root's and no label.
  std::string_view bare = name;
  if (bare.size() > 1 && bare.back() == '.') bare.remove_suffix(1);
  const Result<std::string> converted = toAsciiName(bare);
  if (!converted) return fail(bad(kDomainName, name, converted.error().text));
  const std::string& ascii = *converted;
  if (ascii.empty()) return fail(bad(kDomainName, name, format("%s is empty", {kDomainName})));
  if (ascii.size() > kMaxNameLength) {
    return fail(bad(kDomainName, name,
                    format("%s is too long: got %d, max %d", {kDomainName, ascii.size(), kMaxNameLength})));
  }
  std::string_view rest = ascii;
  for (std::size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
    const std::string_view label = rest.substr(0, dot);
    const std::string fault = labelLengthFault(kLabel, label);
    if (!fault.empty()) return fail(bad(kDomainName, name, bad(kLabel, label, fault)));
    rest.remove_prefix(dot + 1);
  }
  const std::string fault = topLabelFault(rest);
  if (!fault.empty()) return fail(bad(kDomainName, name, bad(kTopLabel, rest, fault)));
  return ascii;
}

Result<UpstreamAddress> parseUpstreamAddress(std::string_view text) {
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return parsePlainAddress(text, text);
  // A text whose scheme is not all that stands before "://" is refused by
  // the https reader, with its words.
  const url::Parts parts = url::split(text);
  if (!parts.hasScheme || parts.scheme.size() != separator) return parseHttpsAddress(text);
  const std::string scheme = toLower(parts.scheme);
  if (scheme == "https") return parseHttpsAddress(text);
  // udp://HOST[:PORT]: the authority alone.
  if (scheme == "udp") return parsePlainAddress(text, parts.authority);
  if (scheme == "tls") return parseTlsAddress(text, parts);
  return fail(format("%q resolvers are not supported; use an https:// URL (DNS over HTTPS), tls://HOST[:PORT] "
                     "(DNS over TLS) or ADDRESS[:PORT] (plain DNS)",
                     {scheme + "://"}));
}

namespace {

// The authority of a plain DNS server, from the text as written. Plain DNS
// carries no user; the host check would quote a user part's password, so
// it is refused first, with the text quoted without it.
Result<UpstreamAddress> parsePlainAddress(std::string_view text, std::string_view authority) {
  if (url::splitAuthority(authority).userInfo) {
    return fail(format("failed to parse %s: a plain DNS server takes no user", {url::hidePassword(text)}));
  }
  Result<CheckedHost> checked = checkHostPart(authority, kPlainPort, true);
  if (!checked) return std::unexpected(checked.error());
  PlainServer server;
  server.host = checked->host;
  server.ip = checked->ip;
  server.zone = checked->zone;
  server.port = checked->port;
  server.serverText = hostWithPort(*checked);
  return server;
}

}  // namespace

}  // namespace quillfern
