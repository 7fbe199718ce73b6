#include "base/Url.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "base/Ascii.h"
#include "base/HostPort.h"
#include "base/IpAddress.h"

namespace quillfern::url {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

bool isOctalDigit(char c) { return c >= '0' && c <= '7'; }

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// RFC 3986 section 2.3.
bool isUnreserved(char c) { return ascii::isLetter(c) || ascii::isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// NUL first: a C string would end there and hide what follows.
Status checkBytes(std::string_view text, bool blanksAllowed) {
  if (text.size() > kMaxLength) return fail("URL too long");
  if (text.find('\0') != std::string_view::npos) return fail("NUL byte in URL");
  for (const char c : text) {
    if (isControl(c)) return fail("control character in URL");
    if (c == ' ' && !blanksAllowed) return fail("blank in URL");
  }
  return {};
}

// RFC 3986 section 3.1: the length of the scheme before its ":", or zero
// when the text starts with none.
std::size_t schemeLength(std::string_view text) {
  if (text.empty() || !ascii::isLetter(text.front())) return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return i;
    if (!ascii::isLetter(c) && !ascii::isDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// Bytes outside ASCII become escapes in lower-case hexadecimal; everything
// else, malformed escapes included, stays as written.
std::string encodeNonAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
      continue;
    }
    out.push_back('%');
    out.push_back(kHexDigits[byte >> 4]);
    out.push_back(kHexDigits[byte & 0xf]);
  }
  return out;
}

// Drops the last segment of the output and the "/" before it.
void dropLastSegment(std::string& out) {
  const std::size_t slash = out.rfind('/');
  out.resize(slash == std::string::npos ? 0 : slash);
}

// RFC 3986 section 5.2.4, in one pass: the input is consumed from the front
// and each segment is looked at once when it is written and once when a ".."
// drops it, so the work stays linear in the length of the path.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.remove_prefix(3);
      dropLastSegment(out);
    } else if (in == "/..") {
      in = "/";
      dropLastSegment(out);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const std::size_t end = in.find('/', 1);
      out.append(in.substr(0, end));
      in = end == std::string_view::npos ? std::string_view{} : in.substr(end);
    }
  }
  return out;
}

// One number of an IPv4 address in the forms of inet_aton(): "0x" and
// hexadecimal digits, "0" and octal digits, or decimal digits.
std::optional<std::uint32_t> parseIpv4Number(std::string_view text) {
  unsigned base = 10;
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    const bool valid = base == 16 ? ascii::isHexDigit(c) : base == 8 ? isOctalDigit(c) : ascii::isDigit(c);
    if (!valid) return std::nullopt;
    value = value * base + static_cast<unsigned>(ascii::hexValue(c));
    if (value > 0xffffffffu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// "192.0.2.1", and the forms that name resolvers read as the same address:
// "0xc0.0.2.1", "0300.0.2.1", "192.0.513", "192.513", "3221226021". The last
// number fills the bytes that are left. A host that is none of these is a
// name ("256.1.1.1" included), as the system's resolver would take it.
std::optional<std::array<std::uint8_t, 4>> parseIpv4(std::string_view host) {
  std::array<std::uint32_t, 4> numbers{};
  std::size_t count = 0;
  while (true) {
    if (count == numbers.size()) return std::nullopt;
    const std::size_t dot = host.find('.');
    const std::optional<std::uint32_t> number = parseIpv4Number(host.substr(0, dot));
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  std::uint32_t address = 0;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 0xff) return std::nullopt;
    address |= numbers[i] << (24 - 8 * i);
  }
  const std::uint32_t last = numbers[count - 1];
  const unsigned lastBits = 32 - 8 * static_cast<unsigned>(count - 1);
  if (lastBits < 32 && last >> lastBits != 0) return std::nullopt;
  address |= last;
  return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
                                     static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

// RFC 6874: unreserved characters and percent escapes.
bool isValidZone(std::string_view zone) {
  if (zone.empty()) return false;
  for (std::size_t i = 0; i < zone.size(); ++i) {
    if (isUnreserved(zone[i])) continue;
    if (zone[i] != '%' || i + 2 >= zone.size() || !ascii::isHexDigit(zone[i + 1]) || !ascii::isHexDigit(zone[i + 2])) {
      return false;
    }
    i += 2;
  }
  return true;
}

// "2001:db8::1" or "fe80::1%25eth0", from between brackets; the zone
// separator may also be a bare "%".
Status parseIpv6Literal(std::string_view address, Url& url) {
  if (const std::size_t percent = address.find('%'); percent != std::string_view::npos) {
    std::string_view zone = address.substr(percent + 1);
    if (zone.starts_with("25")) zone.remove_prefix(2);
    if (!isValidZone(zone)) return fail("malformed IPv6 zone");
    url.zone = std::string(zone);
    address = address.substr(0, percent);
  }
  const std::optional<IpAddress> ip = parseIp(address);
  if (!ip || ip->isV4()) return fail("malformed IPv6 address");
  url.hostKind = HostKind::ipv6;
  // RFC 5952 section 5: a mapped IPv4 address keeps its dotted form.
  static constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), ip->bytes.begin())) {
    url.host = "::ffff:" + formatIPv4(std::span<const std::uint8_t, 4>(ip->bytes.data() + 12, 4));
  } else {
    url.host = formatIp(*ip);
  }
  return {};
}

// A registered name may hold percent escapes (RFC 3986 section 3.2.2); it is
// kept decoded. Only letters, digits, "-", ".", "_", "~" and bytes outside
// ASCII are a name's: whatever else a name holds, escaped or not, could end
// the host or change its meaning somewhere downstream.
Status parseName(std::string_view text, Url& url) {
  std::string name;
  name.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !ascii::isHexDigit(text[i + 1]) || !ascii::isHexDigit(text[i + 2])) {
        return fail("malformed host");
      }
      c = static_cast<char>(ascii::hexValue(text[i + 1]) * 16 + ascii::hexValue(text[i + 2]));
      i += 2;
    }
    if (!isUnreserved(c) && static_cast<unsigned char>(c) < 0x80) return fail("malformed host");
    name.push_back(ascii::toLower(c));
  }
  if (name.empty()) return fail("missing host");
  if (const std::optional<std::array<std::uint8_t, 4>> ipv4 = parseIpv4(name)) {
    url.hostKind = HostKind::ipv4;
    url.host = formatIPv4(*ipv4);
    return {};
  }
  url.hostKind = HostKind::name;
  url.host = std::move(name);
  return {};
}

// Decimal digits up to 65535; an empty port is no port.
Status readPort(std::string_view text, Url& url) {
  if (text.empty()) return {};
  const std::expected<std::uint16_t, PortFault> port = parsePort(text);
  if (!port) return fail("bad port number");
  url.port = *port;
  return {};
}

// RFC 3986 section 3.2: [ userinfo "@" ] host [ ":" port ].
Status parseAuthority(std::string_view authority, Url& url) {
  const AuthorityParts parts = splitAuthority(authority);
  if (parts.userInfo) url.userInfo = std::string(*parts.userInfo);
  const HostPort split = splitHostPort(parts.hostPort);
  if (split.fault == HostPortFault::unclosedBracket) return fail("malformed IPv6 address");
  if (split.fault == HostPortFault::textAfterBracket) return fail("malformed host");
  if (split.bracketed) {
    if (Status ipv6 = parseIpv6Literal(split.host, url); !ipv6) return ipv6;
    return readPort(split.port.value_or(""), url);
  }
  std::string_view host = split.host;
  std::string_view port = split.port.value_or("");
  // Several colons: a name holds none, so the first one ends it, and what
  // follows is a port that cannot be read.
  if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (Status name = parseName(host, url); !name) return name;
  return readPort(port, url);
}

// The length of url.text(), without writing it.
std::size_t textLength(const Url& url) {
  std::size_t length = url.scheme.size() + 1 + url.path.size();
  if (url.hasAuthority) {
    length += 2 + url.host.size();
    if (url.userInfo) length += url.userInfo->size() + 1;
    if (url.hostKind == HostKind::ipv6) length += 2 + (url.zone.empty() ? 0 : 3 + url.zone.size());
    if (url.port) length += 1 + std::to_string(*url.port).size();
  } else if (url.path.starts_with("//")) {
    length += 2;
  }
  if (url.query) length += url.query->size() + 1;
  if (url.fragment) length += url.fragment->size() + 1;
  return length;
}

bool needsHost(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// A URL from its pieces; the scheme has been found.
Result<Url> build(const Parts& pieces) {
  Url url;
  url.scheme.reserve(pieces.scheme.size());
  for (const char c : pieces.scheme) url.scheme.push_back(ascii::toLower(c));
  url.hasAuthority = pieces.hasAuthority;
  if (pieces.hasAuthority) {
    if (Status authority = parseAuthority(pieces.authority, url); !authority) return std::unexpected(authority.error());
  } else if (needsHost(url.scheme)) {
    // RFC 9110 section 4.2.1: an http URI without a host is invalid.
    return fail("missing host");
  }
  url.path = removeDotSegments(encodeNonAscii(pieces.path));
  // RFC 3986 section 6.2.3: with an authority, an empty path is "/".
  if (url.hasAuthority && url.path.empty()) url.path.push_back('/');
  if (pieces.query) url.query = encodeNonAscii(*pieces.query);
  if (pieces.fragment) url.fragment = encodeNonAscii(*pieces.fragment);
  // Escapes can make a URL three times as long as its text.
  if (textLength(url) > kMaxLength) return fail("URL too long");
  return url;
}

// Blanks outside the authority of a relative reference: %20.
std::string encodeBlanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == ' ') {
      out.append("%20");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// RFC 3986 section 5.2.3.
std::string merge(const Url& base, std::string_view path) {
  if (base.hasAuthority && base.path.empty()) return std::string("/").append(path);
  const std::size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(path);
  std::string merged = base.path.substr(0, slash + 1);
  merged.append(path);
  return merged;
}

// [ userinfo "@" ] host [ ":" port ]
std::string authorityText(const Url& url) {
  std::string out;
  if (url.userInfo) out.append(*url.userInfo).push_back('@');
  out.append(url.hostText());
  if (url.port) out.append(":").append(std::to_string(*url.port));
  return out;
}

}  // namespace

Parts split(std::string_view text) {
  Parts pieces;
  if (const std::size_t length = schemeLength(text); length > 0) {
    pieces.scheme = text.substr(0, length);
    pieces.hasScheme = true;
    text.remove_prefix(length + 1);
  }
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    pieces.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  if (const std::size_t question = text.find('?'); question != std::string_view::npos) {
    pieces.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const std::size_t slash = text.find('/');
    pieces.authority = text.substr(0, slash);
    pieces.hasAuthority = true;
    text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash);
  }
  pieces.path = text;
  return pieces;
}

AuthorityParts splitAuthority(std::string_view authority) {
  const std::size_t at = authority.find('@');
  if (at == std::string_view::npos) return {std::nullopt, authority};
  return {authority.substr(0, at), authority.substr(at + 1)};
}

std::string Url::hostText() const {
  if (hostKind != HostKind::ipv6) return host;
  if (zone.empty()) return "[" + host + "]";
  return "[" + host + "%25" + zone + "]";
}

std::string Url::text() const {
  std::string out;
  out.reserve(textLength(*this));
  out.append(scheme).push_back(':');
  if (hasAuthority) {
    out.append("//").append(authorityText(*this));
  } else if (path.starts_with("//")) {
    // Would read as an authority (RFC 3986 section 5.3 leaves this open).
    out.append("/.");
  }
  out.append(path);
  if (query) out.append("?").append(*query);
  if (fragment) out.append("#").append(*fragment);
  return out;
}

std::string Url::withoutCredentials() const {
  Url copy = *this;
  copy.userInfo.reset();
  copy.fragment.reset();
  return copy.text();
}

std::optional<std::uint16_t> defaultPort(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

Result<Url> parse(std::string_view text) {
  if (Status bytes = checkBytes(text, false); !bytes) return std::unexpected(bytes.error());
  const Parts pieces = split(text);
  if (!pieces.hasScheme) return fail("missing scheme");
  return build(pieces);
}

// RFC 3986 section 5.2.2, strict: a reference with a scheme is absolute even
// when the scheme is the base's own. The result is built from its pieces like
// any parsed URL, so it passes the same checks; the base's authority is
// written out and read again for that.
Result<Url> resolve(const Url& base, std::string_view reference) {
  if (Status bytes = checkBytes(reference, true); !bytes) return std::unexpected(bytes.error());
  const Parts ref = split(reference);
  if (ref.hasScheme) return parse(reference);
  // RFC 3986 section 4.2: a colon in the first segment would be a scheme's.
  if (!ref.hasAuthority && ref.path.substr(0, ref.path.find('/')).find(':') != std::string_view::npos) {
    return fail("bad scheme");
  }
  if (ref.authority.find(' ') != std::string_view::npos) return fail("blank in URL");

  const std::string refPath = encodeBlanks(ref.path);
  std::optional<std::string> query;
  if (ref.query) query = encodeBlanks(*ref.query);
  std::optional<std::string> fragment;
  if (ref.fragment) fragment = encodeBlanks(*ref.fragment);

  Parts target;
  target.scheme = base.scheme;
  target.hasScheme = true;
  std::string baseAuthority;
  std::string path;
  if (ref.hasAuthority) {
    target.authority = ref.authority;
    target.hasAuthority = true;
    path = refPath;
  } else {
    if (base.hasAuthority) baseAuthority = authorityText(base);
    target.authority = baseAuthority;
    target.hasAuthority = base.hasAuthority;
    if (refPath.empty()) {
      path = base.path;
      if (!query) query = base.query;
    } else if (refPath.starts_with('/')) {
      path = refPath;
    } else {
      path = merge(base, refPath);
    }
  }
  target.path = path;
  if (query) target.query = *query;
  if (fragment) target.fragment = *fragment;
  return build(target);
}

std::string hidePassword(std::string_view text) {
  const std::size_t separator = text.find("://");
  const std::size_t start = separator != std::string_view::npos && text.find('/') == separator + 1 ? separator + 3 : 0;
  const std::string_view rest = text.substr(start);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = authority.rfind('@');
  const std::size_t colon = authority.find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) return std::string(text);
  return std::string(text.substr(0, start + colon + 1)).append("***").append(text.substr(start + at));
}

std::string percentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool escape = text[i] == '%' && i + 2 < text.size() && ascii::isHexDigit(text[i + 1]) && ascii::isHexDigit(text[i + 2]);
    if (!escape) {
      out.push_back(text[i]);
      continue;
    }
    out.push_back(static_cast<char>(ascii::hexValue(text[i + 1]) * 16 + ascii::hexValue(text[i + 2])));
    i += 2;
  }
  return out;
}

}  // namespace quillfern::url
