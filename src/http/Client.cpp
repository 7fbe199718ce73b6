#include "http/Client.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/HostPort.h"
#include "base/IpAddress.h"
#include "base/Text.h"
#include "base/Url.h"
#include "http/Redirects.h"
#include "http/Transport.h"
#include "platform/Environment.h"
#include "platform/HostResolve.h"
#include "platform/Socket.h"

namespace quillfern {
namespace {

using Clock = std::chrono::steady_clock;

// Ten requests at most, the usual limit of HTTP clients: nine redirects are
// followed, and the tenth answer's is refused.
constexpr int kMaxRedirects = 9;
// The schemes that have a default port.
constexpr std::array<std::string_view, 2> kSchemes{"http", "https"};
// A connection attempt alone; the overall limit is normally shorter.
constexpr std::chrono::milliseconds kConnectTimeout{30'000};

// ---- proxies ----

// The value of the first of the two variables that is set and not empty;
// empty when neither is.
Result<std::string> firstSet(std::string_view upper, std::string_view lower) {
  for (const std::string_view name : {upper, lower}) {
    Result<std::optional<std::string>> value = environmentVariable(name);
    if (!value) return std::unexpected(value.error());
    if (*value && !(*value)->empty()) return std::move(**value);
  }
  return std::string();
}

std::string_view withoutFinalDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

bool isLoopback(std::string_view host) {
  if (host == "localhost") return true;
  const std::optional<IpAddress> ip = parseIp(host);
  if (!ip) return false;
  if (ip->isV4()) return ip->bytes[0] == 127;
  static constexpr std::array<std::uint8_t, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (ip->bytes == kLoopback6) return true;
  return std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), ip->bytes.begin()) && ip->bytes[12] == 127;
}

// An address range "address/bits".
bool rangeContains(std::string_view range, std::string_view host) {
  const std::size_t slash = range.find('/');
  const std::optional<IpAddress> network = parseIp(range.substr(0, slash));
  const std::optional<IpAddress> ip = parseIp(host);
  if (!network || !ip || network->family != ip->family) return false;
  const std::string_view bitsText = range.substr(slash + 1);
  if (bitsText.empty() || bitsText.size() > 3) return false;
  unsigned bits = 0;
  for (const char c : bitsText) {
    if (c < '0' || c > '9') return false;
    bits = bits * 10 + static_cast<unsigned>(c - '0');
  }
  if (bits > network->view().size() * 8) return false;
  for (unsigned i = 0; i < bits; ++i) {
    const unsigned mask = 0x80u >> (i % 8);
    if ((network->bytes[i / 8] & mask) != (ip->bytes[i / 8] & mask)) return false;
  }
  return true;
}

// True when host is a name under domain ("rdap.arin.net" under "arin.net").
bool isUnder(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool entryNamesHost(std::string_view entry, std::string_view host, std::string_view port) {
  if (entry == "*") return true;
  if (entry.find('/') != std::string_view::npos) return rangeContains(entry, host);
  // "name:port", "[v6]:port", "[v6]" or a bare IPv6 address; an entry
  // without a port matches any.
  const HostPort split = splitHostPort(entry);
  std::string_view name = split.host;
  const std::string_view entryPort = split.port.value_or("");
  if (!entryPort.empty() && entryPort != port) return false;
  if (parseIp(name)) return parseIp(name) == parseIp(host);
  name = withoutFinalDot(name);
  if (name.starts_with("*.")) name.remove_prefix(1);
  if (name.starts_with('.')) return host.size() > name.size() && host.ends_with(name);
  if (name.empty()) return false;
  return host == name || isUnder(host, name);
}

// ---- the exchange ----

std::string limitText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return format("%ds", {static_cast<std::int64_t>(limit.count() / 1000)});
  return format("%dms", {static_cast<std::int64_t>(limit.count())});
}

std::string sizeText(std::size_t bytes) {
  if (bytes % kMebibyte == 0) return format("%d MiB", {bytes / kMebibyte});
  return format("%d bytes", {bytes});
}

// The transport's text for a failed exchange: its detail when it has one,
// else its text. The detail can quote what a server sent, so its control
// characters are escaped.
std::string transportText(const http::Outcome& outcome) {
  const std::string_view detail = trimBlanks(outcome.detail);
  if (detail.empty()) return outcome.text;
  return escapeControls(detail);
}

Error requestError(std::string_view url, std::string_view cause) {
  return Error{format("Get %q: %s", {url, cause})};
}

// No credentials from a URL's user information are sent or shown.
Error refusalError(const http::RedirectRefusal& refusal) {
  const std::string url = refusal.url.withoutCredentials();
  if (refusal.fault == http::RedirectFault::schemeRefused) {
    return requestError(url, format("unsupported protocol scheme %q", {refusal.url.scheme}));
  }
  if (refusal.fault == http::RedirectFault::badLocation) {
    return requestError(url, format("failed to parse Location header %q: %s", {refusal.location, refusal.cause}));
  }
  return requestError(url, "stopped after 10 redirects");
}

// The addresses of a URL's host: an IP address as it is, a name (in its
// ASCII form) through the system's resolver by the deadline; empty when the
// lookup failed.
std::vector<IpAddress> lookUpHost(const url::Url& url, Clock::time_point deadline) {
  if (const std::optional<IpAddress> ip = parseIp(url.host)) return {*ip};
  const Result<std::string> name = http::asciiHost(url);
  if (!name) return {};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return {};
  Result<std::vector<IpAddress>> addresses = resolveHost(*name, left);
  return addresses ? std::move(*addresses) : std::vector<IpAddress>{};
}

class Client {
 public:
  Client(const HttpOptions& options, EarlyConnection early)
      : options_(options),
        deadline_(options.start.value_or(Clock::now()) + options.timeout),
        early_(std::move(early)) {}

  Result<HttpResponse> get(std::string_view first) {
    Result<std::unique_ptr<http::Transport>> transport = http::makeTransport();
    if (!transport) return std::unexpected(requestError(first, transport.error().text));
    Result<url::Url> url = url::parse(first);
    if (!url) return std::unexpected(requestError(first, url.error().text));
    // An ordinary web client's redirects (see RedirectPolicy).
    const http::RedirectPolicy policy{.follows = isRedirectStatus,
                                      .schemes = kSchemes,
                                      .maxRedirects = kMaxRedirects,
                                      .limitNamesTarget = true,
                                      .followsBrokenRedirects = true,
                                      .maxBody = options_.maxBody};
    const http::RedirectHooks hooks{
        .requestFor = [this](const url::Url& target, const url::Url* from) { return requestFor(target, from); },
        .refused = refusalError};
    Result<http::FinalExchange> last = http::followRedirects(**transport, std::move(*url), policy, hooks);
    if (!last) return std::unexpected(last.error());
    return finalResponse(*last);
  }

 private:
  // One request. Fails when the time limit has passed before it is sent.
  Result<http::Request> requestFor(const url::Url& url, const url::Url* from) {
    const std::string text = url.withoutCredentials();
    if (timeLeft().count() <= 0) return std::unexpected(requestError(text, timeoutText("before the answer's header")));

    const std::uint16_t port = url.port.value_or(*url::defaultPort(url.scheme));
    const Result<ProxyEnvironment> environment = ProxyEnvironment::fromProcess();
    if (!environment) return std::unexpected(requestError(text, environment.error().text));
    const std::string proxy = proxyFor(url.scheme, url.host, std::to_string(port), *environment);
    const bool early = isEarlyHost(url.host, port, proxy);
    http::Request request{.url = text,
                          .addresses = earlyAddresses(url.host, proxy),
                          .opened = early && early_.connection ? &*early_.connection : nullptr,
                          .proxy = proxy,
                          .proxyAddresses = early_.lookedUp && !proxy.empty() && proxy == early_.proxy
                                                ? early_.addresses
                                                : std::vector<IpAddress>{},
                          .fields = {},
                          .userAgent = options_.userAgent,
                          .gzip = true,
                          .http2 = true,
                          .skipVerify = options_.skipVerify,
                          .connectTimeout = kConnectTimeout};
    if (!options_.accept.empty()) request.fields.emplace_back("Accept", options_.accept);
    const std::string referer = from == nullptr ? std::string() : refererFor(from->withoutCredentials(), text);
    if (!referer.empty()) request.fields.emplace_back("Referer", referer);
    const std::chrono::milliseconds remaining = timeLeft();
    if (remaining.count() <= 0) return std::unexpected(requestError(text, timeoutText("before the answer's header")));
    request.timeout = remaining;
    return request;
  }

  // The answer that is not followed. Fails when no header arrived; an answer
  // whose body could not be read is returned with that failure in it. A
  // followed redirect never gets here, whatever became of its body.
  Result<HttpResponse> finalResponse(http::FinalExchange& last) const {
    const std::string text = last.url.withoutCredentials();
    const http::Outcome& outcome = last.outcome;
    if (!outcome.headerDone) {
      // The transport's clock may end the exchange a little before ours; only
      // a longer limit than the connection attempt's leaves doubt.
      const bool timedOut = outcome.end == http::Outcome::End::timedOut &&
                            (last.request.timeout <= kConnectTimeout || Clock::now() >= deadline_);
      const std::string cause = timedOut ? timeoutText("before the answer's header")
                                : outcome.end == http::Outcome::End::complete ? std::string("the server sent no answer")
                                                                             : transportText(outcome);
      return std::unexpected(requestError(text, cause));
    }
    HttpResponse response;
    response.status = last.answer.status();
    response.url = text;
    if (outcome.end == http::Outcome::End::complete) {
      response.body = last.answer.takeBody();
      return response;
    }
    response.body = fail(last.answer.tooLarge() ? format("the body is larger than %s", {sizeText(options_.maxBody)})
                         : outcome.end == http::Outcome::End::timedOut ? timeoutText("while the body was read")
                                                                        : transportText(outcome));
    return response;
  }

  std::chrono::milliseconds timeLeft() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  }

  // The request goes where the early connection was made ready for: the same
  // host and port, through the same proxy.
  bool isEarlyHost(const std::string& host, std::uint16_t port, const std::string& proxy) const {
    return early_.lookedUp && port == early_.port && proxy == early_.proxy && toLower(host) == early_.host;
  }

  // The addresses that the early lookup found for the host, on a direct
  // connection. Any other name is looked up by the transport, within the
  // request's time limit (http::Request::addresses), as is a name whose early
  // lookup failed or ran out of its time: that lookup is made again, and one
  // still under way is waited for (platform/HostResolve.h). A stack that
  // cannot be given addresses is not given any.
  std::vector<IpAddress> earlyAddresses(const std::string& host, const std::string& proxy) const {
    if (!http::kStackTakesAddresses || !proxy.empty() || parseIp(host)) return {};
    if (early_.lookedUp && early_.proxy.empty() && toLower(host) == early_.host) return early_.addresses;
    return {};
  }

  std::string timeoutText(std::string_view when) const {
    return format("the time limit of %s passed %s", {limitText(options_.timeout), when});
  }

  const HttpOptions& options_;
  const Clock::time_point deadline_;
  EarlyConnection early_;
};

// A TCP connection to the first address that accepts. Each attempt gets half
// of the time left while other addresses follow it, as libcurl gives them.
std::optional<http::OpenedConnection> openEarly(const std::vector<IpAddress>& addresses, std::uint16_t port,
                                               Clock::time_point deadline) {
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const bool last = i + 1 == addresses.size();
    const Clock::time_point until = last ? deadline : Clock::now() + (deadline - Clock::now()) / 2;
    auto socket = net::Socket::connect(net::Transport::tcp, addresses[i], port, until);
    if (socket) return http::OpenedConnection{std::move(*socket), addresses[i], port};
    if (Clock::now() >= deadline) break;
  }
  return std::nullopt;
}

}  // namespace

EarlyConnection connectEarly(std::string_view text, const HttpOptions& options) {
  const Clock::time_point deadline = options.start.value_or(Clock::now()) + options.timeout;
  EarlyConnection early;
  const Result<url::Url> url = url::parse(text);
  if (!url || !url::defaultPort(url->scheme)) return early;
  early.host = toLower(url->host);
  early.port = url->port.value_or(*url::defaultPort(url->scheme));
  // A request that cannot read the proxy variables fails and tells why.
  const Result<ProxyEnvironment> environment = ProxyEnvironment::fromProcess();
  if (!environment) return early;
  early.proxy = proxyFor(url->scheme, url->host, std::to_string(early.port), *environment);
  if (!early.proxy.empty()) {
    const Result<url::Url> proxy = url::parse(early.proxy);
    if (!proxy) return early;
    early.addresses = lookUpHost(*proxy, deadline);
    early.lookedUp = !early.addresses.empty();
    return early;
  }
  early.addresses = lookUpHost(*url, deadline);
  early.lookedUp = !early.addresses.empty();
  if (http::kStackTakesAddresses && early.lookedUp) {
    early.connection = openEarly(early.addresses, early.port, deadline);
  }
  return early;
}

Result<HttpResponse> httpGet(std::string_view url, const HttpOptions& options, EarlyConnection early) {
  return Client(options, std::move(early)).get(url);
}

std::string_view statusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<std::string> resolveReference(std::string_view base, std::string_view reference) {
  Result<url::Url> baseUrl = url::parse(base);
  if (!baseUrl) return std::unexpected(baseUrl.error());
  Result<url::Url> resolved = url::resolve(*baseUrl, reference);
  if (!resolved) return std::unexpected(resolved.error());
  return resolved->text();
}

std::string refererFor(std::string_view from, std::string_view to) {
  const Result<url::Url> fromUrl = url::parse(from);
  const Result<url::Url> toUrl = url::parse(to);
  if (!fromUrl || !toUrl) return {};
  if (fromUrl->scheme == "https" && toUrl->scheme == "http") return {};
  return fromUrl->withoutCredentials();
}

Result<ProxyEnvironment> ProxyEnvironment::fromProcess() {
  static constexpr std::tuple<std::string ProxyEnvironment::*, std::string_view, std::string_view> kVariables[] = {
      {&ProxyEnvironment::httpsProxy, "HTTPS_PROXY", "https_proxy"},
      {&ProxyEnvironment::httpProxy, "HTTP_PROXY", "http_proxy"},
      {&ProxyEnvironment::noProxy, "NO_PROXY", "no_proxy"},
  };
  ProxyEnvironment environment;
  for (const auto& [field, upper, lower] : kVariables) {
    Result<std::string> value = firstSet(upper, lower);
    if (!value) return std::unexpected(value.error());
    environment.*field = std::move(*value);
  }
  return environment;
}

std::string proxyFor(std::string_view scheme, std::string_view host, std::string_view port,
                     const ProxyEnvironment& environment) {
  const std::string& proxy = scheme == "https" ? environment.httpsProxy
                             : scheme == "http" ? environment.httpProxy
                                                : std::string();
  if (proxy.empty()) return {};
  const std::string name = toLower(withoutFinalDot(host));
  if (isLoopback(name) || bypassesProxy(name, port, environment.noProxy)) return {};
  if (proxy.find("://") == std::string::npos) return "http://" + proxy;
  return proxy;
}

bool bypassesProxy(std::string_view host, std::string_view port, std::string_view noProxy) {
  const std::string name = toLower(withoutFinalDot(host));
  std::size_t start = 0;
  while (start <= noProxy.size()) {
    std::size_t comma = noProxy.find(',', start);
    if (comma == std::string_view::npos) comma = noProxy.size();
    const std::string entry = toLower(trimBlanks(noProxy.substr(start, comma - start)));
    if (!entry.empty() && entryNamesHost(entry, name, port)) return true;
    start = comma + 1;
  }
  return false;
}

}  // namespace quillfern
