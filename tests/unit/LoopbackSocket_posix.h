// Sockets of the tests' own servers, on 127.0.0.1 at a port the system picks.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <thread>
#include <utility>

namespace quillfern::testing {

inline sockaddr_in loopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A socket of `type` bound to 127.0.0.1; `port` receives the port it got.
inline int bindLoopback(int type, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in address = loopbackAddress(0);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// A TCP listener on 127.0.0.1 and a thread of its own that serves it:
// `serve` takes the listening socket, and returns once accept() fails, as it
// does when the listener is destroyed.
class LoopbackListener {
 public:
  explicit LoopbackListener(std::function<void(int)> serve) {
    fd_ = bindLoopback(SOCK_STREAM, port_);
    ::listen(fd_, 8);
    thread_ = std::thread([this, serve = std::move(serve)] { serve(fd_); });
  }
  ~LoopbackListener() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace quillfern::testing
