// How the upstream DNS client reads an address text, apart from creating the
// upstream: the URL, the host and port, and the domain name rule. The texts
// of its failures can so be tested without a server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/Error.h"
#include "base/IpAddress.h"
#include "base/Url.h"

namespace quillfern {

// A plain DNS server: an IP literal, or a host name resolved at every exchange.
struct PlainServer {
  std::string host;               // the ASCII form of a name, or the IP literal without brackets
  std::optional<IpAddress> ip;    // set for an IP literal
  std::string zone;               // the interface of a link-local literal ("eth0", "12"), else empty
  std::uint16_t port = 53;
  std::string serverText;         // "192.0.2.53:53", "[fe80::1%eth0]:53", "dns.sample.test:5353"
};

// A DNS-over-HTTPS server (RFC 8484): an https URL with its port written in,
// without query and fragment.
struct DohServer {
  url::Url url;
  // The URL with its port written in and its path as the address wrote it,
  // used in messages: "https://dns.sample.test:443/dns-query",
  // "https://[2001:db8::1]:443/dns-query", with a password as "***"
  // ("https://user:***@dns.sample.test:443/dns-query").
  std::string serverText;
};

// A DNS-over-TLS server (RFC 7858): an IP literal, or a host name resolved
// once per run; the name or the address is what its certificate must name.
struct TlsServer {
  std::string host;               // the ASCII form of a name, or the IP literal without brackets
  std::optional<IpAddress> ip;    // set for an IP literal
  std::uint16_t port = 853;
  std::string serverText;         // "tls://dns.sample.test:853", "tls://[2001:db8::53]:853"
};

using UpstreamAddress = std::variant<PlainServer, DohServer, TlsServer>;

// The address text: "host:port", "[v6]:port", an IP address alone (port
// 53; a link-local one with its zone, "[fe80::1%eth0]:53"), the same after
// "udp://" (no user: "failed to parse <text>: a plain DNS server takes no
// user"), an "https://" URL, or "tls://HOST[:PORT]" (port 853, no zone, no
// user, path, query or fragment: "failed to parse <text>: <cause>"). A host name may end in one dot. Fails with
// "failed to parse <text>: <cause>" (a password in the text as "***"),
// "invalid port <port>: <cause>" (`parsing "<port>": invalid syntax` or
// `parsing "<port>": value out of range`), "invalid address <host>:
// <cause>", or for any other scheme
// `"quic://" resolvers are not supported; use an https:// URL (DNS over
// HTTPS), tls://HOST[:PORT] (DNS over TLS) or ADDRESS[:PORT] (plain DNS)`.
Result<UpstreamAddress> parseUpstreamAddress(std::string_view text);

// The domain name rule, on the name's ASCII form, which it returns without
// the one final dot that the name may end in. Fails with the chain of
// "bad %s %q: %s" texts.
Result<std::string> validateDomainName(std::string_view name);

}  // namespace quillfern
