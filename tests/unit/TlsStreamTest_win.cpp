// The TLS stream over Schannel against the tests' own loopback servers that
// do not speak TLS, or stop speaking: every failure is a value in the
// socket's words, with no crash and no wait past the deadline on hostile
// bytes. Handshakes with real TLS servers are the system tests'.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "LoopbackPeer_win.h"
#include "platform/Socket.h"
#include "platform/TlsStream.h"

namespace quillfern::net {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::Peer;
using testing::peerText;

// A server that accepts one connection and serves it on a thread of its
// own; it keeps the connection until the client closes it, so that only the
// client decides how the exchange ends.
class OneConnection {
 public:
  explicit OneConnection(std::function<void(SOCKET)> serve)
      : listener_(Transport::tcp), thread_([this, serve = std::move(serve)] {
          const SOCKET client = ::accept(listener_.fd(), nullptr, nullptr);
          if (client == INVALID_SOCKET) return;
          serve(client);
          char sink[4096];
          while (::recv(client, sink, sizeof sink, 0) > 0) {
          }
          ::closesocket(client);
        }) {}
  OneConnection(const OneConnection&) = delete;
  OneConnection& operator=(const OneConnection&) = delete;
  // A server whose client never came stops waiting for it.
  ~OneConnection() {
    listener_.close();
    thread_.join();
  }

  std::uint16_t port() const { return listener_.port(); }

 private:
  Peer listener_;
  std::thread thread_;
};

void sendAll(SOCKET client, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int count = ::send(client, bytes.data() + sent, static_cast<int>(bytes.size() - sent), 0);
    if (count <= 0) return;
    sent += static_cast<std::size_t>(count);
  }
}

SocketResult<TlsStream> handshake(std::uint16_t port, Clock::duration limit) {
  const Deadline deadline = Clock::now() + limit;
  auto socket = Socket::connect(Transport::tcp, *parseIp("127.0.0.1"), port, deadline);
  if (!socket) return std::unexpected(socket.error());
  return TlsStream::start(std::move(*socket), TlsOptions{"dns.sample.test", true}, deadline);
}

std::string noise(std::size_t size) {
  std::mt19937 generator(31);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// A server that answers the ClientHello with bytes that are not a TLS
// handshake must fail it at once, by the client's own decision: not at the
// deadline, and not only when the server gives up.
TEST(WinTlsStream, HostileBytesFailTheHandshake) {
  const std::pair<const char*, std::string> cases[] = {
      // A handshake record whose length is past what TLS allows, and bytes
      // enough to fill any buffer that believed it.
      {"oversized record", std::string("\x16\x03\x03\xff\xff", 5) + std::string(70000, 'A')},
      {"plain text", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"},
      {"fatal alert", std::string("\x15\x03\x03\x00\x02\x02\x28", 7)},
      {"noise", noise(50000)},
  };
  for (const auto& [name, junk] : cases) {
    OneConnection server([&junk](SOCKET client) {
      char hello[4096];
      ::recv(client, hello, sizeof hello, 0);
      sendAll(client, junk);
    });
    auto stream = handshake(server.port(), seconds(10));
    ASSERT_FALSE(stream) << name;
    EXPECT_EQ(stream.error().text.rfind("tls: ", 0), 0u) << name << ": " << stream.error().text;
    EXPECT_FALSE(stream.error().timeout) << name;
    EXPECT_FALSE(stream.error().endOfStream) << name;
  }
}

// The end of the handshake's time, and the server's end before it, read in
// the socket's words with their flags.
TEST(WinTlsStream, SilenceAndAnEarlyEndReadAsTheSocketsErrors) {
  {
    OneConnection silent([](SOCKET) {});
    auto stream = handshake(silent.port(), milliseconds(300));
    ASSERT_FALSE(stream);
    EXPECT_TRUE(stream.error().timeout);
    EXPECT_EQ(stream.error().text, "read tcp " + peerText(silent.port()) + ": i/o timeout");
  }
  {
    OneConnection closing([](SOCKET client) {
      char hello[4096];
      ::recv(client, hello, sizeof hello, 0);
      ::shutdown(client, SD_SEND);
    });
    auto stream = handshake(closing.port(), seconds(10));
    ASSERT_FALSE(stream);
    EXPECT_TRUE(stream.error().endOfStream);
    EXPECT_FALSE(stream.error().timeout);
    EXPECT_EQ(stream.error().text, "read tcp " + peerText(closing.port()) + ": unexpected end of stream");
  }
}

}  // namespace
}  // namespace quillfern::net
