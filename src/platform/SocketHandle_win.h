// The handle of a socket on Windows: a Winsock SOCKET, an unsigned integer as
// wide as a pointer. Named here without <winsock2.h>, which stays out of the
// code that uses sockets; Socket_win.cpp checks both against it.
#pragma once

#include <cstdint>

namespace quillfern::net {

using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kNoSocket = ~SocketHandle{0};  // INVALID_SOCKET

}  // namespace quillfern::net
