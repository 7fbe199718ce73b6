// The handle of a socket on POSIX systems: a file descriptor.
#pragma once

namespace quillfern::net {

using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;

}  // namespace quillfern::net
