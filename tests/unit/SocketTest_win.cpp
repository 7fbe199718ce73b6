// The plain DNS sockets over Winsock, on loopback: the same outcomes and texts
// as on POSIX, from peers that the tests start themselves.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "LoopbackPeer_win.h"
#include "platform/Socket.h"

namespace quillfern::net {
namespace {

using testing::Peer;
using testing::peerText;

using std::chrono::milliseconds;
using std::chrono::seconds;

// A port on 127.0.0.1 that nothing listens on: bound, then released.
std::uint16_t closedPort(Transport transport) {
  Peer peer(transport);
  return peer.port();
}

SocketResult<Socket> dial(Transport transport, std::uint16_t port, Clock::duration limit = seconds(5)) {
  return Socket::connect(transport, *parseIp("127.0.0.1"), port, Clock::now() + limit);
}

const std::uint8_t kQuery[12] = {0x12, 0x34, 0x01, 0x00};

// Threat: a server (or anyone who can reach the port) keeps datagrams queued,
// none of them the answer; a read loop must still end at its deadline.
TEST(WinSocket, ReadingEndsAtTheDeadlineEvenWithDataQueued) {
  Peer flood(Transport::udp);
  auto socket = dial(Transport::udp, flood.port());
  ASSERT_TRUE(socket) << socket.error().text;
  ASSERT_TRUE(socket->send(kQuery, Clock::now() + seconds(2)));
  flood.answerTimes(8, std::string("\x12\x34\x81\x80\0\0\0\0\0\0\0\0", 12));

  std::array<std::uint8_t, 512> buffer{};
  const auto first = socket->receive(buffer, Clock::now() + seconds(2));
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(*first, 12u);
  const auto late = socket->receive(buffer, Clock::now() - milliseconds(1));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().timeout);
  EXPECT_EQ(late.error().text, "read udp " + peerText(flood.port()) + ": i/o timeout");
}

// Windows cuts a long datagram to the buffer and fails the read with
// WSAEMSGSIZE; the plain DNS client wants the cut datagram, as on POSIX.
TEST(WinSocket, ALongDatagramIsCutToTheBuffer) {
  Peer server(Transport::udp);
  auto socket = dial(Transport::udp, server.port());
  ASSERT_TRUE(socket) << socket.error().text;
  ASSERT_TRUE(socket->send(kQuery, Clock::now() + seconds(2)));
  server.answerTimes(1, std::string(700, 'x'));
  std::array<std::uint8_t, 512> buffer{};
  const auto got = socket->receive(buffer, Clock::now() + seconds(2));
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(*got, 512u);
  EXPECT_EQ(buffer[511], 'x');
}

// A datagram to a port that nothing listens on draws an ICMP port unreachable.
// Windows reports it on the next read as WSAECONNRESET; Wine leaves it as
// WSAECONNREFUSED in SO_ERROR without waking the wait. Either way the read
// fails at once with Linux's text, as a network error and not a time-out, so
// that the plain DNS client repeats the attempt and reports the refusal.
TEST(WinSocket, AClosedUdpPortIsRefused) {
  const std::uint16_t port = closedPort(Transport::udp);
  auto socket = dial(Transport::udp, port);
  ASSERT_TRUE(socket) << socket.error().text;
  const Deadline deadline = Clock::now() + seconds(5);
  ASSERT_TRUE(socket->send(kQuery, deadline));
  std::array<std::uint8_t, 512> buffer{};
  const auto got = socket->receive(buffer, deadline);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "read udp " + peerText(port) + ": connection refused");
  EXPECT_FALSE(got.error().timeout);
  EXPECT_LT(Clock::now(), deadline);
}

TEST(WinSocket, AClosedTcpPortIsRefused) {
  const std::uint16_t port = closedPort(Transport::tcp);
  // Windows sends the SYN again after a reset, by default for about two
  // seconds; the refusal must come back within the default DNS time limit,
  // or a refused TCP fallback would read as a time-out.
  const auto socket = dial(Transport::tcp, port, seconds(2));
  ASSERT_FALSE(socket);
  EXPECT_EQ(socket.error().text, "dial tcp " + peerText(port) + ": connection refused");
  EXPECT_FALSE(socket.error().timeout);
}

// A silent peer costs the whole limit and no more: the wait ends at the
// deadline, not before it, with the time-out flag that the diagnostic line
// depends on.
TEST(WinSocket, SilentPeersTimeOutAtTheDeadline) {
  std::array<std::uint8_t, 512> buffer{};
  {
    Peer silent(Transport::udp);
    auto socket = dial(Transport::udp, silent.port());
    ASSERT_TRUE(socket) << socket.error().text;
    ASSERT_TRUE(socket->send(kQuery, Clock::now() + seconds(2)));
    const Deadline deadline = Clock::now() + milliseconds(300);
    const auto got = socket->receive(buffer, deadline);
    EXPECT_GE(Clock::now(), deadline);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().timeout);
    EXPECT_EQ(got.error().text, "read udp " + peerText(silent.port()) + ": i/o timeout");
  }
  {
    Peer silent(Transport::tcp);
    auto socket = dial(Transport::tcp, silent.port());
    ASSERT_TRUE(socket) << socket.error().text;
    const Deadline deadline = Clock::now() + milliseconds(300);
    const auto got = socket->receiveExactly(std::span(buffer).first(2), deadline);
    EXPECT_GE(Clock::now(), deadline);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().timeout);
    EXPECT_EQ(got.error().text, "read tcp " + peerText(silent.port()) + ": i/o timeout");
  }
  {
    Peer server(Transport::udp);
    auto socket = dial(Transport::udp, server.port());
    ASSERT_TRUE(socket) << socket.error().text;
    const auto sent = socket->send(kQuery, Clock::now() - milliseconds(1));
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().timeout);
    EXPECT_EQ(sent.error().text, "write udp " + peerText(server.port()) + ": i/o timeout");
  }
}

// A framed TCP exchange whose answer is read in pieces, and one whose peer
// closes the stream before the answer is whole.
TEST(WinSocket, TcpStreams) {
  Peer server(Transport::tcp);
  std::thread peer([&] {
    for (const bool complete : {true, false}) {
      const SOCKET client = ::accept(server.fd(), nullptr, nullptr);
      std::array<char, 64> request{};
      int have = 0;
      while (have < 14) {
        const int got = ::recv(client, request.data() + have, static_cast<int>(request.size()) - have, 0);
        if (got <= 0) break;
        have += got;
      }
      // The length prefix and the first octets, then the rest a moment later.
      ::send(client, "\x00\x04\xAB", 3, 0);
      std::this_thread::sleep_for(milliseconds(50));
      if (complete) ::send(client, "\xCD\xEF\x01", 3, 0);
      ::shutdown(client, SD_SEND);
      ::closesocket(client);
    }
  });

  const std::uint8_t framed[14] = {0x00, 0x0C, 0x12, 0x34, 0x01, 0x00};
  std::array<std::uint8_t, 6> answer{};
  {
    auto socket = dial(Transport::tcp, server.port());
    ASSERT_TRUE(socket) << socket.error().text;
    ASSERT_TRUE(socket->send(framed, Clock::now() + seconds(5)));
    const auto got = socket->receiveExactly(answer, Clock::now() + seconds(5));
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(answer, (std::array<std::uint8_t, 6>{0x00, 0x04, 0xAB, 0xCD, 0xEF, 0x01}));
  }
  {
    auto socket = dial(Transport::tcp, server.port());
    ASSERT_TRUE(socket) << socket.error().text;
    ASSERT_TRUE(socket->send(framed, Clock::now() + seconds(5)));
    const auto got = socket->receiveExactly(answer, Clock::now() + seconds(5));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().endOfStream);
    EXPECT_FALSE(got.error().timeout);
    EXPECT_EQ(got.error().text, "read tcp " + peerText(server.port()) + ": unexpected end of stream");
  }
  peer.join();
}

}  // namespace
}  // namespace quillfern::net
