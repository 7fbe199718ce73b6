// The deadlines of the plain DNS sockets, on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>

#include "platform/Socket.h"

namespace quillfern::net {
namespace {

// A UDP socket on 127.0.0.1 that sends datagrams to whoever the test names.
class Sender {
 public:
  Sender() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~Sender() { ::close(fd_); }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  std::uint16_t port() const { return port_; }

  // Sends to the client's own address, learnt from the datagram it sent first.
  void answerTimes(int count) {
    std::array<std::uint8_t, 512> buffer{};
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&peer), &length);
    const std::uint8_t datagram[12] = {0x12, 0x34, 0x81, 0x80};
    for (int i = 0; i < count; ++i) {
      ::sendto(fd_, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&peer), length);
    }
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Threat: a server (or anyone who can reach the port) keeps datagrams queued,
// none of them the answer; a read loop must still end at its deadline.
TEST(Socket, ReadingEndsAtTheDeadlineEvenWithDataQueued) {
  Sender flood;
  const auto loopback = parseIp("127.0.0.1");
  ASSERT_TRUE(loopback);
  auto socket = Socket::connect(Transport::udp, *loopback, flood.port(), Clock::now() + std::chrono::seconds(2));
  ASSERT_TRUE(socket) << socket.error().text;
  const std::uint8_t query[12] = {0x12, 0x34, 0x01, 0x00};
  ASSERT_TRUE(socket->send(query, Clock::now() + std::chrono::seconds(2)));
  flood.answerTimes(8);

  std::array<std::uint8_t, 512> buffer{};
  // Before the deadline a queued datagram is read at once.
  const auto first = socket->receive(buffer, Clock::now() + std::chrono::seconds(2));
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(*first, 12u);
  // After it, the queue no longer counts.
  const auto late = socket->receive(buffer, Clock::now() - std::chrono::milliseconds(1));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().timeout);
  EXPECT_EQ(late.error().text, "read udp 127.0.0.1:" + std::to_string(flood.port()) + ": i/o timeout");
}

}  // namespace
}  // namespace quillfern::net
