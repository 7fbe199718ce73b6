// DNS over HTTPS (RFC 8484): the second transport of the upstream DNS client.
// createUpstream() parses the address text and hands the pieces of an https
// URL to createDohUpstream().
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/Error.h"
#include "dns/Upstream.h"

namespace quillfern {

// An https URL as createUpstream() has parsed and checked it.
struct ParsedUrl {
  std::string scheme;    // "https", lower case
  std::string userInfo;  // the part before "@", without it; usually empty
  std::string host;      // a domain name in its ASCII form or an IP literal, without brackets
  std::uint16_t port = 443;
  std::string path;      // "/dns-query"; empty when the URL has none
  // The URL with its port written in, used in messages:
  // "https://dns.sample.test:443/dns-query", "https://[2001:db8::1]:443/dns-query".
  std::string serverText;
};

// Creates the upstream; nothing is sent and no name is resolved here.
Result<std::unique_ptr<Upstream>> createDohUpstream(const ParsedUrl& url, const UpstreamOptions& options);

}  // namespace quillfern
