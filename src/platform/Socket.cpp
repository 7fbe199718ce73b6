// What the sockets do alike on every system.
#include "platform/Socket.h"

#include <utility>

#include "base/Text.h"

namespace quillfern::net {

const char* transportWord(Transport transport) { return transport == Transport::udp ? "udp" : "tcp"; }

Socket::Socket(Socket&& other) noexcept
    : fd_(std::exchange(other.fd_, kNoSocket)), transport_(other.transport_), peer_(std::move(other.peer_)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, kNoSocket);
    transport_ = other.transport_;
    peer_ = std::move(other.peer_);
  }
  return *this;
}

Socket::~Socket() { close(); }

SocketHandle Socket::release() { return std::exchange(fd_, kNoSocket); }

SocketError Socket::timedOut(const char* operation) const {
  return SocketError{format("%s %s %s: i/o timeout", {operation, transportWord(transport_), peer_}), true};
}

SocketError Socket::endedEarly() const {
  SocketError error{format("read %s %s: unexpected end of stream", {transportWord(transport_), peer_})};
  error.endOfStream = true;
  return error;
}

SocketError Socket::noSuchInterface() const {
  return SocketError{format("dial %s %s: no such network interface", {transportWord(transport_), peer_})};
}

SocketResult<void> Socket::send(std::span<const std::uint8_t> bytes, Deadline deadline) {
  while (!bytes.empty()) {
    if (Clock::now() >= deadline) return std::unexpected(timedOut("write"));
    const Transfer sent = sendSome(bytes);
    if (sent.kind == Transfer::Kind::failed) return std::unexpected(failure("write", sent.code));
    if (sent.kind == Transfer::Kind::wouldBlock) {
      if (auto ready = waitFor(Readiness::writable, deadline, "write"); !ready) return ready;
    }
    if (sent.kind != Transfer::Kind::done) continue;
    if (transport_ == Transport::udp) return {};
    bytes = bytes.subspan(sent.count);
  }
  return {};
}

SocketResult<std::size_t> Socket::receive(std::span<std::uint8_t> buffer, Deadline deadline) {
  // Checked before reading, not only while waiting: a peer that keeps data
  // queued (a flood of datagrams with other IDs) would otherwise hold a loop
  // of reads past its deadline.
  if (Clock::now() >= deadline) return std::unexpected(timedOut("read"));
  for (;;) {
    const Transfer got = receiveSome(buffer);
    if (got.kind == Transfer::Kind::done) return got.count;
    if (got.kind == Transfer::Kind::failed) return std::unexpected(failure("read", got.code));
    if (got.kind == Transfer::Kind::wouldBlock) {
      if (auto ready = waitFor(Readiness::readable, deadline, "read"); !ready) return std::unexpected(ready.error());
    }
  }
}

SocketResult<void> Socket::receiveExactly(std::span<std::uint8_t> buffer, Deadline deadline) {
  while (!buffer.empty()) {
    auto got = receive(buffer, deadline);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected(endedEarly());
    buffer = buffer.subspan(*got);
  }
  return {};
}

}  // namespace quillfern::net
