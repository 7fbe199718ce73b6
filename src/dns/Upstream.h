// The upstream DNS client: one DNS server, plain DNS (UDP with one fallback to
// TCP) or DNS over HTTPS (RFC 8484 GET). The two lookups of a run share one
// upstream and exchange through it at the same time, each on its own thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "dns/Message.h"

namespace quillfern {

struct UpstreamOptions {
  std::chrono::seconds timeout{2};
  bool insecureSkipVerify = false;
  std::vector<std::string> httpVersions{"h2", "http/1.1"};
};

// The lines that the upstream DNS client writes about an exchange: the
// time-out line (UpstreamDiagnostics.h). They are handed back, not written,
// so that the one who writes the report puts them in their place in it.
using Diagnostics = std::vector<std::string>;

class Upstream {
 public:
  virtual ~Upstream() = default;
  // Sends the query and returns the response; the query is not changed. The
  // exchange's diagnostic lines are added to `diagnostics`. Several threads
  // may exchange at once: plain DNS gives each exchange its own sockets, DNS
  // over HTTPS resolves its server once and carries the queries over one
  // connection where the server allows it.
  virtual Result<dns::Message> exchange(const dns::Message& query, Diagnostics& diagnostics) = 0;
  // Releases what the upstream holds; sends nothing to the server. An
  // exchange under way keeps what it uses until it ends.
  virtual Status close() = 0;
  // The server text used in messages: "host:port" or the URL with its port.
  virtual std::string address() const = 0;
};

// Reads the address text as parseUpstreamAddress() does ("host:port",
// "[v6]:port", a bare IPv6 address, or an "https://" URL) and fails as it
// does. Nothing is sent and no name is resolved here.
Result<std::unique_ptr<Upstream>> createUpstream(std::string_view address, const UpstreamOptions& options);

}  // namespace quillfern
