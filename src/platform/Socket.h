// A thin layer over the operating system's sockets for the plain DNS
// transport, and for the connection that the registration lookup opens ahead
// of its request: a connected UDP or TCP socket with deadlines on every step.
//
// Failure contract: every operation returns a SocketError whose text names
// the operation, the transport and the peer ("read udp 192.0.2.53:53: i/o
// timeout") and tells a passed deadline apart from other failures.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/IpAddress.h"
// The system's socket handle (SocketHandle_posix.h or SocketHandle_win.h),
// named by the build.
#include QUILLFERN_SOCKET_HANDLE_H

namespace quillfern::net {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

enum class Transport { udp, tcp };

// How long a TCP connection attempt goes unanswered before a second attempt
// to the same address goes out beside it. A few round trips of the networks
// that users are on (20 to 100 ms), long enough that a connection on such a
// network is made before it and no second SYN goes out, and a quarter of the
// system's own wait before it sends a lost SYN again (1 s).
inline constexpr std::chrono::milliseconds kConnectBackupWait{250};

// "udp" or "tcp".
const char* transportWord(Transport transport);

struct SocketError {
  std::string text;
  bool timeout = false;     // a deadline passed
  bool endOfStream = false; // the peer closed a TCP stream early
};

template <class T>
using SocketResult = std::expected<T, SocketError>;

class Socket {
 public:
  Socket() = default;
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  // Opens a socket connected to the address and port; a TCP connection must
  // be established before the deadline. A TCP attempt that is not answered
  // within kConnectBackupWait gets a second one to the same address beside
  // it; the first to end decides and the other is closed. A zone (an
  // interface name or number) chooses the link of a link-local address; one
  // that names no interface fails with "dial <transport> <peer>: no such
  // network interface".
  static SocketResult<Socket> connect(Transport transport, const IpAddress& address, std::uint16_t port,
                                      Deadline deadline, std::string_view zone = {});

  // UDP: one datagram. TCP: every byte, before the deadline.
  SocketResult<void> send(std::span<const std::uint8_t> bytes, Deadline deadline);

  // UDP: one datagram, cut to the buffer's size. TCP: what has arrived, at
  // most the buffer's size; 0 when the peer has closed the stream.
  SocketResult<std::size_t> receive(std::span<std::uint8_t> buffer, Deadline deadline);

  // TCP: exactly the buffer's size; a stream that ends first is an error
  // with endOfStream set.
  SocketResult<void> receiveExactly(std::span<std::uint8_t> buffer, Deadline deadline);

  void close();

  // True while the socket is open, nothing has arrived on it and the peer has
  // not closed it: a TCP connection opened ahead of the protocol that speaks
  // first on it (a TLS client) is still fit for use.
  bool quiet() const;

  // The system's handle, still owned by the socket; kNoSocket when closed.
  SocketHandle handle() const { return fd_; }

  // Hands the system's handle over to a new owner; the socket is then closed
  // as far as it is concerned. kNoSocket when it was closed.
  SocketHandle release();

  enum class Readiness { readable, writable };

  // Waits until the socket can be read or written, for a protocol that reads
  // and writes the socket itself (TlsStream); a passed deadline is the
  // operation's time-out, in the words of the socket's own reads and writes.
  SocketResult<void> waitFor(Readiness readiness, Deadline deadline, const char* operation) const;

  // The error of an operation that passed its deadline, or that failed with
  // the system's error code: "read tcp 192.0.2.53:853: i/o timeout".
  SocketError timedOut(const char* operation) const;
  SocketError failure(const char* operation, int code) const;
  // The error of a read that met the stream's end before it had all it
  // needed: "read tcp 192.0.2.53:853: unexpected end of stream", with
  // endOfStream set.
  SocketError endedEarly() const;

 private:

  // What one system call that sends or receives did. The loops around the
  // calls are the same on every system (Socket.cpp); the calls and the
  // meaning of their error codes are the system's.
  struct Transfer {
    enum class Kind { done, interrupted, wouldBlock, failed };
    Kind kind = Kind::done;
    std::size_t count = 0;  // bytes, when done
    int code = 0;           // the system's error code, when failed

    // The transfer that failed with a system's error code.
    static Transfer ofError(int code);
  };

  Socket(SocketHandle fd, Transport transport, std::string peer)
      : fd_(fd), transport_(transport), peer_(std::move(peer)) {}
  SocketError noSuchInterface() const;

  // The steps of a connection attempt, each system's own. connect() takes
  // them, and races two TCP attempts, alike on every system (Socket.cpp).

  // The interface that a zone names: its number, or the index of the
  // interface of that name; none when there is no such interface.
  static std::optional<std::uint32_t> interfaceIndex(std::string_view zone);
  // What startConnecting() returns while the connection is being made.
  static constexpr int kUnderWay = -1;
  // Starts a connection to the address, port and interface (0 for none) on
  // a new non-blocking socket of the transport, which this one then holds:
  // 0 when it is made at once, kUnderWay while it is being made, or the
  // system's error code (nothing is held then).
  int startConnecting(const IpAddress& address, std::uint16_t port, std::uint32_t scope);
  // Waits until the attempt under way on either socket ends (a closed one is
  // not waited for), or until the deadline: the socket whose attempt ended,
  // nullptr at the deadline, or the system's error code.
  static std::expected<Socket*, int> firstToEnd(Socket& one, Socket& other, Deadline deadline);
  // How an attempt that has ended went: 0 when the connection is made, else
  // the system's error code.
  int connectOutcome() const;

  Transfer sendSome(std::span<const std::uint8_t> bytes) const;
  Transfer receiveSome(std::span<std::uint8_t> buffer) const;

  SocketHandle fd_ = kNoSocket;
  Transport transport_ = Transport::udp;
  std::string peer_;
};

}  // namespace quillfern::net
