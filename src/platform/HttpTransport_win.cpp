// The transport over WinHTTP, in its synchronous form. WinHTTP resolves the
// URL's host itself: it cannot be given addresses, so Request::addresses is
// not used here. A proxy is given to WinHTTP when a session is opened: each
// proxy gets a session of its own, as WINHTTP_OPTION_PROXY on a request is
// not honoured by every WinHTTP (Wine's ignores it and connects directly),
// and the credentials of its URL answer its Basic challenge there alone.
// Every time limit is set on the stack from the time left of the request,
// and the clock is read again between the reads of the body, so that no
// call waits past the request's end. WinHTTP is never asked to decode gzip:
// the body goes on as it came, and gzip is decoded over the stack. Several
// threads may perform at once: each request has a request handle of its
// own, and the session and connection handles that they share are made and
// let go under the transport's lock, never while another request uses them.
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Text.h"
#include "base/Url.h"
#include "platform/HttpTransport.h"
#include "platform/WinApi.h"
#include "platform/WindowsText.h"

// Older MinGW-w64 headers lack the newer options; Windows refuses what it
// does not know, and such a refusal is handled where the option is set.
#ifndef WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL
#define WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL 133
#endif
#ifndef WINHTTP_PROTOCOL_FLAG_HTTP2
#define WINHTTP_PROTOCOL_FLAG_HTTP2 0x1
#endif
#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif

namespace quillfern::http {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The most of the raw header that is read: WinHTTP keeps what it has
// received in memory already (64 KiB by default), this bounds our copy.
constexpr DWORD kMaxHeaderBytes = 1 << 20;
// The bound asked of WinHTTP on an answer's header: its own default, asked
// for explicitly as the time limits are.
constexpr DWORD kStackHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxFields = 1000;
// Bytes asked of WinHttpReadData at a time.
constexpr DWORD kReadBytes = 64 * 1024;
// Connection handles and proxies' sessions kept for reuse; beyond these
// they are all let go when no other request is under way.
constexpr std::size_t kMaxConnections = 32;
constexpr std::size_t kMaxProxies = 8;

struct HandleCloser {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Our words for WinHTTP's common codes, else the system's (WinApi.h).
using win::errorText;

Outcome failed(std::string text, std::string detail = {}) {
  Outcome outcome;
  outcome.end = Outcome::End::failed;
  outcome.text = std::move(text);
  outcome.detail = std::move(detail);
  return outcome;
}

// Whether a code tells that a time limit passed. Wine's WinHTTP gives the
// socket's code when a read's limit passes.
bool isTimeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT || code == ERROR_TIMEOUT; }

// Tells the outcome of a failed WinHTTP call made while doing `step`
// ("while connecting"); the detail holds the text, so it is shown alone.
Outcome stackFailure(DWORD code, std::string_view step, Clock::time_point start) {
  if (isTimeout(code)) code = ERROR_WINHTTP_TIMEOUT;
  Outcome outcome = failed(errorText(code));
  if (code == ERROR_WINHTTP_TIMEOUT) {
    outcome.end = Outcome::End::timedOut;
    const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
    outcome.detail = format("%s after %d ms %s", {outcome.text, static_cast<std::int64_t>(elapsed), step});
    return outcome;
  }
  outcome.detail = format("%s %s", {outcome.text, step});
  return outcome;
}

Outcome lastFailure(std::string_view step, Clock::time_point start) {
  return stackFailure(::GetLastError(), step, start);
}

// Whether a code of WinHttpSendRequest tells that the TLS handshake failed.
bool inHandshake(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return true;
    default: return false;
  }
}

// The step that a failure of WinHttpSendRequest belongs to: it resolves,
// connects, makes the TLS handshake and sends.
std::string_view sendStep(DWORD code) {
  if (inHandshake(code)) return "in the TLS handshake";
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "while resolving the host name";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "while connecting";
    default: return "while sending the request";
  }
}

static_assert(win::kRevocationUnknown == WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED &&
              win::kInvalidCertificate == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT &&
              win::kRevoked == WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED &&
              win::kUnknownIssuer == WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA &&
              win::kWrongName == WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID &&
              win::kBadDate == WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID &&
              win::kWrongUsage == WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE &&
              win::kChannelError == WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR);

// What WinHTTP tells of one request through its status callback. The
// request's context value points to its own, so that requests share nothing.
struct RequestStatus {
  // Why the server's certificate was refused (WINHTTP_CALLBACK_STATUS_FLAG_*):
  // a synchronous WinHttpSendRequest gives one code for every reason.
  std::uint32_t certificateFlags = 0;
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
  if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || information == nullptr) return;
  if (length != 0 && length < sizeof(DWORD)) return;
  reinterpret_cast<RequestStatus*>(context)->certificateFlags |= *static_cast<const DWORD*>(information);
}

// Has WinHTTP tell `status` why it refuses the certificate of `req`'s server.
// A system that declines leaves the failure to be told by its code alone.
void watchCertificate(HINTERNET req, RequestStatus& status) {
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&status);
  if (::WinHttpSetOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) == FALSE) return;
  ::WinHttpSetStatusCallback(req, onStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
}

// A failed handshake told by the certificate's reason, in the words of the
// build over OpenSSL; none when the failure gives no reason about the
// certificate.
std::optional<Outcome> certificateFailure(DWORD code, std::uint32_t flags, std::string_view host) {
  if (!inHandshake(code)) return std::nullopt;
  std::string problem = win::certificateProblem(flags | win::certificateFlagOf(code), host);
  if (problem.empty()) return std::nullopt;
  Outcome outcome = failed(errorText(code), std::move(problem));
  outcome.certificateRefused = true;
  return outcome;
}

bool setDword(HINTERNET handle, DWORD option, DWORD value) {
  return ::WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The fields of the raw header (CRLF lines, the status line first). Lines
// without a colon are skipped.
std::vector<HeaderField> parseFields(std::string_view raw) {
  std::vector<HeaderField> fields;
  bool statusLine = true;
  while (!raw.empty() && fields.size() < kMaxFields) {
    const std::size_t end = raw.find('\n');
    std::string_view line = raw.substr(0, end);
    raw.remove_prefix(end == std::string_view::npos ? raw.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (std::exchange(statusLine, false)) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    fields.push_back({std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1)))});
  }
  return fields;
}

// A WinHTTP session, direct or through one proxy ("host:port"), with no
// User-Agent of its own: the field is sent only when a request has one.
// Fails with the code of the call that failed, read before any other call.
std::expected<Handle, DWORD> openSession(const std::wstring& proxy) {
  Handle session(proxy.empty() ? ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                               WINHTTP_NO_PROXY_BYPASS, 0)
                               : ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return std::unexpected(::GetLastError());
  // TLS 1.2 or later; systems that know no TLS 1.3 refuse the pair.
  if (!setDword(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3) &&
      !setDword(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) {
    return std::unexpected(::GetLastError());
  }
  return session;
}

// What answers a proxy's Basic challenge (RFC 7617).
struct ProxyCredentials {
  std::wstring user;
  std::wstring password;
};

// A session and its connection handles, one for each host and port, kept
// for the requests that follow. A proxy's credentials stay with its own
// session, never offered through another.
class Route {
 public:
  explicit Route(Handle session, std::optional<ProxyCredentials> credentials = std::nullopt)
      : session_(std::move(session)), credentials_(std::move(credentials)) {}

  const ProxyCredentials* credentials() const { return credentials_ ? &*credentials_ : nullptr; }

  // The connection handle for a host and port, made at its first use; the
  // others are let go first when there are too many and `alone` says that
  // no other request uses them.
  HINTERNET connection(const std::wstring& host, INTERNET_PORT port, bool alone) {
    const auto key = std::make_pair(host, port);
    if (const auto it = connections_.find(key); it != connections_.end()) return it->second.get();
    Handle handle(::WinHttpConnect(session_.get(), host.c_str(), port, 0));
    if (!handle) return nullptr;
    if (alone && connections_.size() >= kMaxConnections) connections_.clear();
    return connections_.emplace(key, std::move(handle)).first->second.get();
  }

 private:
  // Declared first: the connections are closed before their session.
  Handle session_;
  std::optional<ProxyCredentials> credentials_;
  std::map<std::pair<std::wstring, INTERNET_PORT>, Handle> connections_;
};

class WinHttpTransport final : public Transport {
 public:
  explicit WinHttpTransport(Handle session) : direct_(std::move(session)) {}

  Outcome perform(const Request& request, Receiver& receiver) override;

 private:
  // The route through the proxy of `url` (Request::proxy), or the direct
  // one for none. Fails with the code of the call that failed.
  std::expected<Route*, DWORD> route(const std::string& url, const ProxyParts& proxy,
                                     std::optional<ProxyCredentials> credentials);

  std::mutex lock_;
  // Under the lock: the requests under way, and the routes.
  std::size_t performing_ = 0;
  Route direct_;
  // By the proxy's whole URL, credentials included.
  std::map<std::string, Route> proxied_;
};

std::expected<Route*, DWORD> WinHttpTransport::route(const std::string& url, const ProxyParts& proxy,
                                                     std::optional<ProxyCredentials> credentials) {
  if (url.empty()) return &direct_;
  if (const auto it = proxied_.find(url); it != proxied_.end()) return &it->second;
  std::wstring hostPort;
  win::widen(proxy.hostPort, hostPort);
  auto session = openSession(hostPort);
  if (!session) return std::unexpected(session.error());
  if (performing_ == 0 && proxied_.size() >= kMaxProxies) proxied_.clear();
  return &proxied_.emplace(url, Route(std::move(*session), std::move(credentials))).first->second;
}

// The host as WinHTTP takes it: a name in its ASCII form, as WinHTTP takes
// no international name (and writes the Host field from this one); an IPv6
// address in brackets.
Result<std::wstring> serverName(const url::Url& url) {
  Result<std::string> text = asciiHost(url);
  if (!text) return std::unexpected(text.error());
  if (url.hostKind == url::HostKind::ipv6) *text = "[" + url.host + (url.zone.empty() ? "" : "%" + url.zone) + "]";
  std::wstring wide;
  win::widen(*text, wide);
  return wide;
}

// The proxy's credentials as WinHTTP takes them; none when its URL has none.
Result<std::optional<ProxyCredentials>> credentialsOf(const ProxyParts& proxy) {
  if (!proxy.hasCredentials) return std::nullopt;
  ProxyCredentials credentials;
  if (!win::widen(proxy.user, credentials.user) || !win::widen(proxy.password, credentials.password)) {
    return fail("the credentials are not UTF-8");
  }
  return credentials;
}

// The time left until the deadline in whole milliseconds, at least 1 (0
// means no limit to WinHTTP); none when it has passed.
std::optional<DWORD> timeLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return std::nullopt;
  return static_cast<DWORD>(std::min<long long>(left, 0x7fffffff));
}

Outcome deadlinePassed(Clock::time_point start, std::string_view step) {
  return stackFailure(ERROR_WINHTTP_TIMEOUT, step, start);
}

// A field's line for WinHttpAddRequestHeaders; none when it would break
// the request's framing.
std::optional<std::wstring> fieldLine(std::string_view name, std::string_view value) {
  const auto unsafe = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  if (name.empty() || std::ranges::any_of(name, unsafe) || std::ranges::any_of(value, unsafe)) return std::nullopt;
  if (name.find(':') != std::string_view::npos) return std::nullopt;
  std::string line;
  line.append(name).append(": ").append(value);
  std::wstring wide;
  if (!win::widen(line, wide)) return std::nullopt;
  return wide;
}

// The outcome of the body, with the count of bytes as they came.
struct BodyOutcome : Outcome {
  std::uint64_t received = 0;
  BodyOutcome() = default;
  BodyOutcome(Outcome other) : Outcome(std::move(other)) {}
};

// The body after the header: handed to the receiver as it arrives, each read
// given what is left of the request's time.
BodyOutcome readBody(HINTERNET req, Receiver& receiver, Clock::time_point deadline, Clock::time_point start) {
  BodyOutcome outcome;
  std::vector<char> buffer(kReadBytes);
  for (;;) {
    const auto left = timeLeft(deadline);
    if (!left) return deadlinePassed(start, "while reading the body");
    if (!setDword(req, WINHTTP_OPTION_RECEIVE_TIMEOUT, *left)) return lastFailure("while reading the body", start);
    DWORD available = 0;
    if (::WinHttpQueryDataAvailable(req, &available) == FALSE) return lastFailure("while reading the body", start);
    if (available == 0) break;
    DWORD read = 0;
    if (::WinHttpReadData(req, buffer.data(), std::min(available, kReadBytes), &read) == FALSE) {
      return lastFailure("while reading the body", start);
    }
    if (read == 0) break;
    outcome.received += read;
    if (!receiver.onBody(std::string_view(buffer.data(), read))) {
      outcome.end = Outcome::End::stopped;
      return outcome;
    }
  }
  return outcome;
}

// WinHTTP does not tell every body that the connection cut short (Wine's
// ends it as if complete): the count is checked against Content-Length.
Outcome checkLength(int status, const std::vector<HeaderField>& fields, const BodyOutcome& body) {
  Outcome outcome = body;
  const bool noBody = status == 204 || status == 304;
  const HeaderField* length = findField(fields, "Content-Length");
  if (noBody || length == nullptr || findField(fields, "Transfer-Encoding") != nullptr) return outcome;
  std::uint64_t expected = 0;
  const char* end = length->value.data() + length->value.size();
  const auto [at, error] = std::from_chars(length->value.data(), end, expected);
  if (error != std::errc() || at != end || body.received >= expected) return outcome;
  outcome = failed(errorText(ERROR_WINHTTP_CONNECTION_ERROR),
                   format("the body ends after %d of %d bytes",
                          {static_cast<std::int64_t>(body.received), static_cast<std::int64_t>(expected)}));
  outcome.headerDone = true;
  return outcome;
}

// A step of perform(): its value, or the outcome that ends the request.
template <class T>
using Step = std::expected<T, Outcome>;

// What a request asks of WinHTTP, checked before the first call.
struct Target {
  url::Url url;
  bool secure = false;
  INTERNET_PORT port = 0;
  std::wstring server;  // serverName()
  std::wstring path;    // the path and the query, as sent
  ProxyParts proxy;     // empty for a direct request
  std::optional<ProxyCredentials> proxyCredentials;
  std::vector<std::wstring> lines;  // the fields' lines, User-Agent last
};

// The request's proxy (its URL not empty). The texts never quote the
// proxy's URL, which may hold a password.
Step<void> checkProxy(const std::string& proxyUrl, Target& target) {
  Result<ProxyParts> parts = splitProxy(proxyUrl);
  if (!parts) return std::unexpected(failed("invalid proxy URL", parts.error().text));
  // WinHTTP speaks to proxies in plain HTTP only.
  if (parts->scheme != "http") return std::unexpected(failed("unsupported proxy scheme", parts->scheme));
  Result<std::optional<ProxyCredentials>> credentials = credentialsOf(*parts);
  if (!credentials) return std::unexpected(failed("invalid proxy URL", credentials.error().text));
  target.proxy = std::move(*parts);
  target.proxyCredentials = std::move(*credentials);
  return {};
}

// The lines of the request's fields, User-Agent last.
Step<std::vector<std::wstring>> fieldLines(const Request& request) {
  std::vector<std::wstring> lines;
  const auto addLine = [&](std::string_view name, std::string_view value) {
    auto line = fieldLine(name, value);
    if (line) lines.push_back(std::move(*line));
    return line.has_value();
  };
  for (const auto& [name, value] : request.fields) {
    if (!addLine(name, value)) return std::unexpected(failed("invalid request field", name));
  }
  if (!request.userAgent.empty() && !addLine("User-Agent", request.userAgent)) {
    return std::unexpected(failed("invalid request field", "User-Agent"));
  }
  return lines;
}

// What WinHTTP is to be given for the request; fails, before any call, on
// what it cannot send.
Step<Target> checkRequest(const Request& request) {
  Target target;
  auto parsed = url::parse(request.url);
  if (!parsed) return std::unexpected(failed("invalid URL", parsed.error().text));
  target.url = std::move(*parsed);
  const url::Url& url = target.url;
  target.secure = url.scheme == "https";
  if (!target.secure && url.scheme != "http") return std::unexpected(failed("unsupported URL scheme", url.scheme));
  if (!request.proxy.empty()) {
    if (Step<void> proxy = checkProxy(request.proxy, target); !proxy) return std::unexpected(proxy.error());
  }
  Result<std::wstring> server = serverName(url);
  if (!server) {
    return std::unexpected(
        failed(errorText(ERROR_WINHTTP_INVALID_URL), "the host has no ASCII form: " + server.error().text));
  }
  target.server = std::move(*server);
  Step<std::vector<std::wstring>> lines = fieldLines(request);
  if (!lines) return std::unexpected(lines.error());
  target.lines = std::move(*lines);
  target.port = url.port.value_or(target.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  win::widen(url.path + (url.query ? "?" + *url.query : ""), target.path);
  return target;
}

// What the steps on an open request share.
struct Exchange {
  HINTERNET req = nullptr;
  const Request& request;
  const Target& target;
  // The credentials of the request's proxy, null for none.
  const ProxyCredentials* credentials = nullptr;
  Clock::time_point start;
  Clock::time_point deadline;
};

// The URL is in normal form already: WinHTTP is to send it as it is. No
// Accept field (WINHTTP_DEFAULT_ACCEPT_TYPES adds none). `reported` is to
// outlive the handle, whose callback writes to it.
Step<Handle> openRequest(HINTERNET connect, const Target& target, RequestStatus& reported, Clock::time_point start) {
  Handle handle(::WinHttpOpenRequest(connect, L"GET", target.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                                         (target.secure ? WINHTTP_FLAG_SECURE : 0)));
  if (!handle) return std::unexpected(lastFailure("while opening the request", start));
  watchCertificate(handle.get(), reported);
  return handle;
}

Step<void> setOptions(const Exchange& exchange) {
  const HINTERNET req = exchange.req;
  // Redirects are the callers' to follow, cookies are never kept, and no
  // credentials of the user are offered to anyone: WinHTTP answers no
  // challenge by itself, since the levels of automatic logon do not hold for
  // servers named by address. Through a proxy whose URL has credentials the
  // answering stays on, or the credentials given for the proxy would not be
  // sent (Wine's WinHTTP sends them only as that answer); the highest logon
  // level still keeps the user's own credentials from everyone.
  const DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS |
                         (exchange.credentials == nullptr ? WINHTTP_DISABLE_AUTHENTICATION : 0);
  if (!setDword(req, WINHTTP_OPTION_DISABLE_FEATURE, disabled) ||
      !setDword(req, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER) ||
      !setDword(req, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH)) {
    return std::unexpected(lastFailure("while setting the request's options", exchange.start));
  }
  // Systems without HTTP/2 in WinHTTP refuse the option: HTTP/1.1 then.
  if (exchange.request.http2) setDword(req, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, WINHTTP_PROTOCOL_FLAG_HTTP2);
  // A refusal is ignored. (Wine's (8.0) takes the option and bounds nothing.)
  setDword(req, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, kStackHeaderBytes);
  if (exchange.target.secure && exchange.request.skipVerify &&
      !setDword(req, WINHTTP_OPTION_SECURITY_FLAGS,
                SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                    SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE)) {
    return std::unexpected(lastFailure("while setting the request's options", exchange.start));
  }
  return {};
}

Step<void> addFields(const Exchange& exchange) {
  for (const std::wstring& line : exchange.target.lines) {
    if (::WinHttpAddRequestHeaders(exchange.req, line.c_str(), static_cast<DWORD>(line.size()),
                                   WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE) == FALSE) {
      return std::unexpected(lastFailure("while adding the request's fields", exchange.start));
    }
  }
  return {};
}

// Each limit is what is left of the request's time; the connection
// attempt has its own limit besides.
bool setLimits(const Exchange& exchange, DWORD left) {
  const int all = static_cast<int>(left);
  const int connectLimit = static_cast<int>(std::clamp<long long>(exchange.request.connectTimeout.count(), 1, left));
  return ::WinHttpSetTimeouts(exchange.req, connectLimit, connectLimit, all, all) != FALSE &&
         setDword(exchange.req, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, left);
}

// The proxy's Basic credentials, given before the first send for a stack
// that offers them unasked. One that takes them only after a challenge may
// refuse them here, and is given them again with the challenge's answer.
bool offerCredentials(const Exchange& exchange) {
  return ::WinHttpSetCredentials(exchange.req, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                                 exchange.credentials->user.c_str(), exchange.credentials->password.c_str(),
                                 nullptr) != FALSE;
}

// Sends the request once and waits for the answer: its status.
Step<DWORD> sendOnce(const Exchange& exchange, RequestStatus& reported) {
  auto left = timeLeft(exchange.deadline);
  if (!left) return std::unexpected(deadlinePassed(exchange.start, "before sending the request"));
  if (!setLimits(exchange, *left)) return std::unexpected(lastFailure("while setting the time limits", exchange.start));

  // The context is given again here: the send's context is what its
  // callbacks receive.
  if (::WinHttpSendRequest(exchange.req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                           reinterpret_cast<DWORD_PTR>(&reported)) == FALSE) {
    const DWORD code = ::GetLastError();
    if (auto refused = certificateFailure(code, reported.certificateFlags, exchange.target.url.host)) {
      return std::unexpected(*std::move(refused));
    }
    return std::unexpected(stackFailure(code, sendStep(code), exchange.start));
  }
  left = timeLeft(exchange.deadline);
  if (!left) return std::unexpected(deadlinePassed(exchange.start, "while waiting for the answer"));
  if (!setLimits(exchange, *left)) return std::unexpected(lastFailure("while setting the time limits", exchange.start));
  if (::WinHttpReceiveResponse(exchange.req, nullptr) == FALSE) {
    return std::unexpected(lastFailure("while waiting for the answer", exchange.start));
  }

  DWORD status = 0;
  DWORD size = sizeof status;
  if (::WinHttpQueryHeaders(exchange.req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) == FALSE) {
    return std::unexpected(lastFailure("while reading the answer's status", exchange.start));
  }
  return status;
}

// The final answer's status. The proxy's challenge is answered once:
// credentials that it refuses again are wrong, and its answer is the final
// one.
Step<DWORD> sendRequest(const Exchange& exchange, RequestStatus& reported) {
  if (exchange.credentials != nullptr) offerCredentials(exchange);
  for (bool answered = false;; answered = true) {
    Step<DWORD> status = sendOnce(exchange, reported);
    if (!status || *status != HTTP_STATUS_PROXY_AUTH_REQ || exchange.credentials == nullptr || answered) {
      return status;
    }
    if (!offerCredentials(exchange)) {
      return std::unexpected(lastFailure("while answering the proxy's challenge", exchange.start));
    }
  }
}

Step<void> checkStatus(const Exchange& exchange, DWORD status) {
  // An https request gets no tunnel from a proxy that refuses it, and the
  // refusal is the proxy's, not the server's: told as the build over libcurl
  // tells it.
  if (exchange.target.secure && !exchange.request.proxy.empty() && status == HTTP_STATUS_PROXY_AUTH_REQ) {
    return std::unexpected(failed(errorText(ERROR_WINHTTP_CANNOT_CONNECT), "CONNECT tunnel failed, response 407"));
  }
  // A status line that WinHTTP reads as no number (Wine's takes
  // "HTTP/1.1 abc" as status 0).
  if (status < 100 || status > 999) {
    return std::unexpected(
        stackFailure(ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "while reading the answer's status", exchange.start));
  }
  return {};
}

Step<std::vector<HeaderField>> readHeader(const Exchange& exchange) {
  const HINTERNET req = exchange.req;
  DWORD size = 0;
  ::WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return std::unexpected(lastFailure("while reading the answer's header", exchange.start));
  }
  if (size > kMaxHeaderBytes) {
    return std::unexpected(failed("answer header too large", format("%d bytes", {static_cast<std::int64_t>(size)})));
  }
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
  if (::WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                            WINHTTP_NO_HEADER_INDEX) == FALSE) {
    return std::unexpected(lastFailure("while reading the answer's header", exchange.start));
  }
  raw.resize(std::min<std::size_t>(raw.size(), size / sizeof(wchar_t)));
  return parseFields(win::narrow(raw));
}

Outcome WinHttpTransport::perform(const Request& request, Receiver& receiver) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + request.timeout;

  Step<Target> target = checkRequest(request);
  if (!target) return target.error();
  HINTERNET connect = nullptr;
  const ProxyCredentials* credentials = nullptr;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto through = route(request.proxy, target->proxy, std::move(target->proxyCredentials));
    if (!through) return stackFailure(through.error(), "while opening the proxy's session", start);
    connect = (*through)->connection(target->server, target->port, performing_ == 0);
    if (connect == nullptr) return lastFailure("while opening the connection", start);
    credentials = (*through)->credentials();
    ++performing_;
  }
  // The handles stay while this request uses them.
  struct Performing {
    WinHttpTransport& transport;
    ~Performing() {
      const std::lock_guard<std::mutex> hold(transport.lock_);
      --transport.performing_;
    }
  } performing{*this};

  RequestStatus reported;
  Step<Handle> handle = openRequest(connect, *target, reported, start);
  if (!handle) return handle.error();
  const Exchange exchange{handle->get(), request, *target, credentials, start, deadline};
  if (Step<void> set = setOptions(exchange); !set) return set.error();
  if (Step<void> added = addFields(exchange); !added) return added.error();
  const Step<DWORD> status = sendRequest(exchange, reported);
  if (!status) return status.error();
  if (Step<void> checked = checkStatus(exchange, *status); !checked) return checked.error();
  const Step<std::vector<HeaderField>> fields = readHeader(exchange);
  if (!fields) return fields.error();

  receiver.onHeader(static_cast<int>(*status), *fields);
  BodyOutcome body = readBody(exchange.req, receiver, deadline, start);
  body.headerDone = true;
  if (body.end != Outcome::End::complete) return body;
  return checkLength(static_cast<int>(*status), *fields, body);
}

}  // namespace

// WinHTTP takes a host name only and resolves it itself.
const bool kStackTakesAddresses = false;

Result<std::unique_ptr<Transport>> makeStackTransport() {
  auto session = openSession({});
  if (!session) return fail(errorText(session.error()));
  return std::make_unique<WinHttpTransport>(std::move(*session));
}

}  // namespace quillfern::http
