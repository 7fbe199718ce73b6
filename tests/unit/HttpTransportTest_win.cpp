// The WinHTTP transport against a scripted HTTP/1.1 server on 127.0.0.1 that
// the tests start themselves. Where Wine's WinHTTP differs from Windows', the
// test says so and checks what Wine gives.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GzipFixture.h"
#include "http/Transport.h"
#include "platform/HttpTransport.h"
#include "platform/Winsock_win.h"

namespace quillfern::http {
namespace {

using fixture::gzip;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

bool underWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return text;
}

// One accepted connection of the server: what the handler answers with.
class Connection {
 public:
  Connection(SOCKET fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
  // Sends what it can until the server stops: a client that reads no more
  // must not hold the server's thread.
  void send(std::string_view bytes) {
    while (!bytes.empty() && !stopping_) {
      fd_set writable;
      FD_ZERO(&writable);
      FD_SET(fd_, &writable);
      timeval wait{0, 20'000};
      const int ready = ::select(0, nullptr, &writable, nullptr, &wait);
      if (ready < 0) return;
      if (ready == 0) continue;
      const int sent = ::send(fd_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 16384)), 0);
      if (sent <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  // Waits, sending nothing, until the server stops.
  void stall() {
    while (!stopping_) std::this_thread::sleep_for(milliseconds(20));
  }
  // Whether the server is still running after a pause.
  bool pause(milliseconds time) {
    std::this_thread::sleep_for(time);
    return !stopping_;
  }

 private:
  SOCKET fd_;
  const std::atomic<bool>& stopping_;
};

// Answers each connection's first request through the handler, then closes
// the connection. The heads of the requests are kept.
class Server {
 public:
  using Handler = std::function<void(Connection&, const std::string& head)>;

  // On 127.0.0.1, or on ::1 when `ipv6`.
  explicit Server(Handler handler, bool ipv6 = false) : handler_(std::move(handler)) {
    EXPECT_EQ(winsock::start(), 0);
    listener_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage address{};
    int length = 0;
    if (ipv6) {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = in6addr_loopback;
      length = sizeof v6;
    } else {
      auto& v4 = reinterpret_cast<sockaddr_in&>(address);
      v4.sin_family = AF_INET;
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof v4;
    }
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), length), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                       : reinterpret_cast<sockaddr_in&>(address).sin_port);
    EXPECT_EQ(::listen(listener_, 8), 0);
    thread_ = std::thread([this] { run(); });
  }
  ~Server() {
    stopping_ = true;
    thread_.join();
    ::closesocket(listener_);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  void run() {
    while (!stopping_) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(listener_, &readable);
      timeval wait{0, 20'000};
      if (::select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
      const SOCKET fd = ::accept(listener_, nullptr, nullptr);
      if (fd == INVALID_SOCKET) continue;
      const std::string head = readHead(fd);
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      Connection connection(fd, stopping_);
      handler_(connection, head);
      ::shutdown(fd, SD_SEND);
      ::closesocket(fd);
    }
  }

  static std::string readHead(SOCKET fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      const int got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    return head;
  }

  Handler handler_;
  SOCKET listener_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
};

Server::Handler answer(std::string bytes) {
  return [bytes = std::move(bytes)](Connection& connection, const std::string&) { connection.send(bytes); };
}

// Keeps what the transport hands over; stops the exchange once `limit`
// bytes of body have arrived.
struct Recorder : Receiver {
  int status = 0;
  std::vector<HeaderField> fields;
  int headers = 0;
  std::string body;
  int pieces = 0;
  std::size_t limit = SIZE_MAX;

  void onHeader(int code, const std::vector<HeaderField>& received) override {
    status = code;
    fields = received;
    ++headers;
  }
  bool onBody(std::string_view piece) override {
    body.append(piece);
    ++pieces;
    return body.size() < limit;
  }
  std::string field(std::string_view name) const {
    for (const auto& field : fields) {
      if (lower(field.name) == lower(std::string(name))) return field.value;
    }
    return "<none>";
  }
};

std::unique_ptr<Transport> transport() {
  auto made = makeTransport();
  EXPECT_TRUE(made.has_value());
  return made ? std::move(*made) : nullptr;
}

Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  request.connectTimeout = milliseconds(5'000);
  request.timeout = milliseconds(10'000);
  return request;
}

Outcome perform(const Request& request, Recorder& recorder) { return transport()->perform(request, recorder); }

// The request's fields, names in lower case, the request line left out.
std::vector<std::string> fieldNames(const std::string& head) {
  std::vector<std::string> names;
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos) {
    const std::size_t next = head.find("\r\n", at + 2);
    const std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    if (line.empty()) break;
    names.push_back(lower(line.substr(0, line.find(':'))));
    at = next;
  }
  return names;
}

bool hasLine(const std::string& head, std::string_view line) {
  return head.find("\r\n" + std::string(line) + "\r\n") != std::string::npos;
}

std::string withLength(std::string_view fields, std::string_view body) {
  return std::string(fields) + "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

TEST(HttpTransportWin, StatusFieldsAndBodyReachTheReceiver) {
  Server server(answer(withLength("HTTP/1.1 203 Partly\r\nX-One: a\r\nX-Two:  b c \r\n", "hello")));
  Recorder recorder;
  const Outcome outcome = perform(get(server.url("/path?q=1")), recorder);
  EXPECT_EQ(outcome.end, Outcome::End::complete) << outcome.text << " / " << outcome.detail;
  EXPECT_TRUE(outcome.headerDone);
  EXPECT_EQ(recorder.headers, 1);
  EXPECT_EQ(recorder.status, 203);
  EXPECT_EQ(recorder.field("X-One"), "a");
  EXPECT_EQ(recorder.field("X-Two"), "b c");
  EXPECT_EQ(recorder.field("Content-Length"), "5");
  EXPECT_EQ(recorder.body, "hello");
  ASSERT_EQ(server.heads().size(), 1u);
  EXPECT_TRUE(server.heads()[0].starts_with("GET /path?q=1 HTTP/1.1\r\n")) << server.heads()[0];
}

// The host of the URL is given to WinHTTP in brackets.
TEST(HttpTransportWin, Ipv6HostInBrackets) {
  Server server(answer(withLength("HTTP/1.1 200 OK\r\n", "over IPv6")), true);
  const std::string authority = "[::1]:" + std::to_string(server.port());
  Recorder recorder;
  const Outcome outcome = perform(get("http://" + authority + "/six"), recorder);
  EXPECT_EQ(outcome.end, Outcome::End::complete) << outcome.text << " / " << outcome.detail;
  EXPECT_EQ(recorder.body, "over IPv6");
  ASSERT_EQ(server.heads().size(), 1u);
  EXPECT_TRUE(server.heads()[0].starts_with("GET /six HTTP/1.1\r\n")) << server.heads()[0];
  EXPECT_TRUE(hasLine(server.heads()[0], "Host: " + authority)) << server.heads()[0];
}

TEST(HttpTransportWin, InterimAnswerIsNotShown) {
  Server server(answer("HTTP/1.1 100 Continue\r\n\r\n" + withLength("HTTP/1.1 200 OK\r\nX-Final: yes\r\n", "done")));
  Recorder recorder;
  const Outcome outcome = perform(get(server.url()), recorder);
  if (underWine()) {
    // Wine's WinHTTP (8.0) takes an interim answer that it did not ask for
    // as the final one and refuses it.
    EXPECT_EQ(outcome.end, Outcome::End::failed);
    EXPECT_EQ(outcome.text, "The server returned an invalid or unrecognized response");
    EXPECT_EQ(recorder.headers, 0);
    return;
  }
  EXPECT_EQ(outcome.end, Outcome::End::complete) << outcome.text << " / " << outcome.detail;
  EXPECT_EQ(recorder.headers, 1);
  EXPECT_EQ(recorder.status, 200);
  EXPECT_EQ(recorder.field("X-Final"), "yes");
  EXPECT_EQ(recorder.body, "done");
}

TEST(HttpTransportWin, BodyArrivesInPieces) {
  Server server([](Connection& connection, const std::string&) {
    connection.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    for (const char* chunk : {"5\r\nfirst\r\n", "6\r\nsecond\r\n", "5\r\nthird\r\n"}) {
      connection.send(chunk);
      if (!connection.pause(milliseconds(150))) return;
    }
    connection.send("0\r\n\r\n");
  });
  Recorder recorder;
  const Outcome outcome = perform(get(server.url()), recorder);
  EXPECT_EQ(outcome.end, Outcome::End::complete) << outcome.text << " / " << outcome.detail;
  EXPECT_EQ(recorder.body, "firstsecondthird");
  EXPECT_GE(recorder.pieces, 2);
}

TEST(HttpTransportWin, LargeBodyArrivesWhole) {
  std::string body(3'000'000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
  Server server(answer(withLength("HTTP/1.1 200 OK\r\n", body)));
  Recorder recorder;
  EXPECT_EQ(perform(get(server.url()), recorder).end, Outcome::End::complete);
  EXPECT_TRUE(recorder.body == body) << recorder.body.size();
}

TEST(HttpTransportWin, ReceiverStopsTheExchange) {
  Server server(answer(withLength("HTTP/1.1 200 OK\r\n", std::string(2'000'000, 'x'))));
  Recorder recorder;
  recorder.limit = 1;
  const Outcome outcome = perform(get(server.url()), recorder);
  EXPECT_EQ(outcome.end, Outcome::End::stopped);
  EXPECT_TRUE(outcome.headerDone);
  EXPECT_EQ(recorder.pieces, 1);
}

// One request that offers gzip, to a server that answers with `fields` and
// `body`; the head of the request is kept in `head`.
Outcome fetchOfferingGzip(const std::string& fields, const std::string& body, Recorder& recorder,
                          std::string* head = nullptr) {
  Server server(answer(withLength(fields, body)));
  Request request = get(server.url());
  request.gzip = true;
  const Outcome outcome = perform(request, recorder);
  const auto heads = server.heads();
  if (head != nullptr && heads.size() == 1) *head = heads[0];
  return outcome;
}

constexpr char kGzipAnswer[] = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n";

// WinHTTP is not asked to decode: the field is ours, and so is the decoding
// (GzipTest.cpp tests the decoder itself). Its Content-Length check counts
// the bytes as sent.
TEST(HttpTransportWin, GzipBodyIsDecoded) {
  std::string text;
  for (int i = 0; i < 20'000; ++i) text += "line " + std::to_string(i) + "\n";
  const std::string encoded = gzip(text);
  Recorder recorder;
  std::string head;
  const Outcome outcome = fetchOfferingGzip(kGzipAnswer, encoded, recorder, &head);
  EXPECT_EQ(outcome.end, Outcome::End::complete) << outcome.text << " / " << outcome.detail;
  EXPECT_TRUE(recorder.body == text) << recorder.body.size();
  EXPECT_NE(lower(head).find("\r\naccept-encoding: gzip\r\n"), std::string::npos) << head;
}

// The gzip stream split across reads at awkward places: inside the gzip
// header, and one byte before its end.
TEST(HttpTransportWin, GzipBodyInPiecesIsDecoded) {
  std::string text;
  for (int i = 0; i < 30'000; ++i) text += std::to_string(i * 7919 % 10007) + ",";
  const std::string encoded = gzip(text);
  const std::vector<std::string> pieces = {encoded.substr(0, 5), encoded.substr(5, encoded.size() - 6),
                                           encoded.substr(encoded.size() - 1)};
  Server server([&](Connection& connection, const std::string&) {
    connection.send("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n");
    for (const std::string& piece : pieces) {
      std::string chunk(16, '\0');
      chunk.resize(static_cast<std::size_t>(std::snprintf(chunk.data(), chunk.size(), "%zx\r\n", piece.size())));
      connection.send(chunk + piece + "\r\n");
      if (!connection.pause(milliseconds(100))) return;
    }
    connection.send("0\r\n\r\n");
  });
  Request request = get(server.url());
  request.gzip = true;
  Recorder recorder;
  const Outcome outcome = perform(request, recorder);
  EXPECT_EQ(outcome.end, Outcome::End::complete) << outcome.text << " / " << outcome.detail;
  EXPECT_TRUE(recorder.body == text) << recorder.body.size();
}

TEST(HttpTransportWin, PlainBodyPassesWhenGzipWasOffered) {
  Recorder recorder;
  EXPECT_EQ(fetchOfferingGzip("HTTP/1.1 200 OK\r\n", "not encoded", recorder).end, Outcome::End::complete);
  EXPECT_EQ(recorder.body, "not encoded");
}

TEST(HttpTransportWin, GzipIsNotOfferedUnlessAsked) {
  Server server(answer(withLength("HTTP/1.1 200 OK\r\n", "")));
  Recorder recorder;
  perform(get(server.url()), recorder);
  ASSERT_EQ(server.heads().size(), 1u);
  EXPECT_EQ(lower(server.heads()[0]).find("accept-encoding"), std::string::npos) << server.heads()[0];
}

TEST(HttpTransportWin, DamagedGzipFails) {
  std::string text(100'000, 'q');
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  const std::string encoded = gzip(text);
  std::string flipped = encoded;
  for (std::size_t i = 20; i < 40; ++i) flipped[i] = static_cast<char>(~flipped[i]);
  struct Case {
    const char* name;
    std::string body;
    // The start of the text that the user reads.
    std::string_view cause;
  };
  const Case cases[] = {
      {"not gzip at all", "plain text that says it is gzip", "damaged gzip body: incorrect header check"},
      {"damaged deflate data", flipped, "damaged gzip body: "},
      {"cut short", encoded.substr(0, encoded.size() / 2), "damaged gzip body: the body ends inside the gzip stream"},
      {"without its trailer", encoded.substr(0, encoded.size() - 8),
       "damaged gzip body: the body ends inside the gzip stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    const Outcome outcome = fetchOfferingGzip(kGzipAnswer, c.body, recorder);
    EXPECT_EQ(outcome.end, Outcome::End::failed) << recorder.body.size();
    EXPECT_TRUE(describe(outcome).starts_with(c.cause)) << describe(outcome);
  }
}

// A small gzip body that inflates to 64 MiB: the receiver's limit must hold
// while it is decoded, the threat being memory without bound.
TEST(HttpTransportWin, InflatingBodyIsHandedOverAsDecoded) {
  const std::string encoded = gzip(std::string(64 << 20, '\0'));
  Recorder recorder;
  recorder.limit = 100'000;
  EXPECT_EQ(fetchOfferingGzip(kGzipAnswer, encoded, recorder).end, Outcome::End::stopped);
  EXPECT_LT(recorder.body.size(), 100'000u + 1'000'000u);
}

// Each stall is longer than the request's limit; the exchange must end as
// timedOut. Whether it ends soon after the limit is not asserted (speed is
// never), only that it ends.
TEST(HttpTransportWin, StallingServerTimesOut) {
  struct Case {
    const char* name;
    Server::Handler handler;
    bool headerDone;
  };
  const Case cases[] = {
      {"no answer", [](Connection& c, const std::string&) { c.stall(); }, false},
      {"half a header",
       [](Connection& c, const std::string&) {
         c.send("HTTP/1.1 200 OK\r\nX-A: b\r\n");
         c.stall();
       },
       false},
      {"half a body",
       [](Connection& c, const std::string&) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
         c.stall();
       },
       true},
      // Each byte comes before a read's own limit passes: only the limit on
      // the whole exchange ends it.
      {"a trickle",
       [](Connection& c, const std::string&) {
         c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
         while (c.pause(milliseconds(100))) c.send("1\r\nx\r\n");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server(c.handler);
    Request request = get(server.url());
    request.timeout = milliseconds(1'500);
    Recorder recorder;
    const Outcome outcome = perform(request, recorder);
    EXPECT_EQ(outcome.end, Outcome::End::timedOut) << outcome.text << " / " << outcome.detail;
    EXPECT_EQ(outcome.headerDone, c.headerDone);
    EXPECT_EQ(outcome.text, "The operation timed out");
    EXPECT_NE(outcome.detail.find(" ms "), std::string::npos) << outcome.detail;
  }
}

// The request's deadline ends it whatever WinHTTP's own limits are, which
// hold for each connection attempt: a name with several addresses would get
// the connection limit once for each. Here the one attempt never ends (a
// listener whose queue is full, so that the system drops the request to
// connect), and the connection limit is far beyond the deadline.
TEST(HttpTransportWin, ConnectionThatNeverCompletesEndsAtTheDeadline) {
  ASSERT_EQ(winsock::start(), 0);
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  // Fills the queue, which is never read.
  const SOCKET queued = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr*>(&address), length), 0);

  Request request = get("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/");
  request.connectTimeout = milliseconds(60'000);
  request.timeout = milliseconds(1'500);
  Recorder recorder;
  const Outcome outcome = perform(request, recorder);
  ::closesocket(queued);
  ::closesocket(listener);
  EXPECT_EQ(outcome.end, Outcome::End::timedOut) << outcome.text << " / " << outcome.detail;
  EXPECT_EQ(outcome.text, "The operation timed out");
  // Where the deadline found the request (a limit of WinHTTP's that passed
  // would be told by its code, "while sending the request").
  EXPECT_TRUE(outcome.detail.ends_with(" ms while connecting")) << outcome.detail;
}

TEST(HttpTransportWin, ClosedPortFailsWithText) {
  std::uint16_t port = 0;
  {
    Server server(answer(""));
    port = server.port();
  }
  Recorder recorder;
  const Outcome outcome = perform(get("http://127.0.0.1:" + std::to_string(port) + "/"), recorder);
  EXPECT_EQ(outcome.end, Outcome::End::failed);
  EXPECT_FALSE(outcome.headerDone);
  EXPECT_EQ(outcome.text, "A connection with the server could not be established");
  EXPECT_EQ(outcome.detail, "A connection with the server could not be established while connecting");
}

TEST(HttpTransportWin, RequestsTheTransportRefuses) {
  struct Case {
    const char* name;
    Request request;
    const char* text;
    const char* detail;
  };
  Request proxied = get("http://example.test/");
  proxied.proxy = "socks5://127.0.0.1:1080";
  Request badField = get("http://127.0.0.1:1/");
  badField.fields = {{"X-Split", "a\r\nInjected: yes"}};
  const Case cases[] = {
      {"not a URL", get("no scheme"), "invalid URL", nullptr},
      {"another scheme", get("ftp://example.test/"), "unsupported URL scheme", "ftp"},
      {"a SOCKS proxy", proxied, "unsupported proxy scheme", "socks5"},
      {"a line end in a field", badField, "invalid request field", "X-Split"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    const Outcome outcome = perform(c.request, recorder);
    EXPECT_EQ(outcome.end, Outcome::End::failed);
    EXPECT_EQ(outcome.text, c.text);
    if (c.detail != nullptr) {
      EXPECT_EQ(outcome.detail, c.detail);
    }
  }
}

TEST(HttpTransportWin, FieldsSentAreOnlyTheOnesGiven) {
  Server server(answer(withLength("HTTP/1.1 200 OK\r\nSet-Cookie: session=1; Path=/\r\n", "")));
  auto client = transport();
  Recorder recorder;
  Request bare = get(server.url());
  EXPECT_EQ(client->perform(bare, recorder).end, Outcome::End::complete);
  Request given = get(server.url());
  given.userAgent = "quillfern-test/1";
  given.fields = {{"Host", "example.test"}, {"X-Extra", "value"}};
  EXPECT_EQ(client->perform(given, recorder).end, Outcome::End::complete);

  const auto heads = server.heads();
  ASSERT_EQ(heads.size(), 2u);
  for (const std::string& head : heads) {
    const auto names = fieldNames(head);
    SCOPED_TRACE(head);
    EXPECT_EQ(std::ranges::count(names, "accept"), 0);
    // The cookie that the first answer set is not sent back.
    EXPECT_EQ(std::ranges::count(names, "cookie"), 0);
    EXPECT_EQ(std::ranges::count(names, "host"), 1);
  }
  EXPECT_EQ(std::ranges::count(fieldNames(heads[0]), "user-agent"), 0) << heads[0];
  EXPECT_TRUE(hasLine(heads[0], "Host: 127.0.0.1:" + std::to_string(server.port()))) << heads[0];
  EXPECT_TRUE(hasLine(heads[1], "User-Agent: quillfern-test/1")) << heads[1];
  EXPECT_TRUE(hasLine(heads[1], "Host: example.test")) << heads[1];
  EXPECT_TRUE(hasLine(heads[1], "X-Extra: value")) << heads[1];
}

TEST(HttpTransportWin, RedirectIsNotFollowed) {
  Server server(answer(withLength("HTTP/1.1 301 Moved\r\nLocation: /elsewhere\r\n", "moved")));
  Recorder recorder;
  const Outcome outcome = perform(get(server.url("/here")), recorder);
  EXPECT_EQ(outcome.end, Outcome::End::complete);
  EXPECT_EQ(recorder.status, 301);
  EXPECT_EQ(recorder.field("Location"), "/elsewhere");
  EXPECT_EQ(recorder.body, "moved");
  EXPECT_EQ(server.heads().size(), 1u);
}

std::string proxyUrl(std::string_view userInfo, const Server& proxy) {
  return "http://" + std::string(userInfo) + "127.0.0.1:" + std::to_string(proxy.port());
}

TEST(HttpTransportWin, RequestGoesThroughTheProxy) {
  Server proxy(answer(withLength("HTTP/1.1 200 OK\r\n", "from the proxy")));
  Request request = get("http://origin.test:8080/a/b?c=d");
  request.proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
  Recorder recorder;
  const Outcome outcome = perform(request, recorder);
  EXPECT_EQ(outcome.end, Outcome::End::complete) << outcome.text << " / " << outcome.detail;
  EXPECT_EQ(recorder.body, "from the proxy");
  ASSERT_EQ(proxy.heads().size(), 1u);
  EXPECT_TRUE(proxy.heads()[0].starts_with("GET http://origin.test:8080/a/b?c=d HTTP/1.1\r\n")) << proxy.heads()[0];
  EXPECT_TRUE(hasLine(proxy.heads()[0], "Host: origin.test:8080")) << proxy.heads()[0];
}

// An https URL goes through a tunnel that the proxy is asked for. A proxy
// that refuses it ends the exchange: its answer is the proxy's and never
// reaches the receiver as the server's (whose redirect would be followed:
// the threat is a proxy that sends an https request where it chooses).
TEST(HttpTransportWin, ProxyThatRefusesTheTunnel) {
  const std::string refusals[] = {
      "HTTP/1.1 403 Forbidden\r\n",
      "HTTP/1.1 502 Bad Gateway\r\n",
      "HTTP/1.1 302 Found\r\nLocation: https://elsewhere.test/\r\n",
  };
  for (const std::string& refusal : refusals) {
    SCOPED_TRACE(refusal);
    Server proxy(answer(withLength(refusal, "refused")));
    Request request = get("https://origin.test/a");
    request.proxy = proxyUrl("", proxy);
    Recorder recorder;
    const Outcome outcome = perform(request, recorder);
    EXPECT_EQ(outcome.end, Outcome::End::failed) << recorder.status;
    EXPECT_FALSE(outcome.headerDone);
    EXPECT_EQ(recorder.headers, 0);
    ASSERT_EQ(proxy.heads().size(), 1u);
    EXPECT_TRUE(proxy.heads()[0].starts_with("CONNECT origin.test:443 HTTP/1.1\r\n")) << proxy.heads()[0];
    if (underWine()) {
      // Wine's WinHTTP (8.0) reads past any answer to CONNECT into the TLS
      // handshake.
      EXPECT_EQ(outcome.detail, outcome.text + " in the TLS handshake");
      continue;
    }
    EXPECT_EQ(outcome.detail, "CONNECT tunnel failed, response " + refusal.substr(9, 3));
  }
}

// A proxy that demands "user:p@ss" (Basic) of every request, and answers
// any other with its challenge.
constexpr char kProxyAuthorization[] = "Proxy-Authorization: Basic dXNlcjpwQHNz";

void demandCredentials(Connection& connection, const std::string& head) {
  if (hasLine(head, kProxyAuthorization)) {
    connection.send(withLength("HTTP/1.1 200 OK\r\n", "through"));
    return;
  }
  connection.send(withLength("HTTP/1.1 407 Proxy Authentication Required\r\n"
                             "Proxy-Authenticate: Basic realm=\"quillfern-test\"\r\n",
                             ""));
}

// The credentials of the proxy's URL answer its Basic challenge, once, and
// are never sent before it asks. (Plain http: for an https URL they go with
// the CONNECT, which Wine's WinHTTP cannot do.)
TEST(HttpTransportWin, ProxyCredentialsAnswerTheChallenge) {
  struct Case {
    const char* userInfo;
    int status;
    // Sends, and the Proxy-Authorization field of the last one.
    std::size_t sends;
    const char* answer;
  };
  const Case cases[] = {
      {"us%65r:p%40ss@", 200, 2, kProxyAuthorization},
      // Refused again: the proxy's answer is the final one, and the
      // challenge is not answered without end.
      {"user:wrong@", 407, 2, "Proxy-Authorization: Basic dXNlcjp3cm9uZw=="},
      {"", 407, 1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.userInfo);
    Server proxy(demandCredentials);
    Request request = get("http://origin.test/a");
    request.proxy = proxyUrl(c.userInfo, proxy);
    Recorder recorder;
    const Outcome outcome = perform(request, recorder);
    EXPECT_EQ(outcome.end, Outcome::End::complete) << outcome.text << " / " << outcome.detail;
    EXPECT_EQ(recorder.status, c.status);
    const auto heads = proxy.heads();
    // One more where the request that answers is challenged again and the
    // stack answers itself: Wine's WinHTTP (8.0) sends no credentials ahead.
    ASSERT_GE(heads.size(), c.sends);
    ASSERT_LE(heads.size(), c.answer != nullptr ? c.sends + 1 : c.sends);
    EXPECT_EQ(std::ranges::count(fieldNames(heads[0]), "proxy-authorization"), 0) << heads[0];
    if (c.answer != nullptr) {
      EXPECT_TRUE(hasLine(heads.back(), c.answer)) << heads.back();
    }
    for (const std::string& head : heads) {
      EXPECT_EQ(std::ranges::count(fieldNames(head), "authorization"), 0) << head;
    }
  }
}

// The threat: the user's Windows logon given to a proxy named by its address
// (where the automatic-logon level does not hold) that asks for NTLM or
// Negotiate. Only a Basic challenge is answered; any other one is the final
// answer, with nothing sent in reply, credentials in the URL or not.
TEST(HttpTransportWin, ProxyChallengeOfAnotherSchemeIsNotAnswered) {
  const char* const challenges[] = {
      "Proxy-Authenticate: NTLM\r\n",
      "Proxy-Authenticate: Negotiate\r\n",
      "Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n",
      "Proxy-Authenticate: Digest realm=\"x\", nonce=\"abc\"\r\n",
  };
  for (const char* challenge : challenges) {
    for (const char* url : {"http://origin.test/a", "https://origin.test/a"}) {
      SCOPED_TRACE(std::string(challenge) + url);
      Server proxy(answer(withLength("HTTP/1.1 407 Proxy Authentication Required\r\n" + std::string(challenge), "")));
      Request request = get(url);
      request.proxy = proxyUrl("user:p%40ss@", proxy);
      Recorder recorder;
      const Outcome outcome = perform(request, recorder);
      ASSERT_EQ(proxy.heads().size(), 1u);
      EXPECT_EQ(std::ranges::count(fieldNames(proxy.heads()[0]), "proxy-authorization"), 0) << proxy.heads()[0];
      if (std::string_view(url).starts_with("http:")) {
        EXPECT_EQ(outcome.end, Outcome::End::complete) << outcome.text << " / " << outcome.detail;
        EXPECT_EQ(recorder.status, 407);
        continue;
      }
      EXPECT_EQ(outcome.end, Outcome::End::failed);
      if (!underWine()) {
        EXPECT_EQ(outcome.detail, "CONNECT tunnel failed, response 407");
      }
    }
  }
}

// A proxy that asks for Basic and then, once answered, for NTLM or
// Negotiate: the request that answered is not let go on to the Windows logon.
TEST(HttpTransportWin, ProxyThatSwitchesToAnotherSchemeGetsNoLogon) {
  for (const char* scheme : {"NTLM", "Negotiate"}) {
    SCOPED_TRACE(scheme);
    std::atomic<int> requests{0};
    Server proxy([&](Connection& connection, const std::string&) {
      const std::string challenge = ++requests == 1 ? "Basic realm=\"x\"" : scheme;
      connection.send(withLength("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " + challenge +
                                     "\r\n",
                                 ""));
    });
    Request request = get("http://origin.test/a");
    request.proxy = proxyUrl("user:p%40ss@", proxy);
    Recorder recorder;
    const Outcome outcome = perform(request, recorder);
    EXPECT_EQ(outcome.end, Outcome::End::complete) << outcome.text << " / " << outcome.detail;
    EXPECT_EQ(recorder.status, 407);
    const auto heads = proxy.heads();
    EXPECT_LE(heads.size(), 3u);
    for (const std::string& head : heads) {
      EXPECT_EQ(head.find("Proxy-Authorization: NTLM"), std::string::npos) << head;
      EXPECT_EQ(head.find("Proxy-Authorization: Negotiate"), std::string::npos) << head;
    }
  }
}

// The credentials stay with the proxy URL that carries them: the same proxy
// named without them gets none, the threat being a password sent where the
// user gave none.
TEST(HttpTransportWin, ProxyCredentialsStayWithTheirProxy) {
  Server proxy(demandCredentials);
  auto client = transport();
  Request with = get("http://origin.test/with");
  with.proxy = proxyUrl("user:p%40ss@", proxy);
  Request without = get("http://origin.test/without");
  without.proxy = proxyUrl("", proxy);
  Recorder first;
  EXPECT_EQ(client->perform(with, first).end, Outcome::End::complete);
  EXPECT_EQ(first.status, 200);
  Recorder second;
  EXPECT_EQ(client->perform(without, second).end, Outcome::End::complete);
  EXPECT_EQ(second.status, 407);
  for (const std::string& head : proxy.heads()) {
    if (head.find("/without ") == std::string::npos) continue;
    EXPECT_EQ(std::ranges::count(fieldNames(head), "proxy-authorization"), 0) << head;
  }
}

// No server's challenge is answered, with the user's logon or anything else.
TEST(HttpTransportWin, ServerChallengeIsNotAnswered) {
  Server server(answer(withLength("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Negotiate\r\n"
                                  "WWW-Authenticate: NTLM\r\nWWW-Authenticate: Basic realm=\"x\"\r\n",
                                  "no")));
  Recorder recorder;
  const Outcome outcome = perform(get(server.url()), recorder);
  EXPECT_EQ(outcome.end, Outcome::End::complete) << outcome.text << " / " << outcome.detail;
  EXPECT_EQ(recorder.status, 401);
  ASSERT_EQ(server.heads().size(), 1u);
  EXPECT_EQ(std::ranges::count(fieldNames(server.heads()[0]), "authorization"), 0) << server.heads()[0];
}

// A tunnel that the proxy refuses for want of credentials reads as that
// refusal, not as a failed handshake with the server.
TEST(HttpTransportWin, TunnelRefusedForCredentials) {
  Server proxy(demandCredentials);
  Request request = get("https://origin.test/a");
  request.proxy = proxyUrl("user:wrong@", proxy);
  Recorder recorder;
  const Outcome outcome = perform(request, recorder);
  EXPECT_EQ(outcome.end, Outcome::End::failed);
  EXPECT_FALSE(outcome.headerDone);
  if (underWine()) {
    // Wine's WinHTTP (8.0) sends no credentials with a CONNECT and reads
    // past its refusal into the TLS handshake.
    EXPECT_EQ(outcome.detail, outcome.text + " in the TLS handshake");
    return;
  }
  EXPECT_EQ(outcome.detail, "CONNECT tunnel failed, response 407");
  EXPECT_TRUE(hasLine(proxy.heads().back(), "Proxy-Authorization: Basic dXNlcjp3cm9uZw==")) << proxy.heads().back();
}

// WinHTTP takes no international name: the host goes in its ASCII form to
// the request line and the Host field (through a proxy, so that no name is
// resolved).
TEST(HttpTransportWin, InternationalHostGoesInItsAsciiForm) {
  Server proxy(answer(withLength("HTTP/1.1 200 OK\r\n", "")));
  Request request = get("http://b\xC3\xBC" "cher.sample.test:8080/a");
  request.proxy = proxyUrl("", proxy);
  Recorder recorder;
  const Outcome outcome = perform(request, recorder);
  EXPECT_EQ(outcome.end, Outcome::End::complete) << outcome.text << " / " << outcome.detail;
  ASSERT_EQ(proxy.heads().size(), 1u);
  const std::string head = proxy.heads()[0];
  EXPECT_TRUE(head.starts_with("GET http://xn--bcher-kva.sample.test:8080/a HTTP/1.1\r\n")) << head;
  EXPECT_TRUE(hasLine(head, "Host: xn--bcher-kva.sample.test:8080")) << head;

  Request noForm = get("http://" + std::string(70, 'a') + "\xC3\xBC.sample.test/");
  noForm.proxy = request.proxy;
  const Outcome refused = perform(noForm, recorder);
  EXPECT_EQ(refused.end, Outcome::End::failed);
  EXPECT_TRUE(refused.detail.starts_with("the host has no ASCII form: ")) << refused.detail;
  EXPECT_EQ(proxy.heads().size(), 1u);
}

// What a hostile or broken server sends must end as failed (or as what it
// means), never crash or hang.
TEST(HttpTransportWin, BrokenAnswersFail) {
  struct Case {
    const char* bytes;
    // Wine's asynchronous WinHTTP (8.0) takes a chunk size that is no number
    // for the body's end, with nothing read.
    bool wineEndsTheBody;
  };
  const Case cases[] = {
      {"", false},
      {"garbage\r\n\r\n", false},
      {"HTTP/1.1 abc OK\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Server server(answer(c.bytes));
    Recorder recorder;
    const Outcome outcome = perform(get(server.url()), recorder);
    if (c.wineEndsTheBody && underWine()) {
      EXPECT_EQ(outcome.end, Outcome::End::complete);
      EXPECT_EQ(recorder.body, "");
      continue;
    }
    EXPECT_EQ(outcome.end, Outcome::End::failed) << recorder.status << " " << recorder.body;
    EXPECT_FALSE(outcome.text.empty());
  }
}

TEST(HttpTransportWin, BodyCutShortFails) {
  Server server(answer("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this"));
  Recorder recorder;
  const Outcome outcome = perform(get(server.url()), recorder);
  EXPECT_EQ(outcome.end, Outcome::End::failed) << recorder.body;
  EXPECT_TRUE(outcome.headerDone);
}

}  // namespace
}  // namespace quillfern::http
