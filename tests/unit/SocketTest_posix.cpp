// The deadlines of the plain DNS sockets, and a TCP connection whose first
// SYN is lost, on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "LoopbackSocket_posix.h"
#include "platform/Socket.h"

namespace quillfern::net {
namespace {

// A UDP socket on 127.0.0.1 that sends datagrams to whoever the test names.
class Sender {
 public:
  Sender() {
    fd_ = testing::bindLoopback(SOCK_DGRAM, port_);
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

// A TCP listener on 127.0.0.1 whose queue holds one connection (backlog 0),
// filled by a connection of its own: the system drops a SYN to it unanswered,
// as a lossy network would, until the queue is emptied.
class FullListener {
 public:
  FullListener() {
    fd_ = testing::bindLoopback(SOCK_STREAM, port_);
    ::listen(fd_, 0);
    filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = testing::loopbackAddress(port_);
    ::connect(filler_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  ~FullListener() {
    ::close(filler_);
    ::close(fd_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  std::uint16_t port() const { return port_; }

  // Empties the queue once a connection to the port waits for an answer to
  // its SYN (SYN_SENT in /proc/net/tcp), so that the next SYN is answered.
  void emptyAfterFirstSyn() const {
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (!synSent() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::close(::accept(fd_, nullptr, nullptr));
  }

 private:
  bool synSent() const {
    char remote[16];
    std::snprintf(remote, sizeof remote, "0100007F:%04X", port_);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
      // "sl local_address rem_address st ...", st 02 being SYN_SENT.
      if (line.find(std::string(" ") + remote + " 02 ") != std::string::npos) return true;
    }
    return false;
  }

  int fd_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

// The first SYN goes unanswered: the system would send it again only after
// its initial retransmission timeout (1 s), past this deadline; the second
// attempt, kConnectBackupWait later, is answered.
TEST(Socket, ALostSynIsRepairedBeforeTheSystemWouldSendItAgain) {
  FullListener listener;
  const auto loopback = parseIp("127.0.0.1");
  ASSERT_TRUE(loopback);
  auto emptied = std::async(std::launch::async, [&] { listener.emptyAfterFirstSyn(); });
  const auto socket =
      Socket::connect(Transport::tcp, *loopback, listener.port(), Clock::now() + std::chrono::milliseconds(900));
  emptied.get();
  ASSERT_TRUE(socket) << socket.error().text;
}

}  // namespace
}  // namespace quillfern::net
