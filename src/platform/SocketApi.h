// The system's socket API for the platform code that every system shares:
// its declarations (sockaddr_in6, getaddrinfo(), ...) from the header of the
// system the build is for, which the build names in QUILLFERN_SOCKET_API_H
// (SocketApi_posix.h or SocketApi_win.h), and the calls that differ.
#pragma once

#include QUILLFERN_SOCKET_API_H

#include <string>

namespace quillfern::net {

// Makes the socket API ready for the process, at the first call (Winsock's
// start); every call gives 0, or the system's error code when it cannot be.
int startSockets();

// The system's text for an error code of getaddrinfo() or of startSockets().
std::string resolverErrorText(int code);

}  // namespace quillfern::net
