#include "platform/Socket.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

std::optional<std::uint32_t> Socket::interfaceIndex(std::string_view zone) {
  if (const std::optional<std::uint32_t> number = parseZoneIndex(zone)) return number;
  const unsigned index = ::if_nametoindex(std::string(zone).c_str());
  if (index == 0) return std::nullopt;
  return index;
}

int Socket::startConnecting(const IpAddress& address, std::uint16_t port, std::uint32_t scope) {
  const int type = transport_ == Transport::udp ? SOCK_DGRAM : SOCK_STREAM;
  const int fd = ::socket(address.isV4() ? AF_INET : AF_INET6, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  sockaddr_storage storage{};
  const auto length = static_cast<socklen_t>(fillAddress(address, port, storage, scope));
  int rc = 0;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&storage), length);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EINPROGRESS) {
    const int code = errno;
    ::close(fd);
    return code;
  }
  fd_ = fd;
  return rc == 0 ? 0 : kUnderWay;
}

std::expected<Socket*, int> Socket::firstToEnd(Socket& one, Socket& other, Deadline deadline) {
  for (;;) {
    // poll() passes over an entry whose descriptor is negative: a socket
    // that is closed.
    std::array<pollfd, 2> entries{pollfd{one.fd_, POLLOUT, 0}, pollfd{other.fd_, POLLOUT, 0}};
    const int ready = ::poll(entries.data(), entries.size(), remainingMillis(deadline));
    // Nothing that poll() reports on a connecting socket leaves it connecting.
    if (ready > 0) return entries[0].revents != 0 ? &one : &other;
    if (ready == 0) return nullptr;
    if (errno != EINTR) return std::unexpected(errno);
  }
}

int Socket::connectOutcome() const {
  int code = 0;
  socklen_t codeLength = sizeof code;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &code, &codeLength) != 0) return errno;
  return code;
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
