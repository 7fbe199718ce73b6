#include "dns/UpstreamDoh.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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
#include "http/Redirects.h"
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

// The port the address wrote in.
std::uint16_t portOf(const url::Url& url) { return url.port.value_or(*url::defaultPort(url.scheme)); }

// "host:port", an IPv6 literal in brackets as the address reader writes it.
std::string hostPort(const url::Url& url) {
  if (const std::optional<IpAddress> ip = parseIp(url.host)) return formatHostPort(*ip, portOf(url));
  return url.host + ":" + std::to_string(portOf(url));
}

// Any 3xx but 304 with a Location is followed.
bool isFollowedRedirect(int status) {
  constexpr int kNotModified = 304;
  return status >= 300 && status < 400 && status != kNotModified;
}

// Queries travel on https only: a redirect cannot downgrade them to plain
// text.
constexpr std::array<std::string_view, 1> kSchemes{"https"};
// DNS over HTTPS's redirects (see RedirectPolicy).
constexpr http::RedirectPolicy kRedirects{.follows = isFollowedRedirect,
                                          .schemes = kSchemes,
                                          .maxRedirects = kMaxRedirects,
                                          .limitNamesTarget = false,
                                          .followsBrokenRedirects = false,
                                          .maxBody = kMaxBodySize};

// The Basic credentials (RFC 7617) of the address's user part,
// "user:password" with its escapes decoded.
std::string basicCredentials(std::string_view userInfo) {
  const std::size_t colon = userInfo.find(':');
  std::string pair = url::percentDecoded(userInfo.substr(0, colon)) + ":";
  if (colon != std::string_view::npos) pair += url::percentDecoded(userInfo.substr(colon + 1));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pair.data());
  return "Basic " + base64(std::span(bytes, pair.size()));
}

// One built HTTP client: a transport that keeps its connections between
// exchanges and carries several at once, and the server's addresses as
// bootstrapped.
struct HttpClient {
  std::unique_ptr<http::Transport> transport;
  std::vector<IpAddress> addresses;
};

using SharedClient = std::shared_ptr<HttpClient>;

class DohUpstream final : public Upstream {
 public:
  DohUpstream(DohServer server, UpstreamOptions options) : server_(std::move(server)), options_(std::move(options)) {}

  Result<dns::Message> exchange(const dns::Message& query, Diagnostics& diagnostics) override {
    Result<SharedClient> client = sharedClient();
    if (!client) return std::unexpected(wrap("failed to init http client", client.error()));
    bool timedOut = false;
    auto response = exchangeWithClient(**client, query, timedOut);
    if (response) {
      response->header.id = query.header.id;
      return response;
    }
    // No retry: the client is dropped and built anew for whatever comes next.
    // An exchange under way on the old one finishes there.
    Error error = std::move(response.error());
    Result<SharedClient> rebuilt = buildClient();
    if (!rebuilt) error = Error{format("returned: %q, deferred: %q", {error, rebuilt.error()})};
    replaceClient(*client, std::move(rebuilt));
    if (timedOut) diagnostics.push_back(timeoutLine(server_.serverText, kTransportWord, error));
    return std::unexpected(std::move(error));
  }

  Status close() override {
    const std::lock_guard<std::mutex> hold(lock_);
    client_.reset();
    return {};
  }

  std::string address() const override { return server_.serverText; }

 private:
  // Resolves a host name within the time limit; its addresses are handed to
  // the transport, so that the HTTP stack need resolve nothing itself. A
  // stack that takes no addresses resolves the name as it connects, and a
  // name that does not resolve then fails the exchange, in the stack's words.
  Result<std::vector<IpAddress>> bootstrap() const {
    const std::string& host = server_.url.host;
    if (!http::kStackTakesAddresses || parseIp(host)) return std::vector<IpAddress>{};
    auto addresses = resolveHost(host, options_.timeout);
    if (!addresses) {
      const Error resolving = wrap("resolving hostname", addresses.error());
      const Error dialing = wrap(format("dialing %q", {hostPort(server_.url)}), resolving);
      return std::unexpected(wrap(format("bootstrapping %s", {server_.serverText}), dialing));
    }
    return addresses;
  }

  // The client of the exchanges: built at the first one, so that the
  // server's name is resolved once however many exchanges run at once; the
  // others wait for it. A build that failed is what they all get.
  Result<SharedClient> sharedClient() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!client_) client_ = buildClient();
    return *client_;
  }

  // Puts a rebuilt client (or the failure to build one) in the place of
  // `failed`, unless another exchange has already replaced that.
  void replaceClient(const SharedClient& failed, Result<SharedClient> rebuilt) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (client_ && client_->has_value() && **client_ == failed) client_ = std::move(rebuilt);
  }

  Result<SharedClient> buildClient() const {
    auto built = buildClientInner();
    if (!built) return std::unexpected(wrap("initializing http transport", built.error()));
    return built;
  }

  Result<SharedClient> buildClientInner() const {
    auto transport = http::makeTransport();
    if (!transport) return std::unexpected(transport.error());
    auto addresses = bootstrap();
    if (!addresses) return std::unexpected(addresses.error());
    auto client = std::make_shared<HttpClient>();
    client->transport = std::move(*transport);
    client->addresses = std::move(*addresses);
    return client;
  }

  // True when a URL names the configured server, whose address, Host field
  // and credentials a request to it carries; a redirect elsewhere gets none.
  bool isServer(const url::Url& target) const {
    if (portOf(target) != portOf(server_.url)) return false;
    const std::optional<IpAddress> ip = parseIp(target.host);
    if (ip) return ip == parseIp(server_.url.host);
    return equalFold(target.host, server_.url.host);
  }

  http::Request requestFor(const HttpClient& client, const url::Url& target, Clock::time_point deadline) const {
    http::Request request;
    request.url = target.withoutCredentials();
    request.fields.emplace_back("Accept", kDnsMediaType);
    if (isServer(target)) {
      request.addresses = client.addresses;
      // The authority carries the port even when it is 443, over HTTP/2 as
      // :authority too.
      request.fields.emplace_back("Host", hostPort(server_.url));
      if (target.userInfo) request.fields.emplace_back("Authorization", basicCredentials(*target.userInfo));
    }
    request.http2 = std::ranges::find(options_.httpVersions, "h2") != options_.httpVersions.end();
    request.skipVerify = options_.insecureSkipVerify;
    request.connectTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(options_.timeout);
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return request;
  }

  // The request URL: the address's URL with the query as the only
  // parameter, read again so that its length is checked.
  Result<url::Url> requestUrl(std::string_view encodedQuery) const {
    url::Url target = server_.url;
    target.query = std::string(kQueryParameter).append("=").append(encodedQuery);
    Result<url::Url> parsed = url::parse(target.text());
    if (!parsed) {
      return std::unexpected(wrap(format("creating http request to %s", {server_.serverText}), parsed.error()));
    }
    return parsed;
  }

  // A refused redirect: every text names the server that was asked.
  Error refusalError(const http::RedirectRefusal& refusal) const {
    const std::string& server = server_.serverText;
    if (refusal.fault == http::RedirectFault::schemeRefused) {
      return Error{format("requesting %s: redirect to unsupported protocol scheme %q", {server, refusal.url.scheme})};
    }
    if (refusal.fault == http::RedirectFault::badLocation) {
      const Error cause{format("failed to parse Location header %q: %s", {refusal.location, refusal.cause})};
      return wrap(format("requesting %s", {server}), cause);
    }
    return Error{format("requesting %s: stopped after %d redirects", {server, std::int64_t{kMaxRedirects}})};
  }

  // `timedOut` tells whether the exchange ended at its time limit.
  Result<dns::Message> exchangeWithClient(HttpClient& client, const dns::Message& query, bool& timedOut) const {
    dns::Message wireQuery = query;
    wireQuery.header.id = kWireId;
    auto packed = dns::pack(wireQuery);
    if (!packed) return std::unexpected(wrap("packing message", packed.error()));
    auto target = requestUrl(base64Url(*packed));
    if (!target) return std::unexpected(target.error());

    // One time limit for the exchange, every redirect included.
    const Clock::time_point deadline = Clock::now() + options_.timeout;
    const http::RedirectHooks hooks{
        .requestFor = [this, &client, deadline](const url::Url& to, const url::Url*) -> Result<http::Request> {
          return requestFor(client, to, deadline);
        },
        .refused = [this](const http::RedirectRefusal& refusal) { return refusalError(refusal); }};
    auto last = http::followRedirects(*client.transport, std::move(*target), kRedirects, hooks);
    if (!last) return std::unexpected(last.error());
    timedOut = last->outcome.end == http::Outcome::End::timedOut;
    return answerOf(*last);
  }

  // The answer that is not followed: a redirect too whose exchange failed.
  Result<dns::Message> answerOf(const http::FinalExchange& last) const {
    const std::string& server = server_.serverText;
    const http::Outcome& outcome = last.outcome;
    if (last.answer.tooLarge()) {
      const Error cause{format("response body is larger than %d octets", {kMaxBodySize})};
      return std::unexpected(wrap(format("reading %s", {server}), cause));
    }
    if (outcome.end != http::Outcome::End::complete) {
      const bool reading = outcome.headerDone && !last.answer.redirect();
      const Error cause{http::describe(outcome)};
      return std::unexpected(wrap(format(reading ? "reading %s" : "requesting %s", {server}), cause));
    }
    return unpackAnswer(last.answer);
  }

  Result<dns::Message> unpackAnswer(const http::AnswerReceiver& answer) const {
    const std::string& server = server_.serverText;
    if (answer.status() != kStatusOk) {
      return fail(format("expected status %d, got %d from %s",
                         {std::int64_t{kStatusOk}, static_cast<std::int64_t>(answer.status()), server}));
    }
    const std::string& body = answer.body();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
    auto response = dns::unpack(std::span(bytes, body.size()));
    if (!response) {
      return std::unexpected(
          wrap(format("unpacking response from %s: body is %s", {server, escapeControls(body)}), response.error()));
    }
    if (response->header.id != kWireId) return fail(std::string(dns::kErrIdMismatch));
    return response;
  }

  const DohServer server_;
  const UpstreamOptions options_;
  std::mutex lock_;
  // Built at the first exchange; none before it and after close().
  std::optional<Result<SharedClient>> client_;
};

}  // namespace

Result<std::unique_ptr<Upstream>> createDohUpstream(const DohServer& server, const UpstreamOptions& options) {
  return std::make_unique<DohUpstream>(server, options);
}

}  // namespace quillfern
