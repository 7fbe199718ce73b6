#include "platform/SocketApi.h"

#include "platform/Winsock_win.h"

namespace quillfern::net {

// getaddrinfo() needs Winsock started.
int startSockets() { return winsock::start(); }

// getaddrinfo()'s codes are Winsock error codes.
std::string resolverErrorText(int code) { return winsock::errorText(static_cast<unsigned long>(code)); }

}  // namespace quillfern::net
