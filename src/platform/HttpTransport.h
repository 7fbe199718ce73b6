// HTTP exchanges over the system's HTTP stack: libcurl on Linux, WinHTTP on
// Windows. The transport sends one GET and reports the final answer;
// it follows no redirect and chooses no proxy. Those rules, the time limits'
// texts and every message that a user reads belong to its callers
// (http/Redirects.h, http/Client.h, dns/UpstreamDoh.h), so that both stacks
// behave alike. gzip is decoded over the stack, by one decoder for both
// (http/Transport.h), never by the stack itself.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Error.h"
#include "base/IpAddress.h"
#include "base/Url.h"
#include "platform/Socket.h"

namespace quillfern::http {

// One header field as received, the name as the server wrote it.
struct HeaderField {
  std::string name;
  std::string value;
};

// A TCP connection opened ahead of a request, to one address and port of
// its host, for the stack to take as the request's connection there.
struct OpenedConnection {
  net::Socket socket;
  IpAddress address;
  std::uint16_t port = 0;
};

struct Request {
  // An absolute http or https URL without user information and fragment.
  std::string url;
  // The addresses of the URL's host, tried in this order. Without them the
  // transport looks the name up within the request's time limit, through
  // the system's hedged lookup (HostResolve.h), and fails as the stack fails
  // for a name that does not resolve; it never leaves a name to a resolver
  // of the stack's own that outlives the time limit. A stack that cannot be
  // given addresses (WinHTTP, see kStackTakesAddresses) resolves the name
  // itself, and the request still ends at its time limit.
  std::vector<IpAddress> addresses;
  // A connection to one of `addresses` and the URL's port, opened ahead. A
  // stack that takes sockets (kStackTakesAddresses) takes it over when it
  // would connect to that address, unless the peer has spoken or gone away
  // already; the socket is then the stack's. Null for none.
  OpenedConnection* opened = nullptr;
  // "http://host:port" to go through that proxy (CONNECT for https); empty
  // for a direct connection. "http://user:password@host:port" (escaped as
  // in RFC 3986) answers the proxy's Basic challenge with those credentials.
  // The environment's proxy settings are never read by the transport.
  std::string proxy;
  // The addresses of the proxy's host, as `addresses` for the URL's host;
  // through a proxy, the URL's host is the proxy's to resolve.
  std::vector<IpAddress> proxyAddresses;
  // Extra fields, sent as given. A "Host" field here replaces the stack's own.
  std::vector<std::pair<std::string, std::string>> fields;
  // Sent as the User-Agent field; empty sends none. No Accept field is sent
  // unless `fields` has one, and never a cookie.
  std::string userAgent;
  // Offer "Accept-Encoding: gzip" and hand over decoded the body of an
  // answer sent with the content coding gzip or x-gzip (in any letter case).
  // A body damaged in its coding (see GzipDecoder) ends the exchange as
  // `failed` with the text "damaged gzip body". Read by http::makeTransport()'s
  // layer over the stack; the stack itself leaves it alone.
  bool gzip = false;
  // Offer HTTP/2 (through ALPN on https); HTTP/1.1 is always accepted.
  bool http2 = true;
  // Accept any certificate; otherwise the chain is checked against the
  // system's trusted roots and the name against the URL's host.
  bool skipVerify = false;
  // The connection attempt alone, and the whole exchange up to its last body
  // byte. Both are always set on the stack, never left to its defaults.
  std::chrono::milliseconds connectTimeout{30'000};
  std::chrono::milliseconds timeout{30'000};
};

// The first field of that name, compared without ASCII letter case (field
// names are ASCII tokens, RFC 9110 section 5.1); none when there is none.
const HeaderField* findField(const std::vector<HeaderField>& fields, std::string_view name);

// Takes the final answer as it arrives. Interim (1xx) answers are not shown.
class Receiver {
 public:
  virtual ~Receiver() = default;
  // The final answer's status code and header fields, once all have arrived.
  virtual void onHeader(int status, const std::vector<HeaderField>& fields) = 0;
  // The next piece of the body (decoded when gzip was offered). Returns false
  // to end the exchange here; it then ends as `stopped`.
  virtual bool onBody(std::string_view piece) = 0;
};

struct Outcome {
  enum class End {
    // The whole answer arrived.
    complete,
    // The receiver ended it.
    stopped,
    // A time limit of the request passed.
    timedOut,
    // Anything else: no connection, a name that does not resolve, TLS, a
    // broken connection, damaged gzip.
    failed,
  };
  End end = End::complete;
  // onHeader was called.
  bool headerDone = false;
  // For timedOut and failed: the stack's text for the kind of failure
  // ("Timeout was reached"), and its detail of this one when it has one
  // ("Operation timed out after 2001 milliseconds with 0 bytes received"),
  // both as the stack gave them. The detail can quote what a server sent:
  // escape it before it is shown (describe() does).
  std::string text;
  std::string detail;
  // The server's certificate was refused; the detail says why.
  bool certificateRefused = false;
};

// The text and the detail as one: the text alone without a detail, the
// detail alone when it already holds the text or tells why a certificate
// was refused ("SSL certificate problem: ..."), else "text: detail"; the
// detail's line ends at the end dropped and its control characters escaped.
std::string describe(const Outcome& outcome);

// Whether the system's stack connects to Request::addresses. WinHTTP takes
// only a name, so callers there resolve nothing for it: a lookup whose
// addresses go unused would only cost time, and one that outlives its time
// limit leaves a thread inside the system's resolver.
// Defined by each stack's file.
extern const bool kStackTakesAddresses;

// A proxy URL of Request::proxy taken apart, for a stack that is given the
// proxy's address and its credentials separately.
struct ProxyParts {
  // Lower case.
  std::string scheme;
  // "host:port": an IPv6 address in brackets, a name in its ASCII form, the
  // port 80 where the URL names none.
  std::string hostPort;
  // The URL has a user part that is not empty.
  bool hasCredentials = false;
  // Percent-decoded: the user part before its first ":" and the password
  // after it, empty where there is none.
  std::string user;
  std::string password;
};

// Fails with the URL parser's text on a proxy that is not a URL, and with the
// converter's on a host name that has no ASCII form.
Result<ProxyParts> splitProxy(std::string_view proxy);

// The host of a URL as a stack that takes no international names is given
// it: a name with bytes outside ASCII in its ASCII form (Idna.h), an IP
// address or an ASCII name as it is, without brackets. Fails with the
// converter's text.
Result<std::string> asciiHost(const url::Url& url);

class Transport {
 public:
  virtual ~Transport() = default;
  // One GET. A transport keeps its connections for the next request.
  // Several threads may perform at once, each with its own request and
  // receiver: requests to one server then share a connection where the
  // protocol allows it (HTTP/2 streams). A request that fails before its
  // answer on a connection that it shared, or that was opened ahead of it,
  // is sent once more on a connection of its own, within its time limit, as
  // it would have been had it been alone.
  virtual Outcome perform(const Request& request, Receiver& receiver) = 0;
};

// The system's stack alone (HttpTransport_posix.cpp, HttpTransport_win.cpp):
// it sends the fields given and hands the body over as it came, whatever its
// content coding. Fails with the stack's text when it cannot start.
Result<std::unique_ptr<Transport>> makeStackTransport();

}  // namespace quillfern::http
