// The HTTP client of the registration lookup: one GET over HTTP/1.1 or HTTP/2
// with TLS, whose redirects, proxy choice, Referer and time limit are the
// program's own rules rather than the transfer library's defaults.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "base/IpAddress.h"
#include "platform/HttpTransport.h"

namespace quillfern {

inline constexpr std::size_t kMebibyte = std::size_t{1} << 20;

struct HttpOptions {
  // One deadline for the whole exchange, from the first connection to the
  // last body byte of the final answer, every redirect included.
  std::chrono::milliseconds timeout{4000};
  // Accept any server certificate; otherwise the chain is checked against the
  // system's trusted roots and the name against the host of each request.
  bool skipVerify = false;
  std::string userAgent;
  // The Accept field of every request; none when empty.
  std::string accept;
  // The most body bytes kept, counted after gzip decoding.
  std::size_t maxBody = 16 * kMebibyte;
  // When the time limit starts; the GET's own start when unset.
  std::optional<std::chrono::steady_clock::time_point> start;
};

// What a GET can have ready before its URL is whole: the addresses of the
// URL's host and a TCP connection to the first of them that accepts, or,
// through a proxy, the proxy's addresses alone. The registration lookup
// knows its server long before the address that it asks about.
struct EarlyConnection {
  // The URL's host in lower case, its port, and its proxy (empty for none).
  std::string host;
  std::uint16_t port = 0;
  std::string proxy;
  // The host, or with a proxy the proxy's host, was looked up and has these
  // addresses. A lookup that failed or ran out of time leaves none: the GET
  // looks the name up again within its own time limit.
  bool lookedUp = false;
  std::vector<IpAddress> addresses;
  // Without a proxy, and where the system's stack takes a socket.
  std::optional<http::OpenedConnection> connection;
};

// Looks up the host of `url` and opens a TCP connection to it (through a
// proxy, looks up the proxy), within options.timeout. Never fails: what did
// not work is left to the GET, which does it again itself, within its own
// time limit, and reports it in its own words. Where the system's stack takes
// neither addresses nor a socket (WinHTTP), the lookup is made all the same:
// the system's resolver may keep its answer for the stack's own lookup.
EarlyConnection connectEarly(std::string_view url, const HttpOptions& options);

// The final answer of a GET.
struct HttpResponse {
  int status = 0;
  // The URL of the request that produced this answer, after all redirects.
  std::string url;
  // The whole body, decoded; or why reading it failed (a broken connection,
  // the time limit, damaged gzip, more than maxBody bytes).
  Result<std::string> body;
};

// Sends a GET and follows redirects (301, 302, 303, 307 and 308 with a
// Location; at most 10 requests). The request offers "Accept-Encoding: gzip"
// and decodes it, sends the Accept field of the options and no cookies, and takes its proxy
// from the environment (see proxyFor). Fails, before the final answer's
// header, with `Get "<url>": <cause>`: the proxy variables cannot be read
// (see ProxyEnvironment::fromProcess), the URL cannot be parsed, the name
// does not resolve, no connection, TLS or certificate failure, the time limit
// passes, a Location cannot be parsed, or the tenth answer is again a
// redirect (then the URL is that Location and the cause "stopped after 10
// redirects"). What `early` holds serves the requests to its host: each other
// host is looked up once, at its first request, within the time limit.
Result<HttpResponse> httpGet(std::string_view url, const HttpOptions& options, EarlyConnection early = {});

// The reason phrase of a status code ("Not Found"); empty for codes that it
// does not know. Servers' own phrases are not trusted, and HTTP/2 has none.
std::string_view statusText(int status);

// 301, 302, 303, 307 and 308.
bool isRedirectStatus(int status);

// A reference resolved against a base URL (RFC 3986 section 5). Fails with
// the URL parser's text when either cannot be parsed.
Result<std::string> resolveReference(std::string_view base, std::string_view reference);

// The Referer of a request to `to` that follows one to `from`: `from` without
// user information and fragment; empty (no field) from https to http.
std::string refererFor(std::string_view from, std::string_view to);

// The proxy variables, each the upper-case name first and then the lower-case
// one, the first that is set and not empty.
struct ProxyEnvironment {
  std::string httpsProxy;  // HTTPS_PROXY, https_proxy
  std::string httpProxy;   // HTTP_PROXY, http_proxy
  std::string noProxy;     // NO_PROXY, no_proxy
  // Fails when a variable cannot be read (see environmentVariable): on
  // Windows, a value that is not valid UTF-16. No proxy setting is guessed,
  // so that no request goes elsewhere than the user meant.
  static Result<ProxyEnvironment> fromProcess();
};

// The proxy for a request, empty for a direct connection: HTTPS_PROXY for
// https URLs, HTTP_PROXY for http URLs, never for "localhost" or a loopback
// address, and never for a host that NO_PROXY lists (see bypassesProxy). A
// proxy without a scheme is an http proxy. An https request is tunnelled
// through it with CONNECT.
std::string proxyFor(std::string_view scheme, std::string_view host, std::string_view port,
                     const ProxyEnvironment& environment);

// True when NO_PROXY, a comma-separated list, names the host. Its entries:
//   *                  every host
//   192.0.2.0/24       an address range (IPv4 or IPv6), for hosts given as addresses
//   192.0.2.7, ::1     one address ([2001:db8::1] in brackets too)
//   sample.test        that name and every name under it
//   .sample.test       only the names under it ("*.sample.test" alike)
// Each entry except "*" and a range may end in ":port" and then matches that
// port only. Letter case, blanks around entries and a final dot do not matter.
bool bypassesProxy(std::string_view host, std::string_view port, std::string_view noProxy);

}  // namespace quillfern
