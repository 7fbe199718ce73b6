// URLs of the HTTP client (RFC 3986): parsing, serializing and the resolution
// of a redirect's Location against the URL of the request that got it. The
// texts come from the network, so every step is bounded: the length of a URL,
// no recursion, and work linear in the length of the text.
//
// The rules follow RFC 3986, with the leniencies that HTTP clients commonly
// allow (percent signs that start no escape are kept, IPv4 addresses may be
// written in the short, octal and hexadecimal forms of inet_aton()). What is
// not a URL is refused, never repaired into one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/Error.h"

namespace quillfern::url {

// The longest URL text that is read or produced.
inline constexpr std::size_t kMaxLength = 8'000'000;

enum class HostKind : std::uint8_t { name, ipv4, ipv6 };

// A URL in normal form: the parts hold no brackets, delimiters or dot
// segments, and text() writes them back.
struct Url {
  // Lower case.
  std::string scheme;
  // "//" was given. http and https URLs always have an authority with a host.
  bool hasAuthority = false;
  // As written, percent escapes kept; without the "@".
  std::optional<std::string> userInfo;
  HostKind hostKind = HostKind::name;
  // The bare host: a registered name percent-decoded with ASCII letters in
  // lower case (other bytes as they are); an IPv4 address in dotted decimal;
  // an IPv6 address in RFC 5952 text, without brackets and zone.
  std::string host;
  // The zone of an IPv6 address (RFC 6874) as written, without "%25"; empty
  // when there is none.
  std::string zone;
  // The port as given; none when the URL names none (see defaultPort).
  std::optional<std::uint16_t> port;
  // Without dot segments; "/" rather than empty when there is an authority.
  // Bytes outside ASCII are percent-encoded; other escapes are kept.
  std::string path;
  // Present, perhaps empty, when the URL has a "?" (a "#"); escapes and
  // bytes as for the path.
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The URL as text (RFC 3986 section 5.3).
  std::string text() const;
  // The URL without user information and fragment, as requests and the
  // Referer carry it.
  std::string withoutCredentials() const;
  // The host as the URL writes it: an IPv6 address in brackets with its zone.
  std::string hostText() const;
};

// The parts of a URL or reference as written (RFC 3986 appendix B), as views
// into its text: nothing is checked, decoded or lower-cased. parse() and
// resolve() cut every text this way; a reader with rules of its own for the
// parts (such as the upstream DNS address) starts from the same cut.
struct Parts {
  std::string_view scheme;
  bool hasScheme = false;
  std::string_view authority;
  bool hasAuthority = false;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

Parts split(std::string_view text);

// An authority as written: [ userinfo "@" ] host [ ":" port ]. The user
// information ends at the first "@", so a second one stays in the host, where
// it is refused.
struct AuthorityParts {
  std::optional<std::string_view> userInfo;
  std::string_view hostPort;
};

AuthorityParts splitAuthority(std::string_view authority);

// 80 for http, 443 for https; none for any other scheme.
std::optional<std::uint16_t> defaultPort(std::string_view scheme);

// An absolute URL. Returns an error on anything that is not one: no scheme,
// a NUL byte, a control character or a blank anywhere, a malformed host or
// port, an http or https URL without a host, a text longer than kMaxLength.
Result<Url> parse(std::string_view text);

// Resolves a reference, such as a Location, against a base URL (RFC 3986
// section 5.2). A reference with a scheme is parsed as an absolute URL; in a
// relative one, blanks outside the authority are percent-encoded (%20).
// Returns an error on a malformed reference or result.
Result<Url> resolve(const Url& base, std::string_view reference);

// A URL or "user:password@host:port" text as it may be shown: the password
// of its user part written as "***" ("https://user:***@dns.sample.test/"),
// as curl and Git show one; a user part without a password, and any other
// text, stay as they are. Everything up to the authority's last "@" counts
// as the user part here, so that no piece of a password with an "@" shows.
// Only for what is printed: a request takes the URL as it was given.
std::string hidePassword(std::string_view text);

// Percent escapes decoded (RFC 3986 section 2.1), as in a user part; a
// percent sign that starts no escape is kept as it was written.
std::string percentDecoded(std::string_view text);

}  // namespace quillfern::url
