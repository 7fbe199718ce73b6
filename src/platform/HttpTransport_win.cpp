// The transport over WinHTTP, in its asynchronous form: each call on a
// request is started, and the thread that performs the request waits for its
// end or for the request's deadline, whichever comes first. At the deadline
// the thread closes the request handle, which ends whatever WinHTTP still
// does for it, so that a request ends at its deadline whatever WinHTTP's own
// limits are (they bound each attempt: a name with several addresses gets
// the connection limit once for each). A synchronous request could not be
// ended so: "An application should never call WinHttpCloseHandle on a
// synchronous request" (WinHttpCloseHandle). WinHTTP resolves the URL's host
// itself: it cannot be given addresses, so Request::addresses is not used
// here. A proxy is given to WinHTTP when a session is opened: each proxy gets
// a session of its own, as WINHTTP_OPTION_PROXY on a request is not honoured
// by every WinHTTP (Wine's ignores it and connects directly), and the
// credentials of its URL answer its Basic challenge there alone; no other
// challenge is answered (setOptions()). WinHTTP is never asked to decode
// gzip: the body goes on as it came, and gzip is decoded over the stack.
// Several threads may perform at once: each request has a request handle of
// its own, closed by its thread alone, and the session and connection
// handles that they share are made and let go under the transport's lock,
// never while another request uses them.
//
// A lost packet of WinHTTP's own is the system's to repair: WinHTTP "only
// attempts once per Internet Protocol (IP) address" (Option Flags,
// WINHTTP_OPTION_CONNECT_RETRIES) and its connect time-out cancels the
// request, so its connections get no second attempt like the program's own
// (net::kConnectBackupWait), and a lost SYN waits for TCP's retransmission;
// a lost query of its lookup waits for the DNS Client service's next one,
// 1 s later ("DNS client resolution timeouts").
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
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
#include "platform/WinHttpRules.h"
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
// The most of a proxy's challenge that is read before the request is sent
// again: WinHTTP's own bound on what it drains to keep a connection
// (WINHTTP_OPTION_MAX_RESPONSE_DRAIN_SIZE, 1 MB by default). Past it the
// connection is left to be closed.
constexpr std::uint64_t kMaxDrainBytes = 1 << 20;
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

static_assert(winhttp::kBasic == WINHTTP_AUTH_SCHEME_BASIC && winhttp::kNtlm == WINHTTP_AUTH_SCHEME_NTLM &&
              winhttp::kPassport == WINHTTP_AUTH_SCHEME_PASSPORT && winhttp::kDigest == WINHTTP_AUTH_SCHEME_DIGEST &&
              winhttp::kNegotiate == WINHTTP_AUTH_SCHEME_NEGOTIATE &&
              winhttp::kServer == WINHTTP_AUTH_TARGET_SERVER && winhttp::kProxy == WINHTTP_AUTH_TARGET_PROXY);

// The end of an asynchronous call on a request: its code (0 when it
// succeeded), and the bytes of WinHttpQueryDataAvailable or WinHttpReadData.
struct Completion {
  DWORD error = 0;
  DWORD count = 0;
};

// What WinHTTP tells of one request through its status callback, and what
// the thread that performs the request waits on. WinHTTP's threads report to
// it until the request handle's last callback, which may come after the
// handle is closed; the callback holds it until then (see bind()).
class RequestState {
 public:
  explicit RequestState(bool secure) : secure_(secure), buffer_(kReadBytes) {}

  // Before an asynchronous call: its end is still to come.
  void expect() {
    const std::lock_guard<std::mutex> hold(lock_);
    pending_ = true;
    ended_ = {};
    phase_ = {};
  }

  // The end of the call, or none when the deadline passes first.
  std::optional<Completion> waitUntil(Clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!changed_.wait_until(hold, deadline, [this] { return !pending_; })) return std::nullopt;
    return ended_;
  }

  // A call that failed as it started: no callback tells its end.
  void endedAtOnce() {
    const std::lock_guard<std::mutex> hold(lock_);
    pending_ = false;
  }

  // Where the call was when the deadline passed; empty when WinHTTP told
  // nothing of it.
  std::string_view phase() {
    const std::lock_guard<std::mutex> hold(lock_);
    return phase_;
  }

  // Why the server's certificate was refused (WINHTTP_CALLBACK_STATUS_FLAG_*):
  // the failed call gives one code for every reason.
  std::uint32_t certificateFlags() {
    const std::lock_guard<std::mutex> hold(lock_);
    return certificateFlags_;
  }

  // WinHttpReadData's buffer: WinHTTP writes it until the read's end.
  char* buffer() { return buffer_.data(); }

  // From WinHTTP's callback, on its threads.
  void report(DWORD status, const void* information, DWORD length) {
    const std::lock_guard<std::mutex> hold(lock_);
    switch (status) {
      case WINHTTP_CALLBACK_STATUS_RESOLVING_NAME: phase_ = "while resolving the host name"; return;
      case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER: phase_ = "while connecting"; return;
      case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
        phase_ = secure_ ? "in the TLS handshake" : "while sending the request";
        return;
      case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST: phase_ = "while sending the request"; return;
      case WINHTTP_CALLBACK_STATUS_REQUEST_SENT: phase_ = "while waiting for the answer"; return;
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        if (const auto flags = dwordAt(information, length)) certificateFlags_ |= *flags;
        return;
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: end({}); return;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: end({.count = dwordAt(information, length).value_or(0)}); return;
      // The length is the count of bytes read into the buffer.
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: end({.count = length}); return;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
        const DWORD error = information != nullptr && length >= sizeof(WINHTTP_ASYNC_RESULT)
                                ? static_cast<const WINHTTP_ASYNC_RESULT*>(information)->dwError
                                : ERROR_WINHTTP_INTERNAL_ERROR;
        end({.error = error != 0 ? error : ERROR_WINHTTP_INTERNAL_ERROR});
        return;
      }
      default: return;
    }
  }

 private:
  // Some WinHTTPs give a DWORD without its length.
  static std::optional<DWORD> dwordAt(const void* information, DWORD length) {
    if (information == nullptr || (length != 0 && length < sizeof(DWORD))) return std::nullopt;
    return *static_cast<const DWORD*>(information);
  }

  void end(Completion completion) {
    pending_ = false;
    ended_ = completion;
    changed_.notify_all();
  }

  const bool secure_;
  std::mutex lock_;
  std::condition_variable changed_;
  // Under the lock.
  bool pending_ = false;
  Completion ended_;
  std::string_view phase_;
  std::uint32_t certificateFlags_ = 0;
  // Not under the lock: WinHTTP writes it between a read's start and its end,
  // the performing thread reads it after the end.
  std::vector<char> buffer_;
};

// What the callback holds: the request's state, until the handle is gone.
using Binding = std::shared_ptr<RequestState>;

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
  if (context == 0) return;
  auto* binding = reinterpret_cast<Binding*>(context);
  // "the last callback made from the handle" (WinHttpCloseHandle).
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete binding;
    return;
  }
  (*binding)->report(status, information, length);
}

constexpr DWORD kNotifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                                 WINHTTP_CALLBACK_FLAG_HANDLES | WINHTTP_CALLBACK_FLAG_RESOLVE_NAME |
                                 WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SEND_REQUEST;

// Has WinHTTP report the request's progress to `state`; the context value
// that it passes, or none when it declines. The callback keeps the state
// alive until the handle closes: "If an application associates a context
// data structure or object with the handle, it should maintain that binding
// until the callback function receives a WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING
// notification" (WinHttpCloseHandle).
std::optional<DWORD_PTR> bind(HINTERNET req, const std::shared_ptr<RequestState>& state) {
  auto binding = std::make_unique<Binding>(state);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(binding.get());
  if (::WinHttpSetOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) == FALSE ||
      ::WinHttpSetStatusCallback(req, onStatus, kNotifications, 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    // No callback is set, so none will use the context.
    return std::nullopt;
  }
  binding.release();
  return context;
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
// User-Agent of its own: the field is sent only when a request has one. Its
// requests are asynchronous, so that a request can be ended at its deadline.
// Fails with the code of the call that failed, read before any other call.
std::expected<Handle, DWORD> openSession(const std::wstring& proxy) {
  Handle session(proxy.empty() ? ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
                               : ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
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

// What the steps of a request share.
struct Exchange {
  const Request& request;
  const Target& target;
  // The credentials of the request's proxy, null for none.
  const ProxyCredentials* credentials = nullptr;
  HINTERNET connect = nullptr;
  Clock::time_point start;
  Clock::time_point deadline;
  // The request handle, what WinHTTP tells of it, and the context value of
  // its callbacks. A second one takes the first one's place to answer a
  // proxy's challenge. The handle is declared last, to be closed first.
  std::shared_ptr<RequestState> current;
  DWORD_PTR context = 0;
  Handle handle;

  HINTERNET req() const { return handle.get(); }
  RequestState& state() const { return *current; }
};

// Starts an asynchronous call on the request (`call` returns the function's
// BOOL) and waits for its end. Fails as timed out when the request's
// deadline passes first; the request handle is then closed as perform()
// returns, which ends the call.
template <class Call>
Step<Completion> await(const Exchange& exchange, Call call, std::string_view step) {
  exchange.state().expect();
  if (call() == FALSE) {
    const DWORD code = ::GetLastError();
    exchange.state().endedAtOnce();
    return Completion{.error = code != 0 ? code : ERROR_WINHTTP_INTERNAL_ERROR};
  }
  if (std::optional<Completion> ended = exchange.state().waitUntil(exchange.deadline)) return *ended;
  const std::string_view phase = exchange.state().phase();
  return std::unexpected(deadlinePassed(exchange.start, phase.empty() ? step : phase));
}

bool tunnelled(const Exchange& exchange) { return exchange.target.secure && !exchange.request.proxy.empty(); }

// How a request handle is to answer challenges.
enum class Answering {
  // No challenge: WinHTTP's authentication is off.
  nothing,
  // The proxy's Basic challenge, with the credentials of its URL.
  proxyBasic,
};

Step<void> setOptions(const Exchange& exchange, Answering answering) {
  const HINTERNET req = exchange.req();
  // Redirects are the callers' to follow, and cookies are never kept.
  // WinHTTP answers no challenge by itself: "Automatic authentication is
  // disabled" (WINHTTP_OPTION_DISABLE_FEATURE). So it never offers the user's
  // Windows logon, which no automatic-logon level keeps from everyone: the
  // highest "will not take effect, if you specify the server by "localhost"
  // or IP address" (WINHTTP_OPTION_AUTOLOGON_POLICY); it is set all the same.
  // WinHTTP builds a proxy's credentials into a request only through its own
  // authentication, so the request that answers a proxy's Basic challenge
  // has it on, with the Basic credentials given ahead ("Basic - always
  // possible" as pre-authentication) and keep-alive off, without which the
  // schemes that take the Windows logon cannot complete: "NTLM
  // authentication also fails if WinHttpSetOption is used with the
  // WINHTTP_DISABLE_KEEP_ALIVE flag", and so does Negotiate (Authentication
  // in WinHTTP).
  const DWORD off = answering == Answering::nothing ? WINHTTP_DISABLE_AUTHENTICATION : WINHTTP_DISABLE_KEEP_ALIVE;
  const DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | off;
  if (!setDword(req, WINHTTP_OPTION_DISABLE_FEATURE, disabled) ||
      !setDword(req, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER) ||
      !setDword(req, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH)) {
    return std::unexpected(lastFailure("while setting the request's options", exchange.start));
  }
  if (answering == Answering::proxyBasic &&
      ::WinHttpSetCredentials(req, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                              exchange.credentials->user.c_str(), exchange.credentials->password.c_str(),
                              nullptr) == FALSE) {
    return std::unexpected(lastFailure("while answering the proxy's challenge", exchange.start));
  }
  // Systems without HTTP/2 in WinHTTP refuse the option: HTTP/1.1 then.
  if (exchange.request.http2) setDword(req, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, WINHTTP_PROTOCOL_FLAG_HTTP2);
  // A refusal is ignored. (Wine's (8.0) takes the option and bounds nothing.)
  setDword(req, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, kStackHeaderBytes);
  // A proxy's refusal of the tunnel is to be read as such (checkStatus()).
  // A system that declines tells it otherwise or not at all.
  if (tunnelled(exchange)) setDword(req, WINHTTP_OPTION_RECEIVE_PROXY_CONNECT_RESPONSE, TRUE);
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
    if (::WinHttpAddRequestHeaders(exchange.req(), line.c_str(), static_cast<DWORD>(line.size()),
                                   WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE) == FALSE) {
      return std::unexpected(lastFailure("while adding the request's fields", exchange.start));
    }
  }
  return {};
}

// Opens the request handle, with its options and fields, in the place of the
// one that `exchange` has, which is closed first. The URL is in normal form
// already: WinHTTP is to send it as it is. No Accept field
// (WINHTTP_DEFAULT_ACCEPT_TYPES adds none).
Step<void> openRequest(Exchange& exchange, Answering answering) {
  exchange.handle.reset();
  const Target& target = exchange.target;
  auto state = std::make_shared<RequestState>(target.secure);
  Handle handle(::WinHttpOpenRequest(exchange.connect, L"GET", target.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                                         (target.secure ? WINHTTP_FLAG_SECURE : 0)));
  if (!handle) return std::unexpected(lastFailure("while opening the request", exchange.start));
  const std::optional<DWORD_PTR> context = bind(handle.get(), state);
  if (!context) return std::unexpected(lastFailure("while opening the request", exchange.start));
  exchange.current = std::move(state);
  exchange.context = *context;
  exchange.handle = std::move(handle);
  if (Step<void> set = setOptions(exchange, answering); !set) return set;
  return addFields(exchange);
}

// WinHTTP's limits for the next step, from what is left of the request's time
// (WinHttpRules.h); fails as timed out when nothing is left.
Step<void> setLimits(const Exchange& exchange, std::string_view step) {
  const std::optional<winhttp::StackLimits> limits =
      winhttp::stackLimits(exchange.deadline - Clock::now(), exchange.request.connectTimeout);
  if (!limits) return std::unexpected(deadlinePassed(exchange.start, step));
  if (::WinHttpSetTimeouts(exchange.req(), limits->resolve, limits->connect, limits->send, limits->receive) == FALSE ||
      !setDword(exchange.req(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(limits->receive))) {
    return std::unexpected(lastFailure("while setting the time limits", exchange.start));
  }
  return {};
}

// The outcome of a send or of its answer that failed with `code`: a refused
// certificate told by its reason, else the stack's code in `step`.
Outcome sendFailure(const Exchange& exchange, DWORD code, std::string_view step) {
  if (auto refused = certificateFailure(code, exchange.state().certificateFlags(), exchange.target.url.host)) {
    return *std::move(refused);
  }
  return stackFailure(code, step, exchange.start);
}

// How a send ended when WinHTTP asks for it to be sent again or for a client
// certificate; none for any other code.
std::optional<winhttp::SendResult> askedAgain(DWORD code) {
  if (code == ERROR_WINHTTP_RESEND_REQUEST) return winhttp::SendResult{.end = winhttp::SendResult::End::resendAsked};
  if (code == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED) {
    return winhttp::SendResult{.end = winhttp::SendResult::End::certificateAsked};
  }
  return std::nullopt;
}

// The answer's status, and for a 407 the schemes of its challenge. A
// challenge that WinHTTP cannot read offers nothing.
Step<winhttp::SendResult> answered(const Exchange& exchange) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (::WinHttpQueryHeaders(exchange.req(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) == FALSE) {
    return std::unexpected(lastFailure("while reading the answer's status", exchange.start));
  }
  winhttp::SendResult result{.status = static_cast<int>(std::min<DWORD>(status, 0x7fffffff))};
  if (status != HTTP_STATUS_PROXY_AUTH_REQ) return result;
  DWORD supported = 0;
  DWORD first = 0;
  DWORD target = 0;
  if (::WinHttpQueryAuthSchemes(exchange.req(), &supported, &first, &target) != FALSE) {
    result.schemes = supported;
    result.target = target;
  }
  return result;
}

// Sends the request once and waits for the answer's header.
Step<winhttp::SendResult> sendOnce(const Exchange& exchange) {
  if (Step<void> set = setLimits(exchange, "before sending the request"); !set) return std::unexpected(set.error());
  // The context is given again here: the send's context is what its
  // callbacks receive.
  const HINTERNET req = exchange.req();
  const Step<Completion> sent = await(
      exchange,
      [&] {
        return ::WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                                    exchange.context);
      },
      "while sending the request");
  if (!sent) return std::unexpected(sent.error());
  if (const DWORD code = sent->error; code != 0) {
    if (auto again = askedAgain(code)) return *again;
    return std::unexpected(sendFailure(exchange, code, sendStep(code)));
  }
  if (Step<void> set = setLimits(exchange, "while waiting for the answer"); !set) return std::unexpected(set.error());
  const Step<Completion> received =
      await(exchange, [&] { return ::WinHttpReceiveResponse(req, nullptr); }, "while waiting for the answer");
  if (!received) return std::unexpected(received.error());
  if (const DWORD code = received->error; code != 0) {
    if (auto again = askedAgain(code)) return *again;
    return std::unexpected(sendFailure(exchange, code, "while waiting for the answer"));
  }
  return answered(exchange);
}

// The next piece of the answer's body, in the request's buffer: its size, 0
// at the body's end.
Step<DWORD> readPiece(const Exchange& exchange, std::string_view step) {
  const HINTERNET req = exchange.req();
  const std::optional<winhttp::StackLimits> limits =
      winhttp::stackLimits(exchange.deadline - Clock::now(), exchange.request.connectTimeout);
  if (!limits) return std::unexpected(deadlinePassed(exchange.start, step));
  if (!setDword(req, WINHTTP_OPTION_RECEIVE_TIMEOUT, static_cast<DWORD>(limits->receive))) {
    return std::unexpected(lastFailure(step, exchange.start));
  }
  // Asynchronous calls give their counts through the callback alone: "When
  // WinHTTP is used in asynchronous mode, always set this parameter to NULL
  // and retrieve data in the callback function" (WinHttpQueryDataAvailable).
  const Step<Completion> available =
      await(exchange, [&] { return ::WinHttpQueryDataAvailable(req, nullptr); }, step);
  if (!available) return std::unexpected(available.error());
  if (available->error != 0) return std::unexpected(stackFailure(available->error, step, exchange.start));
  // Nothing available is no end of the body: "Use the return value of
  // WinHttpReadData to determine when a response has been completely read".
  const DWORD wanted = available->count == 0 ? kReadBytes : std::min(available->count, kReadBytes);
  const Step<Completion> read =
      await(exchange, [&] { return ::WinHttpReadData(req, exchange.state().buffer(), wanted, nullptr); }, step);
  if (!read) return std::unexpected(read.error());
  if (read->error != 0) return std::unexpected(stackFailure(read->error, step, exchange.start));
  return std::min(read->count, wanted);
}

// Reads the body of a proxy's challenge, so that its connection can carry
// the request again. A body that fails or is too long is left: the next send
// then opens a new connection. Only the deadline ends the request here.
Step<void> drain(const Exchange& exchange) {
  std::uint64_t drained = 0;
  while (drained < kMaxDrainBytes) {
    const Step<DWORD> piece = readPiece(exchange, "while reading the proxy's answer");
    if (!piece) {
      if (piece.error().end == Outcome::End::timedOut) return std::unexpected(piece.error());
      return {};
    }
    if (*piece == 0) return {};
    drained += *piece;
  }
  return {};
}

// "If the server requests the certificate but doesn't require it, the
// application can specify this option to indicate that it doesn't have a
// certificate" (WINHTTP_OPTION_CLIENT_CERT_CONTEXT).
Step<void> declineCertificate(const Exchange& exchange) {
  if (::WinHttpSetOption(exchange.req(), WINHTTP_OPTION_CLIENT_CERT_CONTEXT, WINHTTP_NO_CLIENT_CERT_CONTEXT, 0) ==
      FALSE) {
    return std::unexpected(lastFailure("while declining the client certificate", exchange.start));
  }
  return {};
}

// The final answer's status: the request is sent until an answer comes that
// is not to be answered (winhttp::nextStep()). "ERROR_WINHTTP_RESEND_REQUEST:
// The WinHTTP function failed. The desired function can be retried on the
// same request handle" (Error Messages). A proxy's Basic challenge is
// answered by a request handle of its own (setOptions()), after the
// challenge's body is read.
Step<DWORD> sendRequest(Exchange& exchange) {
  winhttp::SendHistory history;
  for (;;) {
    const Step<winhttp::SendResult> sent = sendOnce(exchange);
    if (!sent) return std::unexpected(sent.error());
    Step<void> ready;
    switch (winhttp::nextStep(history, *sent, exchange.credentials != nullptr)) {
      case winhttp::NextStep::finish: return static_cast<DWORD>(sent->status);
      case winhttp::NextStep::sendAgain: break;
      case winhttp::NextStep::answerWithBasic:
        ready = drain(exchange);
        if (ready) ready = openRequest(exchange, Answering::proxyBasic);
        if (ready && history.declinedCertificate) ready = declineCertificate(exchange);
        break;
      case winhttp::NextStep::sendWithoutCertificate: ready = declineCertificate(exchange); break;
      case winhttp::NextStep::giveUp:
        return std::unexpected(stackFailure(sent->end == winhttp::SendResult::End::resendAsked
                                                ? ERROR_WINHTTP_RESEND_REQUEST
                                                : ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED,
                                            "while sending the request", exchange.start));
    }
    if (!ready) return std::unexpected(ready.error());
  }
}

// Whether the answer is the proxy's to CONNECT rather than the server's
// through the tunnel; none where WinHTTP does not tell.
std::optional<bool> isProxyConnectResponse(HINTERNET req) {
  BOOL value = FALSE;
  DWORD size = sizeof value;
  if (::WinHttpQueryOption(req, WINHTTP_OPTION_IS_PROXY_CONNECT_RESPONSE, &value, &size) == FALSE) {
    return std::nullopt;
  }
  return value != FALSE;
}

Step<void> checkStatus(const Exchange& exchange, DWORD status) {
  // An https request gets no tunnel from a proxy that refuses it, and the
  // refusal is the proxy's, not the server's: never a redirect of the
  // server's, and told as the build over libcurl tells it.
  const bool tunnel = tunnelled(exchange);
  const std::optional<int> refused = winhttp::refusedTunnel(
      tunnel, tunnel ? isProxyConnectResponse(exchange.req()) : std::nullopt, static_cast<int>(status));
  if (refused) {
    return std::unexpected(failed(errorText(ERROR_WINHTTP_CANNOT_CONNECT), winhttp::tunnelRefusalText(*refused)));
  }
  // A status line that WinHTTP reads as no number (Wine's takes
  // "HTTP/1.1 abc" as status 0).
  if (status < 100 || status > 999) {
    return std::unexpected(
        stackFailure(ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "while reading the answer's status", exchange.start));
  }
  return {};
}

// The body after the header: handed to the receiver as it arrives.
BodyOutcome readBody(const Exchange& exchange, Receiver& receiver) {
  BodyOutcome outcome;
  for (;;) {
    const Step<DWORD> piece = readPiece(exchange, "while reading the body");
    if (!piece) return piece.error();
    if (*piece == 0) return outcome;
    outcome.received += *piece;
    if (!receiver.onBody(std::string_view(exchange.state().buffer(), *piece))) {
      outcome.end = Outcome::End::stopped;
      return outcome;
    }
  }
}

Step<std::vector<HeaderField>> readHeader(const Exchange& exchange) {
  const HINTERNET req = exchange.req();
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

  // The request handle is closed by this thread alone, as `exchange` goes: at
  // the end, at the deadline as well.
  Exchange exchange{.request = request,
                    .target = *target,
                    .credentials = credentials,
                    .connect = connect,
                    .start = start,
                    .deadline = deadline,
                    .current = nullptr,
                    .context = 0,
                    .handle = nullptr};
  if (Step<void> opened = openRequest(exchange, Answering::nothing); !opened) return opened.error();
  const Step<DWORD> status = sendRequest(exchange);
  if (!status) return status.error();
  if (Step<void> checked = checkStatus(exchange, *status); !checked) return checked.error();
  const Step<std::vector<HeaderField>> fields = readHeader(exchange);
  if (!fields) return fields.error();

  receiver.onHeader(static_cast<int>(*status), *fields);
  BodyOutcome body = readBody(exchange, receiver);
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
