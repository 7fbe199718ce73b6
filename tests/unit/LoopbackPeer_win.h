// The tests' own peers over Winsock: sockets on 127.0.0.1 at a port the
// system picks.
#pragma once

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>
#include <cstdint>
#include <string>

#include "platform/Socket.h"
#include "platform/Winsock_win.h"

namespace quillfern::testing {

using net::Transport;

// A blocking Winsock socket bound to 127.0.0.1 on a port of the system's
// choice; TCP ones listen.
class Peer {
 public:
  explicit Peer(Transport transport) {
    EXPECT_EQ(winsock::start(), 0);
    fd_ = ::socket(AF_INET, transport == Transport::udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (transport == Transport::tcp) {
      EXPECT_EQ(::listen(fd_, 4), 0);
    }
  }
  ~Peer() { close(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  std::uint16_t port() const { return port_; }
  SOCKET fd() const { return fd_; }
  void close() {
    if (fd_ != INVALID_SOCKET) ::closesocket(fd_);
    fd_ = INVALID_SOCKET;
  }

  // UDP: waits for the client's first datagram, then sends it the given
  // datagram as many times as asked.
  void answerTimes(int count, const std::string& datagram) {
    std::array<char, 2048> buffer{};
    sockaddr_in client{};
    int length = sizeof client;
    ::recvfrom(fd_, buffer.data(), static_cast<int>(buffer.size()), 0, reinterpret_cast<sockaddr*>(&client), &length);
    for (int i = 0; i < count; ++i) {
      ::sendto(fd_, datagram.data(), static_cast<int>(datagram.size()), 0, reinterpret_cast<const sockaddr*>(&client),
               length);
    }
  }

 private:
  SOCKET fd_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

inline std::string peerText(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace quillfern::testing
