// The libcurl transport takes over a TCP connection opened ahead of its
// request, whatever state the system's socket is in, on every libcurl: those
// that connect() a socket handed over connected once more (7.88.0 and
// 7.88.1) and those that do not.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "LoopbackSocket_posix.h"
#include "platform/HttpTransport.h"
#include "platform/Socket.h"

namespace quillfern::http {
namespace {

// An HTTP/1.1 server on 127.0.0.1 that answers each request "ok" and counts
// the connections that it accepted.
class OkServer {
 public:
  std::uint16_t port() const { return listener_.port(); }
  int accepted() const { return accepted_; }

 private:
  void serve(int listener) {
    for (;;) {
      const int connection = ::accept(listener, nullptr, nullptr);
      if (connection < 0) return;
      ++accepted_;
      std::string head;
      char buffer[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      if (head.find("\r\n\r\n") != std::string::npos) {
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      ::close(connection);
    }
  }

  std::atomic<int> accepted_{0};
  // Last, so that it is made after what `serve` uses and ends before it.
  testing::LoopbackListener listener_{[this](int listener) { serve(listener); }};
};

class Collect final : public Receiver {
 public:
  void onHeader(int code, const std::vector<HeaderField>&) override { status = code; }
  bool onBody(std::string_view piece) override {
    body += piece;
    return true;
  }
  int status = 0;
  std::string body;
};

// A connection made by a non-blocking connect() that the system completed
// (as net::Socket makes them), and one whose connect() was repeated after
// that: the system then holds it for connected, and a further connect() on
// it fails (EISCONN). The request is answered either way; the first always
// rides the connection, the second where libcurl leaves it alone. A libcurl
// that gives the connection up goes on to the host's next address: one that
// refuses must not hide that the connection opened ahead was given up.
TEST(CurlTransport, TakesOverAConnectionOpenedAheadInEitherState) {
  struct Case {
    const char* name;
    bool repeated;
    bool refusingAddressAfter;
  };
  for (const Case& c : {Case{"connect() completed by the system", false, false},
                        Case{"connect() repeated", true, false},
                        Case{"connect() repeated, then an address that refuses", true, true}}) {
    SCOPED_TRACE(c.name);
    OkServer server;
    const auto loopback = parseIp("127.0.0.1");
    // Nothing listens there on the server's port.
    const auto refusing = parseIp("127.0.0.2");
    ASSERT_TRUE(loopback && refusing);
    auto socket = net::Socket::connect(net::Transport::tcp, *loopback, server.port(),
                                       net::Clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(socket) << socket.error().text;
    if (c.repeated) {
      const sockaddr_in address = testing::loopbackAddress(server.port());
      ASSERT_EQ(::connect(socket->handle(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }
    OpenedConnection opened{std::move(*socket), *loopback, server.port()};
    auto transport = makeStackTransport();
    ASSERT_TRUE(transport) << transport.error().text;
    Request request;
    request.url = "http://opened.test:" + std::to_string(server.port()) + "/";
    request.addresses = {*loopback};
    if (c.refusingAddressAfter) request.addresses.push_back(*refusing);
    request.opened = &opened;
    request.connectTimeout = request.timeout = std::chrono::seconds(5);
    Collect answer;
    const Outcome outcome = (*transport)->perform(request, answer);
    EXPECT_EQ(outcome.end, Outcome::End::complete) << describe(outcome);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "ok");
    if (!c.repeated) {
      EXPECT_EQ(server.accepted(), 1);
    }
  }
}

}  // namespace
}  // namespace quillfern::http
