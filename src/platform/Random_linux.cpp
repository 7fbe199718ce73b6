#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/Text.h"

namespace quillfern {

Status fillRandom(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // getrandom(2) without flags reads the urandom source and blocks only
    // until it has been seeded once after boot.
    const ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(format("getrandom: %s", {std::strerror(errno)}));
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace quillfern
