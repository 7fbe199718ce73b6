#include "platform/Socket.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/Ascii.h"
#include "base/Text.h"
#include "platform/SocketAddress.h"

namespace quillfern::net {
namespace {

// Error texts of our own for the usual causes; the C library's otherwise.
std::string errnoText(int code) {
  switch (code) {
    case ECONNREFUSED: return "connection refused";
    case ECONNRESET: return "connection reset by peer";
    case ENETUNREACH: return "network is unreachable";
    case EHOSTUNREACH: return "no route to host";
    case EADDRNOTAVAIL: return "cannot assign requested address";
    case EAFNOSUPPORT: return "address family not supported";
    case EPIPE: return "broken pipe";
    case EMFILE:
    case ENFILE: return "too many open files";
    case EMSGSIZE: return "message too long";
    default: break;
  }
  std::string text = std::strerror(code);
  return ascii::lowerFirst(std::move(text));
}

int remainingMillis(Deadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 3'600'000 ? 3'600'000 : static_cast<int>(left);
}

// The interface a zone names: its number, or the index of the interface of
// that name. None when there is no such interface.
std::optional<std::uint32_t> interfaceIndex(std::string_view zone) {
  if (const std::optional<std::uint32_t> number = parseZoneIndex(zone)) return number;
  const unsigned index = ::if_nametoindex(std::string(zone).c_str());
  if (index == 0) return std::nullopt;
  return index;
}

}  // namespace

void Socket::close() {
  if (fd_ != kNoSocket) ::close(fd_);
  fd_ = kNoSocket;
}

bool Socket::quiet() const {
  if (fd_ == kNoSocket) return false;
  pollfd entry{fd_, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready == 0;
}

SocketError Socket::failure(const char* operation, int code) const {
  return SocketError{format("%s %s %s: %s", {operation, transportWord(transport_), peer_, errnoText(code)})};
}

SocketResult<void> Socket::waitFor(Readiness readiness, Deadline deadline, const char* operation) const {
  const short events = readiness == Readiness::readable ? POLLIN : POLLOUT;
  for (;;) {
    pollfd entry{fd_, events, 0};
    const int ready = ::poll(&entry, 1, remainingMillis(deadline));
    if (ready > 0) return {};
    if (ready == 0) return std::unexpected(timedOut(operation));
    if (errno != EINTR) return std::unexpected(failure(operation, errno));
  }
}

namespace {

// Starts a connection on a new non-blocking socket: the socket, and 0 when
// it is connected already, EINPROGRESS while it is being made, or the
// system's error code (the socket is then closed, or was never made).
std::pair<int, int> beginConnect(int family, int type, const sockaddr_storage& storage, socklen_t length) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return {kNoSocket, errno};
  int rc = 0;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0 || errno == EINPROGRESS) return {fd, rc == 0 ? 0 : EINPROGRESS};
  const int code = errno;
  ::close(fd);
  return {kNoSocket, code};
}

// How a connection that poll() found ready went: 0 when it is made, else the
// system's error code.
int connectOutcome(int fd) {
  int code = 0;
  socklen_t codeLength = sizeof code;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &codeLength) != 0) return errno;
  return code;
}

}  // namespace

SocketResult<Socket> Socket::connect(Transport transport, const IpAddress& address, std::uint16_t port,
                                     Deadline deadline, std::string_view zone) {
  const int type = transport == Transport::udp ? SOCK_DGRAM : SOCK_STREAM;
  const int family = address.isV4() ? AF_INET : AF_INET6;
  Socket socket(kNoSocket, transport, formatHostPort(address, port, zone));
  const std::optional<std::uint32_t> scope = zone.empty() ? std::optional<std::uint32_t>(0) : interfaceIndex(zone);
  if (!scope) return std::unexpected(socket.noSuchInterface());
  sockaddr_storage storage{};
  const auto length = static_cast<socklen_t>(fillAddress(address, port, storage, *scope));

  const auto [first, started] = beginConnect(family, type, storage, length);
  if (first == kNoSocket) return std::unexpected(socket.failure("dial", started));
  socket.fd_ = first;
  if (started == 0) return socket;

  // A TCP connection in progress. Its SYN, or the answer to it, may be lost;
  // the system sends it again only after its initial retransmission timeout
  // (1 s, RFC 6298 section 2.1). When it has not been made after
  // kConnectBackupWait, a second attempt to the same address goes out beside
  // it, and the first of the two to end decides: the other is closed.
  Socket backup(kNoSocket, transport, socket.peer_);
  Deadline wait = std::min(deadline, Clock::now() + kConnectBackupWait);
  for (;;) {
    std::array<pollfd, 2> entries{pollfd{socket.fd_, POLLOUT, 0}, pollfd{backup.fd_, POLLOUT, 0}};
    const nfds_t count = backup.fd_ == kNoSocket ? 1 : 2;
    const int ready = ::poll(entries.data(), count, remainingMillis(wait));
    if (ready < 0 && errno != EINTR) return std::unexpected(socket.failure("dial", errno));
    if (ready > 0) {
      // Nothing that poll() reports on a connecting socket leaves it connecting.
      Socket& done = entries[0].revents != 0 ? socket : backup;
      if (const int code = connectOutcome(done.fd_); code != 0) return std::unexpected(done.failure("dial", code));
      return std::move(done);
    }
    if (ready < 0) continue;
    if (Clock::now() >= deadline) return std::unexpected(socket.timedOut("dial"));
    if (backup.fd_ == kNoSocket) {
      const auto [second, code] = beginConnect(family, type, storage, length);
      backup.fd_ = second;
      if (code == 0) return backup;
    }
    wait = deadline;
  }
}

Socket::Transfer Socket::Transfer::ofError(int code) {
  if (code == EINTR) return {Kind::interrupted};
  if (code == EAGAIN || code == EWOULDBLOCK) return {Kind::wouldBlock};
  return {Kind::failed, 0, code};
}

Socket::Transfer Socket::sendSome(std::span<const std::uint8_t> bytes) const {
  const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (sent < 0) return Transfer::ofError(errno);
  return {Transfer::Kind::done, static_cast<std::size_t>(sent)};
}

Socket::Transfer Socket::receiveSome(std::span<std::uint8_t> buffer) const {
  const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
  if (got < 0) return Transfer::ofError(errno);
  return {Transfer::Kind::done, static_cast<std::size_t>(got)};
}

}  // namespace quillfern::net
