// The HTTP transport over libcurl's multi interface. One multi handle keeps
// the connections, so that requests to one server share them: at the same
// time as streams of one HTTP/2 connection, one after the other over
// HTTP/1.1. Several threads may perform at once: the first to wait drives the
// multi handle for all of them and hands that over when its own request is
// done; the others wait for theirs.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Text.h"
#include "base/Url.h"
#include "platform/Curl.h"
#include "platform/HostResolve.h"
#include "platform/HttpTransport.h"
#include "platform/Socket.h"
#include "platform/SocketAddress.h"

namespace quillfern::http {
namespace {

// "HTTP/1.1 404 Not Found" or "HTTP/2 404 ": the three-digit code; 0 when
// there is none.
int parseStatusLine(std::string_view line) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos || line.size() < blank + 4) return 0;
  int status = 0;
  for (const char c : line.substr(blank + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

bool isStatusLine(std::string_view line) {
  constexpr std::string_view kProtocol = "HTTP/";
  return line.size() >= kProtocol.size() && equalFold(line.substr(0, kProtocol.size()), kProtocol);
}

// The most of an answer's header that is read, interim answers' (1xx)
// included: the bound that WinHTTP keeps on Windows. libcurl's own bound is
// on the final header alone, and larger.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// What one request's callbacks share.
struct Exchange {
  explicit Exchange(Receiver& r) : receiver(r) {}
  Receiver& receiver;
  int status = 0;
  std::vector<HeaderField> fields;
  std::size_t headerBytes = 0;
  bool headerDone = false;
  bool headerTooLarge = false;
  bool stopped = false;
};

// How long the thread that drives the transfers sleeps at most when nothing
// happens; libcurl wakes it sooner for its own timers.
constexpr int kPollMs = 1000;

// libcurl hands over one header line at a time, those of interim answers
// too, and caps the size of a header, so the fields kept here are bounded.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  // Trailers after the body are not the answer's header.
  if (exchange.headerDone) return bytes;
  // Any count but the one given ends the transfer.
  exchange.headerBytes += bytes;
  if (exchange.headerBytes > kMaxHeaderBytes) {
    exchange.headerTooLarge = true;
    return 0;
  }
  const std::string_view line = trimBlanks(std::string_view(data, bytes));
  if (isStatusLine(line)) {
    // A new answer, after an interim 1xx one perhaps.
    exchange.status = parseStatusLine(line);
    exchange.fields.clear();
    return bytes;
  }
  if (line.empty()) {
    // Interim answers (100, 103) are followed by the real one.
    if (exchange.status >= 100 && exchange.status < 200) return bytes;
    exchange.headerDone = true;
    exchange.receiver.onHeader(exchange.status, exchange.fields);
    return bytes;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  exchange.fields.push_back(
      {std::string(trimBlanks(line.substr(0, colon))), std::string(trimBlanks(line.substr(colon + 1)))});
  return bytes;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  if (bytes == 0 || exchange.receiver.onBody(std::string_view(data, bytes))) return bytes;
  exchange.stopped = true;
  // Any count but the one given ends the transfer.
  return 0;
}

bool hasField(const Request& request, std::string_view name) {
  for (const auto& field : request.fields) {
    if (equalFold(field.first, name)) return true;
  }
  return false;
}

// "host:port:address,address" for CURLOPT_RESOLVE, in the order given.
std::string pinEntry(std::string_view host, std::uint16_t port, const std::vector<IpAddress>& addresses) {
  std::string entry = std::string(host) + ":" + std::to_string(port) + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) entry.push_back(',');
    const std::string text = formatIp(addresses[i]);
    entry += addresses[i].isV4() ? text : "[" + text + "]";
  }
  return entry;
}

// A host name that libcurl would look up for a request, with its port and
// the addresses that it connects to instead.
struct Pin {
  std::string host;
  std::uint16_t port = 0;
  std::vector<IpAddress> addresses;
  // The proxy's host, rather than the URL's.
  bool proxy = false;
};

// Proxies that take an address rather than a name for the URL's host, which
// libcurl then looks up itself.
bool proxyTakesAddresses(std::string_view scheme) { return scheme == "socks4" || scheme == "socks5"; }

// The port of a proxy URL that names none, as libcurl chooses it.
std::uint16_t defaultProxyPort(std::string_view scheme) { return scheme.starts_with("socks") ? 1080 : 80; }

// libcurl reads 0 as no limit: a limit that has passed becomes the shortest.
long limitMs(std::chrono::milliseconds limit) { return limit.count() > 0 ? static_cast<long>(limit.count()) : 1L; }

template <class T>
bool setOption(CURL* handle, CURLoption option, T value) {
  return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

// The failures of a connection that broke or was closed under a request,
// after which the request may go again on a connection of its own (a GET is
// idempotent, RFC 9110 section 9.2.2).
bool isBrokenConnection(CURLcode code) {
  switch (code) {
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    // An HTTP/2 stream cut off with its connection.
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

// The connections that libcurl is making, each watched so that a second
// attempt to the same address goes out beside it when the first has not been
// made after net::kConnectBackupWait: its SYN, or the answer, may have been
// lost, and the system would send it again only after its initial
// retransmission timeout (1 s, RFC 6298 section 2.1). libcurl's own attempt
// keeps its time limits, its error texts and its way through several
// addresses; when the second attempt is made first, it takes the place of
// libcurl's socket (dup2(), which closes the first), and libcurl finds its
// socket connected. Used by the thread that drives the multi handle, and by
// libcurl closing a socket on any thread, under the lock.
class Attempts {
 public:
  Attempts() = default;
  Attempts(const Attempts&) = delete;
  Attempts& operator=(const Attempts&) = delete;
  ~Attempts() {
    for (const Attempt& attempt : attempts_) closeBackup(attempt);
  }

  // libcurl is about to connect `socket` to `address`.
  void watch(curl_socket_t socket, const curl_sockaddr& address) {
    Attempt attempt;
    attempt.socket = socket;
    attempt.family = address.family;
    attempt.length = std::min<socklen_t>(address.addrlen, sizeof attempt.address);
    std::memcpy(&attempt.address, &address.addr, attempt.length);
    attempt.backupAt = std::chrono::steady_clock::now() + net::kConnectBackupWait;
    const std::lock_guard<std::mutex> hold(lock_);
    attempts_.push_back(attempt);
  }

  // libcurl closes `socket`: its attempt, and the second one, end.
  void closed(curl_socket_t socket) {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto at = std::ranges::find(attempts_, socket, &Attempt::socket);
    if (at == attempts_.end()) return;
    closeBackup(*at);
    attempts_.erase(at);
  }

  // The second attempts to wait on beside libcurl's sockets, and how long
  // the wait may last before one is due (at most `most` ms).
  std::vector<curl_waitfd> backups(int& most) const {
    const std::lock_guard<std::mutex> hold(lock_);
    std::vector<curl_waitfd> waits;
    const auto now = std::chrono::steady_clock::now();
    for (const Attempt& attempt : attempts_) {
      if (attempt.backup != CURL_SOCKET_BAD) {
        waits.push_back(curl_waitfd{attempt.backup, CURL_WAIT_POLLOUT, 0});
        continue;
      }
      const auto due = std::chrono::ceil<std::chrono::milliseconds>(attempt.backupAt - now).count();
      most = static_cast<int>(std::clamp<long long>(due, 0, most));
    }
    return waits;
  }

  // Ends the watch of each connection that libcurl's attempt has made (or
  // failed), sends the second attempts that are due, and puts each one that
  // was made first in the place of libcurl's socket.
  void advance() {
    const std::lock_guard<std::mutex> hold(lock_);
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(attempts_, [&](Attempt& attempt) {
      if (!connecting(attempt.socket)) {
        closeBackup(attempt);
        return true;
      }
      if (attempt.backup == CURL_SOCKET_BAD) {
        if (now < attempt.backupAt) return false;
        return !startBackup(attempt);
      }
      if (connecting(attempt.backup)) return false;
      int code = 0;
      socklen_t length = sizeof code;
      if (::getsockopt(attempt.backup, SOL_SOCKET, SO_ERROR, &code, &length) == 0 && code == 0) {
        ::dup2(attempt.backup, attempt.socket);
      }
      closeBackup(attempt);
      return true;
    });
  }

 private:
  struct Attempt {
    curl_socket_t socket = CURL_SOCKET_BAD;
    int family = 0;
    sockaddr_storage address{};
    socklen_t length = 0;
    std::chrono::steady_clock::time_point backupAt;
    curl_socket_t backup = CURL_SOCKET_BAD;
  };

  // Neither made nor failed yet: poll() reports nothing on it.
  static bool connecting(curl_socket_t socket) {
    pollfd entry{socket, POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 0;
  }

  // False when there is none to wait for: it could not be sent.
  static bool startBackup(Attempt& attempt) {
    const int fd = ::socket(attempt.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // What libcurl set on its socket before connecting it.
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    if (::getsockopt(attempt.socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length) == 0) {
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    }
    int rc = 0;
    do {
      rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&attempt.address), attempt.length);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EINPROGRESS) {
      ::close(fd);
      return false;
    }
    attempt.backup = fd;
    return true;
  }

  static void closeBackup(const Attempt& attempt) {
    if (attempt.backup != CURL_SOCKET_BAD) ::close(attempt.backup);
  }

  mutable std::mutex lock_;
  std::vector<Attempt> attempts_;
};

// One request on its way: the easy handle with everything its options point
// to. Made and read by the thread that performs it; its callbacks run on
// the thread that drives the multi handle, while the performing thread
// waits for `done`.
struct Transfer {
  Transfer(Receiver& receiver, Attempts& a) : exchange(receiver), attempts(a) {}

  Exchange exchange;
  curl::Headers fields;
  curl::Headers pinned;
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};
  // After what its options point to, so that it goes first.
  curl::Easy easy;
  // The transport's, for the connections that libcurl makes.
  Attempts& attempts;
  // Every host that libcurl looks up for this transfer is an IP address,
  // which it reads without a lookup (see onResolverStart).
  bool mayResolve = false;
  // The connection opened ahead, and its socket once libcurl has taken it.
  OpenedConnection* opened = nullptr;
  curl_socket_t handed = CURL_SOCKET_BAD;
  // Written by the driving thread, under the transport's lock: the transfer
  // has ended, how, and whether another transfer ran beside it meanwhile.
  bool done = false;
  CURLcode code = CURLE_OK;
  bool crowded = false;
};

// libcurl asks for a socket to an address: the one opened ahead when it is
// to that address and still fit for use, else a new one as libcurl makes it,
// whose connection is watched (Attempts).
curl_socket_t openSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto& transfer = *static_cast<Transfer*>(user);
  OpenedConnection* opened = transfer.opened;
  if (purpose == CURLSOCKTYPE_IPCXN && opened != nullptr && transfer.handed == CURL_SOCKET_BAD) {
    const std::optional<IpAddress> ip = net::readAddress(&address->addr, address->addrlen);
    const bool same = ip && *ip == opened->address && net::readPort(&address->addr, address->addrlen) == opened->port;
    if (same && opened->socket.quiet()) {
      transfer.handed = opened->socket.release();
      return transfer.handed;
    }
  }
  const curl_socket_t socket = ::socket(address->family, address->socktype, address->protocol);
  if (socket != CURL_SOCKET_BAD && purpose == CURLSOCKTYPE_IPCXN && address->socktype == SOCK_STREAM) {
    transfer.attempts.watch(socket, *address);
  }
  return socket;
}

int closeSocket(void* user, curl_socket_t socket) {
  static_cast<Attempts*>(user)->closed(socket);
  return ::close(socket);
}

// The socket opened ahead is connected already; libcurl then skips connect().
// libcurl 7.88.0 and 7.88.1 connect() it all the same (curl issue 10626). On
// Linux that succeeds on a socket whose non-blocking connect() the system
// completed, as net::Socket makes them; where it fails (the system holds the
// socket for connected), the request goes again on a connection that libcurl
// makes itself (wantsAnotherGo).
int socketOptions(void* user, curl_socket_t socket, curlsocktype) {
  const auto& transfer = *static_cast<const Transfer*>(user);
  return socket == transfer.handed ? CURL_SOCKOPT_ALREADY_CONNECTED : CURL_SOCKOPT_OK;
}

// libcurl is about to look a host up that its cache does not hold. Every
// name comes pinned (CurlTransport::pinsFor), so that only an IP address may
// get here, which libcurl reads without a lookup; a name never goes to
// libcurl's own resolver, which no time limit of the request ends. A refusal
// ends the transfer as a name that does not resolve.
int onResolverStart(void*, void*, void* user) {
  const auto& transfer = *static_cast<const Transfer*>(user);
  return transfer.mayResolve ? 0 : 1;
}

class CurlTransport final : public Transport {
 public:
  using Clock = std::chrono::steady_clock;

  Status start() {
    if (Status library = curl::globalInit(); !library) return library;
    multi_.reset(curl_multi_init());
    if (!multi_) return fail("cannot create an HTTP transfer handle");
    // Requests to one server share an HTTP/2 connection as its streams.
    if (curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX)) != CURLM_OK) {
      return fail("the HTTP library refused a transfer option");
    }
    return {};
  }

  Outcome perform(const Request& request, Receiver& receiver) override {
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + request.timeout;
    Transfer transfer(receiver, attempts_);
    std::expected<std::vector<Pin>, Outcome> pins = pinsFor(request, start, deadline);
    if (!pins) return pins.error();
    if (Status ready = prepare(request, *pins, transfer); !ready) return failed(ready.error().text);
    run(transfer);
    if (wantsAnotherGo(transfer)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() > 0 && again(transfer, left)) run(transfer);
    }
    return outcomeOf(transfer);
  }

 private:
  static Outcome failed(std::string text) {
    Outcome outcome;
    outcome.end = Outcome::End::failed;
    outcome.text = std::move(text);
    return outcome;
  }

  static Outcome outcomeOf(const Transfer& transfer) {
    Outcome outcome;
    outcome.headerDone = transfer.exchange.headerDone;
    if (transfer.exchange.stopped) {
      outcome.end = Outcome::End::stopped;
      return outcome;
    }
    if (transfer.code == CURLE_OK) return outcome;
    if (transfer.exchange.headerTooLarge) {
      outcome.end = Outcome::End::failed;
      outcome.text = "answer header too large";
      outcome.detail = format("more than %d bytes", {kMaxHeaderBytes});
      return outcome;
    }
    outcome.end = transfer.code == CURLE_OPERATION_TIMEDOUT ? Outcome::End::timedOut : Outcome::End::failed;
    outcome.text = curl_easy_strerror(transfer.code);
    outcome.detail = transfer.errorBuffer.data();
    outcome.certificateRefused = transfer.code == CURLE_PEER_FAILED_VERIFICATION;
    return outcome;
  }

  // A request that failed before its answer on a connection that it did not
  // have to itself: one that another transfer opened or used beside it, or
  // the one opened ahead.
  // Also one that could not use the connection opened ahead: libcurl 7.88.0
  // and 7.88.1 connect() it once more, which fails where the system holds it
  // for connected already.
  static bool wantsAnotherGo(const Transfer& transfer) {
    if (transfer.exchange.headerDone || transfer.exchange.stopped) return false;
    if (refusedOpenedConnection(transfer)) return true;
    if (!isBrokenConnection(transfer.code)) return false;
    if (transfer.handed != CURL_SOCKET_BAD || transfer.crowded) return true;
    long connects = 1;
    return curl_easy_getinfo(transfer.easy.get(), CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects == 0;
  }

  // libcurl could not connect, though it was handed a connected socket: it
  // gave that up (EISCONN), and every address that it tried after it failed
  // too. Not told by the system's error code that libcurl keeps, which is
  // the last address's (a refusal, say) when the host has several.
  static bool refusedOpenedConnection(const Transfer& transfer) {
    return transfer.code == CURLE_COULDNT_CONNECT && transfer.handed != CURL_SOCKET_BAD;
  }

  // Readies the transfer to go again on a new connection of its own within
  // what is left of its time limit. False when libcurl refused that.
  static bool again(Transfer& transfer, std::chrono::milliseconds left) {
    transfer.exchange.status = 0;
    transfer.exchange.fields.clear();
    // The new answer's header has the whole bound to itself.
    transfer.exchange.headerBytes = 0;
    transfer.opened = nullptr;
    transfer.handed = CURL_SOCKET_BAD;
    transfer.done = false;
    transfer.crowded = false;
    transfer.errorBuffer[0] = '\0';
    CURL* e = transfer.easy.get();
    return setOption(e, CURLOPT_FRESH_CONNECT, 1L) && setOption(e, CURLOPT_TIMEOUT_MS, limitMs(left));
  }

  // The easy handle for one request, with every option it needs; nothing
  // of it is shared with another request but the multi handle's connections
  // and name cache.
  Status prepare(const Request& request, const std::vector<Pin>& pins, Transfer& transfer) const {
    transfer.easy.reset(curl_easy_init());
    if (!transfer.easy) return fail("cannot create an HTTP transfer handle");
    if (!setFields(request, transfer.fields) || !pin(pins, transfer.pinned)) return fail("out of memory");
    transfer.mayResolve = resolvesOnlyAddresses(request);
    transfer.opened = request.opened;
    CURL* e = transfer.easy.get();
    // libcurl leaves signal handlers alone: they belong to the process, which
    // ignores SIGPIPE from its start (prepareProcess), and that covers every
    // socket write, the TLS library's included.
    const bool set =
        setOption(e, CURLOPT_NOSIGNAL, 1L) && setOption(e, CURLOPT_ERRORBUFFER, transfer.errorBuffer.data()) &&
        // No name is left to libcurl's resolver (onResolverStart); were one,
        // a transfer that timed out would not wait for its thread (libcurl
        // 7.88 joins it otherwise, and every transfer of the multi handle
        // with it).
        setOption(e, CURLOPT_QUICK_EXIT, 1L) && setOption(e, CURLOPT_RESOLVER_START_FUNCTION, onResolverStart) &&
        setOption(e, CURLOPT_RESOLVER_START_DATA, static_cast<void*>(&transfer)) &&
        setOption(e, CURLOPT_PRIVATE, static_cast<void*>(&transfer)) && setOption(e, CURLOPT_FOLLOWLOCATION, 0L) &&
        setOption(e, CURLOPT_PROTOCOLS_STR, "http,https") &&
        setOption(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) && curl::useSystemRoots(e) &&
        setOption(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
        // The caller chooses the proxy; libcurl must not add its own reading
        // of the environment. An empty proxy is a direct connection.
        setOption(e, CURLOPT_NOPROXY, "") && setOption(e, CURLOPT_PROXY, request.proxy.c_str()) &&
        // The body goes on as it came: gzip is decoded over the stack, by the
        // decoder that every build shares.
        setOption(e, CURLOPT_HTTP_CONTENT_DECODING, 0L) &&
        // A request waits for a connection to the same server whose protocol
        // is not known yet, and rides it as a stream when it is HTTP/2.
        setOption(e, CURLOPT_PIPEWAIT, 1L) && setOption(e, CURLOPT_OPENSOCKETFUNCTION, openSocket) &&
        setOption(e, CURLOPT_OPENSOCKETDATA, static_cast<void*>(&transfer)) &&
        setOption(e, CURLOPT_SOCKOPTFUNCTION, socketOptions) &&
        setOption(e, CURLOPT_SOCKOPTDATA, static_cast<void*>(&transfer)) &&
        setOption(e, CURLOPT_CLOSESOCKETFUNCTION, closeSocket) &&
        setOption(e, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(&transfer.attempts)) &&
        setOption(e, CURLOPT_HEADERFUNCTION, onHeader) && setOption(e, CURLOPT_HEADERDATA, &transfer.exchange) &&
        setOption(e, CURLOPT_WRITEFUNCTION, onBody) && setOption(e, CURLOPT_WRITEDATA, &transfer.exchange) &&
        setOption(e, CURLOPT_URL, request.url.c_str()) && setOption(e, CURLOPT_HTTPGET, 1L) &&
        setOption(e, CURLOPT_HTTPHEADER, transfer.fields.get()) &&
        setOption(e, CURLOPT_RESOLVE, transfer.pinned.get()) &&
        setOption(e, CURLOPT_USERAGENT, request.userAgent.empty() ? nullptr : request.userAgent.c_str()) &&
        setOption(e, CURLOPT_HTTP_VERSION,
                  static_cast<long>(request.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1)) &&
        setOption(e, CURLOPT_SSL_VERIFYPEER, request.skipVerify ? 0L : 1L) &&
        setOption(e, CURLOPT_SSL_VERIFYHOST, request.skipVerify ? 0L : 2L) &&
        setOption(e, CURLOPT_CONNECTTIMEOUT_MS, limitMs(request.connectTimeout)) &&
        setOption(e, CURLOPT_TIMEOUT_MS, limitMs(request.timeout));
    if (!set) return fail("the HTTP library refused a transfer option");
    return {};
  }

  // False when libcurl is out of memory.
  static bool setFields(const Request& request, curl::Headers& fields) {
    // A name with nothing after the colon removes libcurl's own field: its
    // "Accept: */*", and a User-Agent when there is none to send.
    if (!hasField(request, "Accept") && !fields.append("Accept:")) return false;
    if (request.userAgent.empty() && !fields.append("User-Agent:")) return false;
    for (const auto& [name, value] : request.fields) {
      // "Name;" is libcurl's way to send a field with an empty value.
      if (!fields.append(value.empty() ? name + ";" : name + ": " + value)) return false;
    }
    return true;
  }

  // The hosts that libcurl would look up for a request, with their
  // addresses: the caller's, else looked up here within the request's time
  // limit (platform/HostResolve.h: hedged, and never waited for past the
  // limit). libcurl looks up the URL's host on a direct connection, the
  // proxy's through a proxy (and the URL's too through a SOCKS proxy that
  // takes addresses); an IP address, or a host that has no ASCII form (which
  // libcurl refuses before any lookup), is no name to look up. Fails as
  // libcurl fails when a lookup fails or the time limit passes during it.
  std::expected<std::vector<Pin>, Outcome> pinsFor(const Request& request, Clock::time_point start,
                                                   Clock::time_point deadline) {
    std::vector<Pin> pins;
    const Result<url::Url> target = url::parse(request.url);
    if (!target) return pins;
    std::string proxyScheme;
    if (!request.proxy.empty()) {
      const Result<url::Url> proxy = url::parse(request.proxy);
      if (!proxy) return pins;
      proxyScheme = proxy->scheme;
      const Result<std::string> host = asciiHost(*proxy);
      if (host && proxy->hostKind == url::HostKind::name) {
        pins.push_back({*host, proxy->port.value_or(defaultProxyPort(proxy->scheme)), request.proxyAddresses, true});
      }
    }
    const Result<std::string> host = asciiHost(*target);
    if (host && target->hostKind == url::HostKind::name &&
        (request.proxy.empty() || proxyTakesAddresses(proxyScheme))) {
      pins.push_back({*host, target->port.value_or(url::defaultPort(target->scheme).value_or(0)),
                      request.proxy.empty() ? request.addresses : std::vector<IpAddress>{}, false});
    }
    for (Pin& pin : pins) {
      if (!pin.addresses.empty()) {
        const std::lock_guard<std::mutex> hold(namesLock_);
        names_.insert_or_assign(pin.host, pin.addresses);
        continue;
      }
      std::optional<Outcome> failure = lookUp(pin, start, deadline);
      if (failure) return std::unexpected(std::move(*failure));
    }
    return pins;
  }

  // Fills the pin's addresses from the names looked up before on this
  // transport, or through the system's resolver; the outcome of the
  // transfer when that fails, in libcurl's words.
  std::optional<Outcome> lookUp(Pin& pin, Clock::time_point start, Clock::time_point deadline) {
    {
      const std::lock_guard<std::mutex> hold(namesLock_);
      if (const auto known = names_.find(pin.host); known != names_.end()) {
        pin.addresses = known->second;
        return std::nullopt;
      }
    }
    // Rounded up, so that a lookup that runs out of time ends at the
    // deadline or after it, and reads as a time-out.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    Result<std::vector<IpAddress>> addresses =
        left.count() > 0 ? resolveHost(pin.host, left) : fail("the time limit has passed");
    const Clock::time_point now = Clock::now();
    if (addresses) {
      pin.addresses = std::move(*addresses);
      const std::lock_guard<std::mutex> hold(namesLock_);
      names_.emplace(pin.host, pin.addresses);
      return std::nullopt;
    }
    Outcome outcome;
    if (now >= deadline) {
      outcome.end = Outcome::End::timedOut;
      outcome.text = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
      outcome.detail = format("Resolving timed out after %d milliseconds", {static_cast<std::int64_t>(elapsed)});
      return outcome;
    }
    outcome.end = Outcome::End::failed;
    outcome.text = curl_easy_strerror(pin.proxy ? CURLE_COULDNT_RESOLVE_PROXY : CURLE_COULDNT_RESOLVE_HOST);
    outcome.detail = format("Could not resolve %s: %s", {pin.proxy ? "proxy" : "host", pin.host});
    return outcome;
  }

  // Whether every host that libcurl looks up for the request is an IP
  // address: the proxy's through a proxy (and the URL's through a SOCKS proxy
  // that takes addresses), else the URL's.
  static bool resolvesOnlyAddresses(const Request& request) {
    const Result<url::Url> target = url::parse(request.url);
    const bool targetIsAddress = target && target->hostKind != url::HostKind::name;
    if (request.proxy.empty()) return targetIsAddress;
    const Result<url::Url> proxy = url::parse(request.proxy);
    if (!proxy || proxy->hostKind == url::HostKind::name) return false;
    return !proxyTakesAddresses(proxy->scheme) || targetIsAddress;
  }

  // The addresses of each name, which libcurl then does not look up; a name
  // with a final dot under both its forms, whichever libcurl asks for. False
  // when libcurl is out of memory.
  static bool pin(const std::vector<Pin>& pins, curl::Headers& pinned) {
    for (const Pin& pin : pins) {
      if (!pinned.append(pinEntry(pin.host, pin.port, pin.addresses))) return false;
      if (pin.host.size() > 1 && pin.host.ends_with('.') &&
          !pinned.append(pinEntry(std::string_view(pin.host).substr(0, pin.host.size() - 1), pin.port, pin.addresses))) {
        return false;
      }
    }
    return true;
  }

  // Until the transfer is done: it is handed to the thread that drives the
  // multi handle, or this thread drives it when none does.
  void run(Transfer& transfer) {
    std::unique_lock<std::mutex> hold(lock_);
    arriving_.push_back(&transfer);
    if (driving_) curl_multi_wakeup(multi_.get());
    changed_.wait(hold, [&] { return transfer.done || !driving_; });
    if (transfer.done) return;
    driving_ = true;
    hold.unlock();
    drive(transfer);
    hold.lock();
    driving_ = false;
    changed_.notify_all();
  }

  // Runs the multi handle until `mine` is done, finishing the others' on
  // the way.
  void drive(const Transfer& mine) {
    for (;;) {
      takeArrivals();
      int running = 0;
      curl_multi_perform(multi_.get(), &running);
      finishDone();
      {
        const std::lock_guard<std::mutex> hold(lock_);
        if (mine.done) return;
      }
      attempts_.advance();
      int wait = kPollMs;
      std::vector<curl_waitfd> backups = attempts_.backups(wait);
      curl_multi_poll(multi_.get(), backups.data(), static_cast<unsigned>(backups.size()), wait, nullptr);
      attempts_.advance();
    }
  }

  void takeArrivals() {
    const std::lock_guard<std::mutex> hold(lock_);
    for (Transfer* transfer : arriving_) {
      if (curl_multi_add_handle(multi_.get(), transfer->easy.get()) == CURLM_OK) {
        active_.push_back(transfer);
        continue;
      }
      transfer->code = CURLE_FAILED_INIT;
      transfer->done = true;
    }
    arriving_.clear();
    if (active_.size() > 1) {
      for (Transfer* transfer : active_) transfer->crowded = true;
    }
    changed_.notify_all();
  }

  // Takes the transfers that ended out of the multi handle, and tells their
  // threads.
  void finishDone() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      const CURLcode code = message->data.result;
      void* user = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &user);
      curl_multi_remove_handle(multi_.get(), easy);
      auto* transfer = static_cast<Transfer*>(user);
      const std::lock_guard<std::mutex> hold(lock_);
      std::erase(active_, transfer);
      transfer->code = code;
      transfer->done = true;
      changed_.notify_all();
    }
  }

  // Before the multi handle, which closes its connections as it goes.
  Attempts attempts_;
  curl::Multi multi_;
  // The names pinned on this transport, and their addresses, which libcurl's
  // cache keeps from then on: a name is looked up once.
  std::mutex namesLock_;
  std::map<std::string, std::vector<IpAddress>> names_;
  std::mutex lock_;
  std::condition_variable changed_;
  // Under the lock: a thread drives the multi handle; the transfers handed
  // over and not yet added to it; those in it.
  bool driving_ = false;
  std::vector<Transfer*> arriving_;
  std::vector<Transfer*> active_;
};

}  // namespace

// libcurl connects to the addresses it is given.
const bool kStackTakesAddresses = true;

Result<std::unique_ptr<Transport>> makeStackTransport() {
  auto transport = std::make_unique<CurlTransport>();
  if (Status started = transport->start(); !started) return std::unexpected(started.error());
  return transport;
}

}  // namespace quillfern::http
