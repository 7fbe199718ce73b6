// Random octets from the system's preferred generator (BCryptGenRandom).
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>

#include "base/Text.h"
#include "platform/Random.h"

namespace quillfern {

Status fillRandom(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const std::size_t chunk = std::min<std::size_t>(out.size(), ULONG_MAX);
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(chunk), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
      return fail(format("BCryptGenRandom: status %s", {std::string(code)}));
    }
    out = out.subspan(chunk);
  }
  return {};
}

}  // namespace quillfern
