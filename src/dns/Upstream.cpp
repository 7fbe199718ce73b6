// Creation of an upstream from its address text: the URL, the host and port,
// the host check, and the choice of transport.
#include "dns/Upstream.h"

#include <algorithm>
#include <cctype>

#include "base/Ascii.h"
#include "base/Text.h"
#include "dns/UpstreamAddress.h"
#include "dns/UpstreamDoh.h"
#include "dns/UpstreamPlain.h"
#include "platform/Idna.h"

namespace quillfern {
namespace {

constexpr std::uint16_t kPlainPort = 53;   // RFC 1035 section 4.2
constexpr std::uint16_t kHttpsPort = 443;  // RFC 8484 section 3
constexpr std::size_t kMaxNameLength = 253;
constexpr std::size_t kMaxLabelLength = 63;

constexpr std::string_view kDomainName = "domain name";
constexpr std::string_view kLabel = "domain name label";
constexpr std::string_view kTopLabel = "top-level domain name label";

// "bad <kind> <quoted value>: <cause>"
std::string bad(std::string_view kind, std::string_view value, std::string_view cause) {
  return format("bad %s %q: %s", {kind, value, cause});
}

bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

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
bool isHostCharacter(char c) {
  if (static_cast<unsigned char>(c) >= 0x80 || isAsciiAlnum(c)) return true;
  return std::string_view("-._~!$&'()*+,;=:[]%").find(c) != std::string_view::npos;
}

struct Url {
  std::string scheme;
  std::string userInfo;
  std::string hostPart;  // host with its port, as written
  std::string path;
};

// scheme "://" [userinfo "@"] host [":" port] [path] ["?" query] ["#" fragment]
Result<Url> parseUrl(std::string_view text) {
  if (hasControlCharacter(text)) return fail("invalid control character in URL");
  const std::size_t schemeEnd = text.find("://");
  const std::string_view scheme = text.substr(0, schemeEnd);
  if (scheme.empty()) return fail("missing protocol scheme");
  if (!std::isalpha(static_cast<unsigned char>(scheme.front())) ||
      !std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return isAsciiAlnum(c) || c == '+' || c == '-' || c == '.';
      })) {
    return fail(format("invalid scheme %q", {scheme}));
  }
  Url url;
  url.scheme = toLower(scheme);
  std::string_view rest = text.substr(schemeEnd + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::size_t pathStart = rest.find('/');
  std::string_view authority = rest.substr(0, pathStart);
  if (pathStart != std::string_view::npos) url.path = std::string(rest.substr(pathStart));
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    url.userInfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  for (const char c : authority) {
    if (!isHostCharacter(c)) return fail(format("invalid character %q in host name", {std::string(1, c)}));
  }
  url.hostPart = std::string(authority);
  return url;
}

struct HostPort {
  std::string host;  // brackets still on
  std::optional<std::string> port;
};

// "[host]:port" and "host:port" (exactly one colon) split; anything else,
// such as a bare IPv6 address or "[host]" alone, is all host.
HostPort splitHostPort(std::string_view hostPart) {
  if (hostPart.starts_with('[')) {
    const std::size_t close = hostPart.find(']');
    if (close != std::string_view::npos && close + 1 < hostPart.size() && hostPart[close + 1] == ':') {
      return {std::string(hostPart.substr(0, close + 1)), std::string(hostPart.substr(close + 2))};
    }
  }
  if (std::count(hostPart.begin(), hostPart.end(), ':') == 1) {
    const std::size_t colon = hostPart.find(':');
    return {std::string(hostPart.substr(0, colon)), std::string(hostPart.substr(colon + 1))};
  }
  return {std::string(hostPart), std::nullopt};
}

struct CheckedHost {
  std::string host;  // ASCII form, no brackets, no zone
  std::optional<IpAddress> ip;
  std::string zone;  // of a link-local IP literal
  std::uint16_t port = 0;
};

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
  HostPort split = splitHostPort(hostPart);
  CheckedHost checked;
  checked.port = defaultPort;
  if (split.port) {
    const Result<std::uint16_t> port = parsePort(*split.port);
    if (!port) return std::unexpected(wrap(format("invalid port %s", {*split.port}), port.error()));
    checked.port = *port;
  }
  std::string_view host = split.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (std::optional<ZonedIp> literal = hostLiteral(host, allowZone)) {
    checked.ip = literal->ip;
    checked.zone = std::move(literal->zone);
    checked.host = formatIp(literal->ip);
    return checked;
  }
  Result<std::string> ascii = validateDomainName(host);
  if (!ascii) return std::unexpected(wrap(format("invalid address %s", {host}), ascii.error()));
  checked.host = std::move(*ascii);
  return checked;
}

std::string hostWithPort(const CheckedHost& checked) {
  if (checked.ip) return formatHostPort(*checked.ip, checked.port, checked.zone);
  return checked.host + ":" + std::to_string(checked.port);
}

Result<UpstreamAddress> parseHttpsAddress(std::string_view text) {
  Result<Url> url = parseUrl(text);
  if (!url) return std::unexpected(wrap(format("failed to parse %s", {text}), url.error()));
  if (url->scheme != "https") {
    return std::unexpected(Error{format("failed to parse %s: unsupported scheme %q", {text, url->scheme})});
  }
  Result<CheckedHost> checked = checkHostPart(url->hostPart, kHttpsPort, false);
  if (!checked) return std::unexpected(checked.error());
  ParsedUrl parsed;
  parsed.scheme = url->scheme;
  parsed.userInfo = url->userInfo;
  parsed.host = checked->host;
  parsed.port = checked->port;
  parsed.path = url->path;
  parsed.serverText = parsed.scheme + "://" + (parsed.userInfo.empty() ? "" : parsed.userInfo + "@") +
                      hostWithPort(*checked) + parsed.path;
  return parsed;
}

}  // namespace

Result<std::uint16_t> parsePort(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), ascii::isDigit)) {
    return fail(format("parsing %q: invalid syntax", {text}));
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return fail(format("parsing %q: value out of range", {text}));
  }
  return static_cast<std::uint16_t>(value);
}

Result<std::string> validateDomainName(std::string_view name) {
  const Result<std::string> converted = toAsciiName(name);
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
  if (text.find("://") != std::string_view::npos) return parseHttpsAddress(text);
  Result<CheckedHost> checked = checkHostPart(text, kPlainPort, true);
  if (!checked) return std::unexpected(checked.error());
  PlainServer server;
  server.host = checked->host;
  server.ip = checked->ip;
  server.zone = checked->zone;
  server.port = checked->port;
  server.serverText = hostWithPort(*checked);
  return server;
}

Result<std::unique_ptr<Upstream>> createUpstream(std::string_view address, const UpstreamOptions& options) {
  Result<UpstreamAddress> parsed = parseUpstreamAddress(address);
  if (!parsed) return std::unexpected(parsed.error());
  if (auto* url = std::get_if<ParsedUrl>(&*parsed)) return createDohUpstream(*url, options);
  return createPlainUpstream(std::get<PlainServer>(std::move(*parsed)), options);
}

}  // namespace quillfern
