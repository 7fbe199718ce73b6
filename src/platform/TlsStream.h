// A TLS client stream over a connected TCP socket, for DNS over TLS: the
// handshake (TLS 1.2 or later, 1.3 offered where the system's TLS has it),
// the server authenticated as a strict client does, then bytes in and out
// with a deadline on every step.
// OpenSSL on POSIX systems (TlsStream_posix.cpp), Schannel on Windows
// (TlsStream_win.cpp); the DNS code above it is written once.
//
// Authentication: a host name is sent as SNI and the certificate is verified
// for that name against the system's roots; an IP address is not sent as SNI
// and the certificate is verified for that address (an IP address among its
// subject alternative names). `verify` false skips both checks, and nothing
// else.
//
// Threads: a send and a receive may run at the same time on two threads
// (a query leaves while an answer is awaited); the stream takes turns in the
// system's TLS session and waits for the socket without holding it. Two
// sends, or two receives, at once are the caller's to prevent, and so is a
// close while either runs.
//
// Failure contract: as Socket's. Every error is a SocketError whose text
// names what failed; a passed deadline sets `timeout`, a stream the server
// closed early sets `endOfStream`. A refused certificate reads in the words
// of the HTTP transport's refusals on every system ("SSL certificate
// problem: certificate has expired", "SSL: no alternative certificate subject
// name matches target host name 'dns.example'"), so that the DNS-over-TLS and
// the DNS-over-HTTPS failures of one server read alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/Socket.h"

namespace quillfern::net {

struct TlsOptions {
  // The server's host name, or an IP address in its text form (no brackets,
  // no zone): what the certificate must name.
  std::string serverName;
  bool verify = true;
};

class TlsStream {
 public:
  TlsStream() = default;
  TlsStream(TlsStream&& other) noexcept;
  TlsStream& operator=(TlsStream&& other) noexcept;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;
  ~TlsStream();

  // Takes over a connected TCP socket and completes the handshake before the
  // deadline. The socket is closed when the handshake fails.
  static SocketResult<TlsStream> start(Socket socket, const TlsOptions& options, Deadline deadline);

  // Every byte, before the deadline.
  SocketResult<void> send(std::span<const std::uint8_t> bytes, Deadline deadline);

  // What has arrived, at most the buffer's size; 0 when the server has
  // closed the stream (its close_notify, or the connection's end).
  SocketResult<std::size_t> receive(std::span<std::uint8_t> buffer, Deadline deadline);

  // Exactly the buffer's size; a stream that ends first is an error with
  // endOfStream set.
  SocketResult<void> receiveExactly(std::span<std::uint8_t> buffer, Deadline deadline);

  // Sends close_notify when it can without waiting, and closes the socket.
  void close();

 private:
  struct State;  // the system's TLS session, the socket, buffered bytes
  explicit TlsStream(std::unique_ptr<State> state);
  // The error of a read that met the stream's end early (Socket::endedEarly).
  SocketError endedEarly() const;
  std::unique_ptr<State> state_;
};

}  // namespace quillfern::net
