#include "dns/UpstreamDoh.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/IpAddress.h"
#include "base/Text.h"
#include "base/Url.h"
#include "dns/UpstreamDiagnostics.h"
#include "http/Client.h"
#include "http/Transport.h"
#include "platform/HostResolve.h"

namespace quillfern {
namespace {

using Clock = std::chrono::steady_clock;

// RFC 8484 section 4.1: the query travels base64url-encoded as the only
// parameter "dns" of a GET, and the answer comes back as this media type.
constexpr std::string_view kQueryParameter = "dns";
constexpr std::string_view kDnsMediaType = "application/dns-message";
// RFC 8484 section 4.1: the DNS ID should be 0 in every query, for caching.
constexpr std::uint16_t kWireId = 0;
constexpr int kStatusOk = 200;
constexpr int kMaxRedirects = 10;
// A DNS message is at most 65,535 octets (RFC 1035 section 4.2.2); nothing
// longer can be an answer, so the body is not read past that.
constexpr std::size_t kMaxBodySize = dns::kMaxMessageSize;
// The only transport word for DNS over HTTPS in the time-out diagnostic.
constexpr std::string_view kTransportWord = "tcp";

// "host:port", an IPv6 literal in brackets.
std::string hostPort(const ParsedUrl& url) {
  const bool v6 = url.host.find(':') != std::string::npos;
  return (v6 ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port);
}

// Any 3xx but 304 with a Location is followed.
bool isFollowedRedirect(int status) {
  constexpr int kNotModified = 304;
  return status >= 300 && status < 400 && status != kNotModified;
}

// The Basic credentials (RFC 7617) of the address's user part,
// "user:password" with its escapes decoded.
std::string basicCredentials(std::string_view userInfo) {
  const std::size_t colon = userInfo.find(':');
  std::string pair = url::percentDecoded(userInfo.substr(0, colon)) + ":";
  if (colon != std::string_view::npos) pair += url::percentDecoded(userInfo.substr(colon + 1));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pair.data());
  return "Basic " + base64(std::span(bytes, pair.size()));
}

// One built HTTP client: a transport that keeps its connection between
// exchanges, and the server's addresses as bootstrapped.
struct HttpClient {
  std::unique_ptr<http::Transport> transport;
  std::vector<IpAddress> addresses;
};

class DohUpstream final : public Upstream {
 public:
  DohUpstream(ParsedUrl url, UpstreamOptions options) : url_(std::move(url)), options_(std::move(options)) {}

  Result<dns::Message> exchange(const dns::Message& query) override {
    if (!client_) {
      auto built = buildClient();
      if (!built) return fail(format("failed to init http client: %w", {built.error()}));
      client_ = std::move(*built);
    }
    auto response = exchangeWithClient(query);
    if (response) {
      response->header.id = query.header.id;
      return response;
    }
    // No retry: the client is dropped and built anew for whatever comes next.
    Error error = std::move(response.error());
    client_.reset();
    auto rebuilt = buildClient();
    if (rebuilt) {
      client_ = std::move(*rebuilt);
    } else {
      error = Error{format("returned: %q, deferred: %q", {error, rebuilt.error()})};
    }
    if (timedOut_) logTimeout(url_.serverText, kTransportWord, error);
    return std::unexpected(std::move(error));
  }

  Status close() override {
    client_.reset();
    return {};
  }

  std::string address() const override { return url_.serverText; }

 private:
  // Resolves a host name within the time limit; its addresses are handed to
  // the transport, so that the HTTP stack need resolve nothing itself. A
  // stack that takes no addresses resolves the name as it connects, and a
  // name that does not resolve then fails the exchange, in the stack's words.
  Result<std::vector<IpAddress>> bootstrap() const {
    if (!http::kStackTakesAddresses || parseIp(url_.host)) return std::vector<IpAddress>{};
    auto addresses = resolveHost(url_.host, options_.timeout);
    if (!addresses) {
      const Error resolving = wrap("resolving hostname", addresses.error());
      const Error dialing{format("dialing %q: %w", {hostPort(url_), resolving})};
      return fail(format("bootstrapping %s: %w", {url_.serverText, dialing}));
    }
    return addresses;
  }

  Result<std::unique_ptr<HttpClient>> buildClient() const {
    auto built = buildClientInner();
    if (!built) return std::unexpected(wrap("initializing http transport", built.error()));
    return built;
  }

  Result<std::unique_ptr<HttpClient>> buildClientInner() const {
    auto transport = http::makeTransport();
    if (!transport) return std::unexpected(transport.error());
    auto addresses = bootstrap();
    if (!addresses) return std::unexpected(addresses.error());
    auto client = std::make_unique<HttpClient>();
    client->transport = std::move(*transport);
    client->addresses = std::move(*addresses);
    return client;
  }

  // True when a URL names the configured server, whose address, Host field
  // and credentials a request to it carries; a redirect elsewhere gets none.
  bool isServer(const url::Url& target) const {
    if (target.port.value_or(*url::defaultPort(target.scheme)) != url_.port) return false;
    const std::optional<IpAddress> ip = parseIp(target.host);
    if (ip) return ip == parseIp(url_.host);
    return equalFold(target.host, url_.host);
  }

  http::Request requestFor(const url::Url& target, Clock::time_point deadline) const {
    http::Request request;
    request.url = target.withoutCredentials();
    request.fields.emplace_back("Accept", kDnsMediaType);
    if (isServer(target)) {
      request.addresses = client_->addresses;
      // The authority carries the port even when it is 443, over HTTP/2 as
      // :authority too.
      request.fields.emplace_back("Host", hostPort(url_));
      if (target.userInfo) request.fields.emplace_back("Authorization", basicCredentials(*target.userInfo));
    }
    request.http2 = std::ranges::find(options_.httpVersions, "h2") != options_.httpVersions.end();
    request.skipVerify = options_.insecureSkipVerify;
    request.connectTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(options_.timeout);
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return request;
  }

  // The request URL: scheme, user part, host with port and path of the
  // address, and the query as the only parameter.
  Result<url::Url> requestUrl(std::string_view encodedQuery) const {
    std::string text = url_.scheme + "://";
    if (!url_.userInfo.empty()) text += url_.userInfo + "@";
    text += hostPort(url_);
    text += url_.path.empty() ? "/" : url_.path;
    text.append("?").append(kQueryParameter).append("=").append(encodedQuery);
    Result<url::Url> parsed = url::parse(text);
    if (!parsed) return fail(format("creating http request to %s: %w", {url_.serverText, parsed.error()}));
    return parsed;
  }

  // Where a redirect leads: an https URL, resolved against the request's.
  Result<url::Url> redirectTarget(const url::Url& from, const std::string& location) const {
    const std::string& server = url_.serverText;
    Result<url::Url> next = url::resolve(from, location);
    if (!next) {
      const std::string cause = format("failed to parse Location header %q: %s", {location, next.error().text});
      return fail(format("requesting %s: %w", {server, cause}));
    }
    if (next->scheme != "https") {
      return fail(format("requesting %s: redirect to unsupported protocol scheme %q", {server, next->scheme}));
    }
    return next;
  }

  Result<dns::Message> exchangeWithClient(const dns::Message& query) {
    timedOut_ = false;
    dns::Message wireQuery = query;
    wireQuery.header.id = kWireId;
    auto packed = dns::pack(wireQuery);
    if (!packed) return std::unexpected(wrap("packing message", packed.error()));
    auto target = requestUrl(base64Url(*packed));
    if (!target) return std::unexpected(target.error());

    const std::string& server = url_.serverText;
    // One time limit for the exchange, every redirect included.
    const Clock::time_point deadline = Clock::now() + options_.timeout;
    for (int redirects = 0;; ++redirects) {
      AnswerReceiver answer(kMaxBodySize, isFollowedRedirect);
      const http::Outcome outcome = client_->transport->perform(requestFor(*target, deadline), answer);
      timedOut_ = outcome.end == http::Outcome::End::timedOut;
      if (answer.tooLarge()) {
        const std::string cause = format("response body is larger than %d octets", {kMaxBodySize});
        return fail(format("reading %s: %w", {server, cause}));
      }
      // A redirect is followed once its header has come, whatever became of
      // its body, unless the exchange failed.
      const bool followed = answer.redirect() && (outcome.end == http::Outcome::End::complete ||
                                                  outcome.end == http::Outcome::End::stopped);
      if (followed) {
        if (redirects == kMaxRedirects) {
          return fail(format("requesting %s: stopped after %d redirects", {server, std::int64_t{kMaxRedirects}}));
        }
        target = redirectTarget(*target, answer.location());
        if (!target) return std::unexpected(target.error());
        continue;
      }
      if (outcome.end != http::Outcome::End::complete) {
        const bool reading = outcome.headerDone && !answer.redirect();
        return fail(format(reading ? "reading %s: %w" : "requesting %s: %w", {server, http::describe(outcome)}));
      }
      return unpackAnswer(answer);
    }
  }

  Result<dns::Message> unpackAnswer(const AnswerReceiver& answer) const {
    const std::string& server = url_.serverText;
    if (answer.status() != kStatusOk) {
      return fail(format("expected status %d, got %d from %s",
                         {std::int64_t{kStatusOk}, static_cast<std::int64_t>(answer.status()), server}));
    }
    const std::string& body = answer.body();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
    auto response = dns::unpack(std::span(bytes, body.size()));
    if (!response) {
      return fail(format("unpacking response from %s: body is %s: %w",
                         {server, escapeControls(body), response.error()}));
    }
    if (response->header.id != kWireId) return fail(std::string(dns::kErrIdMismatch));
    return response;
  }

  ParsedUrl url_;
  UpstreamOptions options_;
  std::unique_ptr<HttpClient> client_;
  bool timedOut_ = false;
};

}  // namespace

Result<std::unique_ptr<Upstream>> createDohUpstream(const ParsedUrl& url, const UpstreamOptions& options) {
  return std::make_unique<DohUpstream>(url, options);
}

}  // namespace quillfern
