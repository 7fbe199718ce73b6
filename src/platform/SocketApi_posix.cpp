#include "platform/SocketApi.h"

namespace quillfern::net {

// POSIX sockets need no start.
int startSockets() { return 0; }

std::string resolverErrorText(int code) { return gai_strerror(code); }

}  // namespace quillfern::net
