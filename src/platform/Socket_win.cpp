// The plain DNS sockets over Winsock. They report what the POSIX form reports
// for the same event, in the same words, so that the texts a user sees do not
// depend on the system.
#include "platform/Socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <mstcpip.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/Text.h"
#include "platform/SocketAddress.h"
#include "platform/Winsock_win.h"

namespace quillfern::net {
namespace {

static_assert(std::is_same_v<SOCKET, SocketHandle>);

// A UDP read waits in slices this long and looks for a pending error between
// them: Wine leaves the ICMP port-unreachable error of a connected UDP socket
// in SO_ERROR without waking select() or failing recv().
constexpr auto kErrorCheckSlice = std::chrono::milliseconds(20);

// Texts of the POSIX form for the same causes; the system's otherwise.
std::string wsaText(int code) {
  switch (code) {
    case WSAECONNREFUSED: return "connection refused";
    case WSAECONNRESET: return "connection reset by peer";
    case WSAECONNABORTED: return "software caused connection abort";
    case WSAENETUNREACH: return "network is unreachable";
    case WSAEHOSTUNREACH: return "no route to host";
    case WSAEADDRNOTAVAIL: return "cannot assign requested address";
    case WSAEAFNOSUPPORT: return "address family not supported";
    case WSAESHUTDOWN: return "broken pipe";
    case WSAEMFILE: return "too many open files";
    case WSAEMSGSIZE: return "message too long";
    case WSAETIMEDOUT: return "connection timed out";
    case WSAENOBUFS: return "no buffer space available";
    case WSAENETDOWN: return "network is down";
    case WSAEACCES: return "permission denied";
    default: break;
  }
  return winsock::errorText(static_cast<unsigned long>(code));
}

// Windows reports an ICMP port unreachable for a connected UDP socket as a
// reset (SIO_UDP_CONNRESET, on by default, which is what we want: the next
// read fails at once instead of waiting for its deadline). A datagram socket
// has no connection to reset, so it is the refusal that Linux reports.
int forTransport(Transport transport, int code) {
  return transport == Transport::udp && code == WSAECONNRESET ? WSAECONNREFUSED : code;
}

// An error that ICMP left on the socket, or 0. Only these codes count: they
// are what a datagram to an unreachable port or host leaves behind.
int pendingError(SOCKET socket) {
  int code = 0;
  int length = sizeof code;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length) != 0) return 0;
  switch (code) {
    case WSAECONNREFUSED:
    case WSAECONNRESET:
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH: return code;
    default: return 0;
  }
}

timeval toTimeval(Clock::duration wait) {
  using namespace std::chrono;
  const auto micros = std::clamp<std::int64_t>(ceil<microseconds>(wait).count(), 0, 3'600'000'000LL);
  timeval tv{};
  tv.tv_sec = static_cast<long>(micros / 1'000'000);
  tv.tv_usec = static_cast<long>(micros % 1'000'000);
  return tv;
}

int chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

// Windows answers a reset to its SYN by sending the SYN again, as many times
// as it would after a lost one (TcpMaxConnectRetransmissions, 2 by default),
// and reports the refusal only after the last reset: about 2 s, past a DNS
// time limit. One retransmission keeps a refusal well within the limit; a
// lost SYN is repaired sooner by the second attempt that connect() starts
// after kConnectBackupWait. Set before connect(); a system that lacks the
// control (before Windows 8) or ignores it (Wine, whose host refuses at once)
// keeps its own behaviour, so a failure to set it is ignored.
constexpr UCHAR kMaxSynRetransmissions = 1;

void limitSynRetransmissions(SOCKET socket) {
  TCP_INITIAL_RTO_PARAMETERS parameters{};
  parameters.Rtt = TCP_INITIAL_RTO_UNSPECIFIED_RTT;
  parameters.MaxSynRetransmissions = kMaxSynRetransmissions;
  DWORD returned = 0;
  static_cast<void>(::WSAIoctl(socket, SIO_TCP_INITIAL_RTO, &parameters, sizeof parameters, nullptr, 0, &returned,
                               nullptr, nullptr));
}

}  // namespace

void Socket::close() {
  static_assert(kNoSocket == INVALID_SOCKET);
  if (fd_ != kNoSocket) ::closesocket(fd_);
  fd_ = kNoSocket;
}

SocketError Socket::failure(const char* operation, int code) const {
  return SocketError{
      format("%s %s %s: %s", {operation, transportWord(transport_), peer_, wsaText(forTransport(transport_, code))})};
}

bool Socket::quiet() const {
  if (fd_ == kNoSocket) return false;
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(fd_, &ready);
  timeval now{0, 0};
  return ::select(0, &ready, nullptr, nullptr, &now) == 0;
}

// select(), not WSAPoll(): before Windows 10 2004 WSAPoll() did not report a
// failed connection attempt (firstToEnd() waits for those the same way).
SocketResult<void> Socket::waitFor(Readiness readiness, Deadline deadline, const char* operation) const {
  const bool reading = readiness == Readiness::readable;
  const bool sliced = reading && transport_ == Transport::udp;
  for (;;) {
    Clock::duration wait = deadline - Clock::now();
    if (sliced) wait = std::min<Clock::duration>(wait, kErrorCheckSlice);
    timeval tv = toTimeval(wait);
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(fd_, &ready);
    FD_SET(fd_, &failed);
    // The exception set only for a write, where a failed connection shows:
    // for a read it would also signal urgent data, which recv() does not
    // consume, and spin.
    const int count = ::select(0, reading ? &ready : nullptr, reading ? nullptr : &ready, reading ? nullptr : &failed,
                               &tv);
    if (count > 0) return {};
    if (count == SOCKET_ERROR) return std::unexpected(failure(operation, ::WSAGetLastError()));
    if (sliced) {
      if (const int code = pendingError(fd_); code != 0) return std::unexpected(failure(operation, code));
    }
    if (Clock::now() >= deadline) return std::unexpected(timedOut(operation));
  }
}

// A number is the form Windows writes zones in.
std::optional<std::uint32_t> Socket::interfaceIndex(std::string_view zone) {
  if (const std::optional<std::uint32_t> number = parseZoneIndex(zone)) return number;
  const NET_IFINDEX index = ::if_nametoindex(std::string(zone).c_str());
  if (index == 0) return std::nullopt;
  return static_cast<std::uint32_t>(index);
}

int Socket::startConnecting(const IpAddress& address, std::uint16_t port, std::uint32_t scope) {
  if (const int code = winsock::start(); code != 0) return code;
  const int type = transport_ == Transport::udp ? SOCK_DGRAM : SOCK_STREAM;
  const int family = address.isV4() ? AF_INET : AF_INET6;
  // Not inherited by child processes, as SOCK_CLOEXEC on POSIX.
  const SOCKET socket = ::WSASocketW(family, type, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return ::WSAGetLastError();
  u_long nonBlocking = 1;
  if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
    const int code = ::WSAGetLastError();
    ::closesocket(socket);
    return code;
  }
  if (transport_ == Transport::tcp) limitSynRetransmissions(socket);

  sockaddr_storage storage{};
  const int length = static_cast<int>(fillAddress(address, port, storage, scope));
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&storage), length) == 0) {
    fd_ = socket;
    return 0;
  }
  if (const int code = ::WSAGetLastError(); code != WSAEWOULDBLOCK) {
    ::closesocket(socket);
    return code;
  }
  fd_ = socket;
  return kUnderWay;
}

// select(), for the reason waitFor() gives: a connection that is made shows
// in the write set, one that fails in the exception set; SO_ERROR then tells
// which (connectOutcome()).
std::expected<Socket*, int> Socket::firstToEnd(Socket& one, Socket& other, Deadline deadline) {
  const std::array<Socket*, 2> attempts{&one, &other};
  for (;;) {
    fd_set made;
    fd_set failed;
    FD_ZERO(&made);
    FD_ZERO(&failed);
    for (const Socket* attempt : attempts) {
      if (attempt->fd_ == kNoSocket) continue;
      FD_SET(attempt->fd_, &made);
      FD_SET(attempt->fd_, &failed);
    }
    timeval tv = toTimeval(deadline - Clock::now());
    const int count = ::select(0, nullptr, &made, &failed, &tv);
    if (count == SOCKET_ERROR) return std::unexpected(::WSAGetLastError());
    for (Socket* attempt : attempts) {
      if (attempt->fd_ != kNoSocket && (FD_ISSET(attempt->fd_, &made) || FD_ISSET(attempt->fd_, &failed))) {
        return attempt;
      }
    }
    if (Clock::now() >= deadline) return nullptr;
  }
}

int Socket::connectOutcome() const {
  int code = 0;
  int codeLength = sizeof code;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &codeLength) != 0) {
    return ::WSAGetLastError();
  }
  return code;
}

Socket::Transfer Socket::Transfer::ofError(int code) {
  if (code == WSAEWOULDBLOCK) return {Kind::wouldBlock};
  return {Kind::failed, 0, code};
}

Socket::Transfer Socket::sendSome(std::span<const std::uint8_t> bytes) const {
  const int sent = ::send(fd_, reinterpret_cast<const char*>(bytes.data()), chunk(bytes.size()), 0);
  if (sent == SOCKET_ERROR) return Transfer::ofError(::WSAGetLastError());
  return {Transfer::Kind::done, static_cast<std::size_t>(sent)};
}

Socket::Transfer Socket::receiveSome(std::span<std::uint8_t> buffer) const {
  const int got = ::recv(fd_, reinterpret_cast<char*>(buffer.data()), chunk(buffer.size()), 0);
  if (got != SOCKET_ERROR) return {Transfer::Kind::done, static_cast<std::size_t>(got)};
  const int code = ::WSAGetLastError();
  // Windows fails a datagram longer than the buffer after filling the
  // buffer with its start; POSIX returns the start.
  if (code == WSAEMSGSIZE && transport_ == Transport::udp) {
    return {Transfer::Kind::done, static_cast<std::size_t>(chunk(buffer.size()))};
  }
  return Transfer::ofError(code);
}

}  // namespace quillfern::net
