// Host name resolution through the operating system, within a time limit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/Error.h"
#include "base/IpAddress.h"

namespace quillfern {

// The addresses of a host name, both families, IPv4 first and otherwise in the
// system resolver's order. Fails with the resolver's own text, or a time-out
// text when the limit passes.
Result<std::vector<IpAddress>> resolveHost(const std::string& host, std::chrono::milliseconds limit);

}  // namespace quillfern
