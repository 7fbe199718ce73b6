// The TLS client stream on Windows: not built yet. Every handshake fails, so
// that a DNS-over-TLS resolver fails its lookup with a plain reason.
#include "platform/TlsStream.h"

#include <utility>

namespace quillfern::net {

struct TlsStream::State {
  Socket socket;
};

TlsStream::TlsStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
TlsStream::TlsStream(TlsStream&& other) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&& other) noexcept = default;
TlsStream::~TlsStream() = default;

SocketError TlsStream::endedEarly() const { return state_->socket.endedEarly(); }

SocketResult<TlsStream> TlsStream::start(Socket socket, const TlsOptions&, Deadline) {
  socket.close();
  return std::unexpected(SocketError{"DNS over TLS: not built on this system"});
}

SocketResult<void> TlsStream::send(std::span<const std::uint8_t>, Deadline) {
  return std::unexpected(SocketError{"DNS over TLS: not built on this system"});
}

SocketResult<std::size_t> TlsStream::receive(std::span<std::uint8_t>, Deadline) {
  return std::unexpected(SocketError{"DNS over TLS: not built on this system"});
}

void TlsStream::close() {
  if (state_) state_->socket.close();
}

}  // namespace quillfern::net
