// Random octets from the operating system's cryptographically secure source.
#pragma once

#include <cstdint>
#include <span>

#include "base/Error.h"

namespace quillfern {

// Fills `out` completely, or returns an error and leaves its content unspecified.
Status fillRandom(std::span<std::uint8_t> out);

}  // namespace quillfern
