// What the TLS streams do alike on every system.
#include "platform/TlsStream.h"

namespace quillfern::net {

SocketResult<void> TlsStream::receiveExactly(std::span<std::uint8_t> buffer, Deadline deadline) {
  while (!buffer.empty()) {
    auto got = receive(buffer, deadline);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected(endedEarly());
    buffer = buffer.subspan(*got);
  }
  return {};
}

}  // namespace quillfern::net
