// The transport over WinHTTP, in its synchronous form. WinHTTP resolves the
// URL's host itself: it cannot be given addresses, so Request::addresses is
// not used here. A proxy is given to WinHTTP when a session is opened: each
// proxy gets a session of its own, as WINHTTP_OPTION_PROXY on a request is
// not honoured by every WinHTTP (Wine's ignores it and connects directly).
// Every time limit is set on the stack from the time left of the request,
// and the clock is read again between the reads of the body, so that no
// call waits past the request's end. WinHTTP is never asked to decode gzip:
// the body goes on as it came, and gzip is decoded over the stack.
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/HttpTransport.h"
#include "platform/Text.h"
#include "platform/Url.h"
#include "platform/WinApi.h"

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
// they are all let go.
constexpr std::size_t kMaxConnections = 32;
constexpr std::size_t kMaxProxies = 8;

struct HandleCloser {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The system's text for a Win32 or WinHTTP code. WinHTTP's codes (12xxx)
// have their texts in winhttp.dll; some systems have none there (Wine), and
// then the texts of Windows are given for the common ones.
std::string errorText(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
        ::GetModuleHandleW(L"winhttp.dll"), code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr) text = win::narrow(std::wstring_view(buffer, length));
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
      text.pop_back();
    }
    if (!text.empty()) return text;
    switch (code) {
      case ERROR_WINHTTP_TIMEOUT: return "The operation timed out";
      case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "The server name or address could not be resolved";
      case ERROR_WINHTTP_CANNOT_CONNECT: return "A connection with the server could not be established";
      case ERROR_WINHTTP_CONNECTION_ERROR: return "The connection with the server was terminated abnormally";
      case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server returned an invalid or unrecognized response";
      case ERROR_WINHTTP_SECURE_FAILURE: return "A security error occurred";
      case ERROR_WINHTTP_OPERATION_CANCELLED: return "The operation was canceled";
      default: break;
    }
  }
  return win::errorText(code);
}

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

// The step that a failure of WinHttpSendRequest belongs to: it resolves,
// connects, makes the TLS handshake and sends.
std::string_view sendStep(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "while resolving the host name";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "while connecting";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "in the TLS handshake";
    default: return "while sending the request";
  }
}

bool setDword(HINTERNET handle, DWORD option, DWORD value) {
  return ::WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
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

const HeaderField* findField(const std::vector<HeaderField>& fields, std::string_view name) {
  const auto it = std::ranges::find_if(fields, [&](const HeaderField& f) { return equalsIgnoringCase(f.name, name); });
  return it == fields.end() ? nullptr : &*it;
}

// A WinHTTP session, direct or through one proxy ("host:port"), with no
// User-Agent of its own: the field is sent only when a request has one.
Result<Handle> openSession(const std::wstring& proxy) {
  Handle session(proxy.empty() ? ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                               WINHTTP_NO_PROXY_BYPASS, 0)
                               : ::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail(errorText(::GetLastError()));
  // TLS 1.2 or later; systems that know no TLS 1.3 refuse the pair.
  if (!setDword(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3) &&
      !setDword(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) {
    return fail(errorText(::GetLastError()));
  }
  return session;
}

// A session and its connection handles, one for each host and port, kept
// for the requests that follow.
class Route {
 public:
  explicit Route(Handle session) : session_(std::move(session)) {}

  // The connection handle for a host and port, made at its first use.
  HINTERNET connection(const std::wstring& host, INTERNET_PORT port) {
    const auto key = std::make_pair(host, port);
    if (const auto it = connections_.find(key); it != connections_.end()) return it->second.get();
    Handle handle(::WinHttpConnect(session_.get(), host.c_str(), port, 0));
    if (!handle) return nullptr;
    if (connections_.size() >= kMaxConnections) connections_.clear();
    return connections_.emplace(key, std::move(handle)).first->second.get();
  }

 private:
  // Declared first: the connections are closed before their session.
  Handle session_;
  std::map<std::pair<std::wstring, INTERNET_PORT>, Handle> connections_;
};

class WinHttpTransport final : public Transport {
 public:
  explicit WinHttpTransport(Handle session) : direct_(std::move(session)) {}

  Outcome perform(const Request& request, Receiver& receiver) override;

 private:
  // The route through a proxy, or the direct one for none; none when the
  // proxy's session cannot be opened.
  Route* route(const std::wstring& proxy);

  Route direct_;
  std::map<std::wstring, Route> proxied_;
};

Route* WinHttpTransport::route(const std::wstring& proxy) {
  if (proxy.empty()) return &direct_;
  if (const auto it = proxied_.find(proxy); it != proxied_.end()) return &it->second;
  auto session = openSession(proxy);
  if (!session) return nullptr;
  if (proxied_.size() >= kMaxProxies) proxied_.clear();
  return &proxied_.emplace(proxy, Route(std::move(*session))).first->second;
}

// The host as WinHTTP takes it: an IPv6 address in brackets.
std::wstring serverName(const url::Url& url) {
  std::string text = url.host;
  if (url.hostKind == url::HostKind::ipv6) text = "[" + url.host + (url.zone.empty() ? "" : "%" + url.zone) + "]";
  std::wstring wide;
  win::widen(text, wide);
  return wide;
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

Outcome WinHttpTransport::perform(const Request& request, Receiver& receiver) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + request.timeout;

  const auto parsed = url::parse(request.url);
  if (!parsed) return failed("invalid URL", parsed.error().text);
  const url::Url& url = *parsed;
  const bool secure = url.scheme == "https";
  if (!secure && url.scheme != "http") return failed("unsupported URL scheme", url.scheme);

  std::wstring proxy;
  if (!request.proxy.empty()) {
    const auto proxyUrl = url::parse(request.proxy);
    if (!proxyUrl) return failed("invalid proxy URL", proxyUrl.error().text);
    // WinHTTP speaks to proxies in plain HTTP only.
    if (proxyUrl->scheme != "http") return failed("unsupported proxy scheme", proxyUrl->scheme);
    const std::string hostPort = proxyUrl->hostText() + ":" + std::to_string(proxyUrl->port.value_or(80));
    win::widen(hostPort, proxy);
  }

  std::vector<std::wstring> lines;
  const auto addLine = [&](std::string_view name, std::string_view value) {
    auto line = fieldLine(name, value);
    if (line) lines.push_back(std::move(*line));
    return line.has_value();
  };
  for (const auto& [name, value] : request.fields) {
    if (!addLine(name, value)) return failed("invalid request field", name);
  }
  if (!request.userAgent.empty() && !addLine("User-Agent", request.userAgent)) {
    return failed("invalid request field", "User-Agent");
  }

  const INTERNET_PORT port = url.port.value_or(secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  Route* const through = route(proxy);
  if (through == nullptr) return lastFailure("while opening the proxy's session", start);
  const HINTERNET connect = through->connection(serverName(url), port);
  if (connect == nullptr) return lastFailure("while opening the connection", start);

  std::wstring target;
  win::widen(url.path + (url.query ? "?" + *url.query : ""), target);
  // The URL is in normal form already: WinHTTP is to send it as it is. No
  // Accept field (WINHTTP_DEFAULT_ACCEPT_TYPES adds none).
  Handle handle(::WinHttpOpenRequest(connect, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                                         (secure ? WINHTTP_FLAG_SECURE : 0)));
  if (!handle) return lastFailure("while opening the request", start);
  const HINTERNET req = handle.get();

  // Redirects are the callers' to follow, cookies are never kept, and no
  // credentials of the user are offered to anyone.
  if (!setDword(req, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS) ||
      !setDword(req, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER) ||
      !setDword(req, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH)) {
    return lastFailure("while setting the request's options", start);
  }
  // Systems without HTTP/2 in WinHTTP refuse the option: HTTP/1.1 then.
  if (request.http2) setDword(req, WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL, WINHTTP_PROTOCOL_FLAG_HTTP2);
  // A refusal is ignored. (Wine's (8.0) takes the option and bounds nothing.)
  setDword(req, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, kStackHeaderBytes);
  if (secure && request.skipVerify &&
      !setDword(req, WINHTTP_OPTION_SECURITY_FLAGS,
                SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                    SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE)) {
    return lastFailure("while setting the request's options", start);
  }
  for (const std::wstring& line : lines) {
    if (::WinHttpAddRequestHeaders(req, line.c_str(), static_cast<DWORD>(line.size()),
                                   WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE) == FALSE) {
      return lastFailure("while adding the request's fields", start);
    }
  }

  // Each limit is what is left of the request's time; the connection
  // attempt has its own limit besides.
  const auto setLimits = [&](DWORD left) {
    const int all = static_cast<int>(left);
    const int connectLimit = static_cast<int>(std::clamp<long long>(request.connectTimeout.count(), 1, left));
    return ::WinHttpSetTimeouts(req, connectLimit, connectLimit, all, all) != FALSE &&
           setDword(req, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, left);
  };
  auto left = timeLeft(deadline);
  if (!left) return deadlinePassed(start, "before sending the request");
  if (!setLimits(*left)) return lastFailure("while setting the time limits", start);

  if (::WinHttpSendRequest(req, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) == FALSE) {
    const DWORD code = ::GetLastError();
    return stackFailure(code, sendStep(code), start);
  }
  left = timeLeft(deadline);
  if (!left) return deadlinePassed(start, "while waiting for the answer");
  if (!setLimits(*left)) return lastFailure("while setting the time limits", start);
  if (::WinHttpReceiveResponse(req, nullptr) == FALSE) return lastFailure("while waiting for the answer", start);

  DWORD status = 0;
  DWORD size = sizeof status;
  if (::WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                            &status, &size, WINHTTP_NO_HEADER_INDEX) == FALSE) {
    return lastFailure("while reading the answer's status", start);
  }
  // A status line that WinHTTP reads as no number (Wine's takes
  // "HTTP/1.1 abc" as status 0).
  if (status < 100 || status > 999) {
    return stackFailure(ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "while reading the answer's status", start);
  }
  size = 0;
  ::WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return lastFailure("while reading the answer's header", start);
  if (size > kMaxHeaderBytes) return failed("answer header too large", format("%d bytes", {static_cast<std::int64_t>(size)}));
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
  if (::WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                            WINHTTP_NO_HEADER_INDEX) == FALSE) {
    return lastFailure("while reading the answer's header", start);
  }
  raw.resize(std::min<std::size_t>(raw.size(), size / sizeof(wchar_t)));
  const std::vector<HeaderField> fields = parseFields(win::narrow(raw));

  receiver.onHeader(static_cast<int>(status), fields);
  BodyOutcome body = readBody(req, receiver, deadline, start);
  body.headerDone = true;
  if (body.end != Outcome::End::complete) return body;
  return checkLength(static_cast<int>(status), fields, body);
}

}  // namespace

Result<std::unique_ptr<Transport>> makeStackTransport() {
  auto session = openSession({});
  if (!session) return std::unexpected(session.error());
  return std::make_unique<WinHttpTransport>(std::move(*session));
}

}  // namespace quillfern::http
