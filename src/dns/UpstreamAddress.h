// How the upstream DNS client reads an address text, apart from creating the
// upstream: the URL, the host and port split, the port number and the domain
// name rule. createUpstream() uses these; they are declared here so that
// their texts can be tested without a server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/Error.h"
#include "base/IpAddress.h"
#include "dns/UpstreamDoh.h"

namespace quillfern {

// A plain DNS server: an IP literal, or a host name resolved at every exchange.
struct PlainServer {
  std::string host;               // the ASCII form of a name, or the IP literal without brackets
  std::optional<IpAddress> ip;    // set for an IP literal
  std::string zone;               // the interface of a link-local literal ("eth0", "12"), else empty
  std::uint16_t port = 53;
  std::string serverText;         // "192.0.2.53:53", "[fe80::1%eth0]:53", "dns.sample.test:5353"
};

using UpstreamAddress = std::variant<PlainServer, ParsedUrl>;

// The address text read as createUpstream() reads it. Fails with "failed to
// parse %s: %w", "invalid port %s: %w" or "invalid address %s: %w".
Result<UpstreamAddress> parseUpstreamAddress(std::string_view text);

// A port text: a decimal number from 0 to 65535. Fails with
// `parsing "<text>": invalid syntax` or `parsing "<text>": value out of range`.
Result<std::uint16_t> parsePort(std::string_view text);

// The domain name rule, on the name's ASCII form, which it returns. Fails with
// the chain of "bad %s %q: %s" texts.
Result<std::string> validateDomainName(std::string_view name);

}  // namespace quillfern
