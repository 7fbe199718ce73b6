// What the sockets do alike on every system.
#include "platform/Socket.h"

#include <algorithm>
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

SocketResult<Socket> Socket::connect(Transport transport, const IpAddress& address, std::uint16_t port,
                                     Deadline deadline, std::string_view zone) {
  Socket first(kNoSocket, transport, formatHostPort(address, port, zone));
  const std::optional<std::uint32_t> scope = zone.empty() ? std::optional<std::uint32_t>(0) : interfaceIndex(zone);
  if (!scope) return std::unexpected(first.noSuchInterface());
  const int started = first.startConnecting(address, port, *scope);
  if (started == 0) return first;
  if (started != kUnderWay) return std::unexpected(first.failure("dial", started));

  // A TCP connection in progress. Its SYN, or the answer to it, may be lost;
  // the system sends it again only after its initial retransmission timeout
  // (1 s, RFC 6298 section 2.1; 3 s on older Windows). When it has not been
  // made after kConnectBackupWait, a second attempt to the same address goes
  // out beside it, and the first of the two to end decides: the other is
  // closed. A second attempt that cannot be started leaves the first to go
  // on alone.
  Socket backup(kNoSocket, transport, first.peer_);
  Deadline wait = std::min(deadline, Clock::now() + kConnectBackupWait);
  for (;;) {
    const std::expected<Socket*, int> ended = firstToEnd(first, backup, wait);
    if (!ended) return std::unexpected(first.failure("dial", ended.error()));
    if (Socket* done = *ended) {
      if (const int code = done->connectOutcome(); code != 0) return std::unexpected(done->failure("dial", code));
      return std::move(*done);
    }
    if (Clock::now() >= deadline) return std::unexpected(first.timedOut("dial"));
    if (backup.fd_ == kNoSocket && backup.startConnecting(address, port, *scope) == 0) return backup;
    wait = deadline;
  }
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
