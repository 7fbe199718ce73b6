// What the sockets do alike on every system.
#include "platform/Socket.h"

#include <utility>

#include "base/Text.h"

namespace quillfern::net {

const char* transportWord(Transport transport) { return transport == Transport::udp ? "udp" : "tcp"; }

Socket::Socket(Socket&& other) noexcept
    : fd_(std::exchange(other.fd_, kNoHandle)), transport_(other.transport_), peer_(std::move(other.peer_)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, kNoHandle);
    transport_ = other.transport_;
    peer_ = std::move(other.peer_);
  }
  return *this;
}

Socket::~Socket() { close(); }

SocketError Socket::timedOut(const char* operation) const {
  return SocketError{format("%s %s %s: i/o timeout", {operation, transportWord(transport_), peer_}), true};
}

SocketError Socket::noSuchInterface() const {
  return SocketError{format("dial %s %s: no such network interface", {transportWord(transport_), peer_})};
}

SocketResult<void> Socket::receiveExactly(std::span<std::uint8_t> buffer, Deadline deadline) {
  while (!buffer.empty()) {
    auto got = receive(buffer, deadline);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) {
      SocketError error{format("read %s %s: unexpected end of stream", {transportWord(transport_), peer_})};
      error.endOfStream = true;
      return std::unexpected(std::move(error));
    }
    buffer = buffer.subspan(*got);
  }
  return {};
}

}  // namespace quillfern::net
