// The TLS client stream over OpenSSL: a non-blocking socket that OpenSSL
// reads and writes itself, and the socket's waits between its calls, so that
// every step keeps its deadline. OpenSSL's calls on the session take its
// lock and the waits are made without it, so that a send and a receive can
// wait at the same time.
#include "platform/TlsStream.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "base/IpAddress.h"
#include "base/Text.h"
#include "platform/TrustedRoots.h"

namespace quillfern::net {
namespace {

struct SessionFree {
  void operator()(SSL* session) const { SSL_free(session); }
};

// The text of OpenSSL's first queued error, without its code numbers, and
// the queue emptied.
std::string libraryError(std::string_view fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  const char* reason = ERR_reason_error_string(code);
  if (reason == nullptr) return std::string(fallback);
  return reason;
}

// Why a handshake was refused by the verification of the server's
// certificate, in the words of the HTTP transport's refusals; empty when the
// certificate was not what failed.
std::string certificateRefusal(const SSL* session, const TlsOptions& options) {
  const long result = SSL_get_verify_result(session);
  if (result == X509_V_OK) return {};
  if (result == X509_V_ERR_HOSTNAME_MISMATCH || result == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    return "SSL: no alternative certificate subject name matches target host name '" + options.serverName + "'";
  }
  return std::string("SSL certificate problem: ") + X509_verify_cert_error_string(result);
}

// The system's roots, read as the HTTP transport reads them: through the
// directory that OpenSSL's defaults name (SSL_CERT_DIR, else the one it was
// built with) when it holds hashed links, else through OpenSSL's defaults
// (the bundle file too).
bool loadSystemRoots(SSL_CTX* context) {
  const char* directory = std::getenv(X509_get_default_cert_dir_env());
  if (directory == nullptr) directory = X509_get_default_cert_dir();
  if (holdsHashedRoots(directory)) return SSL_CTX_load_verify_dir(context, directory) == 1;
  return SSL_CTX_set_default_verify_paths(context) == 1;
}

// TLS 1.2 or later (OpenSSL offers 1.3 too), with the system's roots.
SSL_CTX* makeContext() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return nullptr;
  // A server that drops the connection without close_notify has still
  // ended the stream; the DNS framing tells a cut message apart.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(context, SSL_MODE_AUTO_RETRY);
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 || !loadSystemRoots(context)) {
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}

// One context for the process, made at the first connection: the roots it
// has read serve every connection after it. It is never freed, as a
// connection of a lookup that is no longer wanted may still use it while
// the process ends. Null when it could not be made.
SSL_CTX* sharedContext() {
  static SSL_CTX* const context = makeContext();
  return context;
}

// The session's checks: the peer verified unless the caller skips it; SNI
// and the certificate's name for a host name, the certificate's IP address
// for an address.
bool setPeerChecks(SSL* session, const TlsOptions& options) {
  const bool isAddress = parseIp(options.serverName).has_value();
  if (!isAddress && SSL_set_tlsext_host_name(session, options.serverName.c_str()) != 1) return false;
  if (!options.verify) {
    SSL_set_verify(session, SSL_VERIFY_NONE, nullptr);
    return true;
  }
  SSL_set_verify(session, SSL_VERIFY_PEER, nullptr);
  if (isAddress) {
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), options.serverName.c_str()) == 1;
  }
  SSL_set_hostflags(session, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set1_host(session, options.serverName.c_str()) == 1;
}

// Small writes leave at once: the handshake's last flight and a query
// right after it would otherwise wait for an acknowledgement (Nagle's
// algorithm), a round trip each.
void sendAtOnce(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Whether an OpenSSL call is a read, for which the stream's end is data.
enum class Call { handshake, write, read };

}  // namespace

struct TlsStream::State {
  Socket socket;
  std::unique_ptr<SSL, SessionFree> session;
  TlsOptions options;
  // Held while an OpenSSL call runs on the session: a send and a receive on
  // two threads take turns in OpenSSL, and wait for the socket apart.
  std::mutex lock;

  // Runs an OpenSSL call on the session until it succeeds, waiting between
  // tries for what the socket must become. A positive count, or 0 for a read
  // that met the stream's end (the server's close_notify, or the
  // connection's end without it).
  template <class Step>
  SocketResult<int> drive(Call call, Step step, Deadline deadline) {
    const char* operation = call == Call::write ? "write" : "read";
    for (;;) {
      if (Clock::now() >= deadline) return std::unexpected(socket.timedOut(operation));
      Socket::Readiness wanted = Socket::Readiness::readable;
      {
        const std::lock_guard<std::mutex> hold(lock);
        ERR_clear_error();
        const int rc = step(session.get());
        if (rc > 0) return rc;
        switch (SSL_get_error(session.get(), rc)) {
          case SSL_ERROR_WANT_READ: break;
          case SSL_ERROR_WANT_WRITE: wanted = Socket::Readiness::writable; break;
          case SSL_ERROR_ZERO_RETURN:
            if (call == Call::read) return 0;
            return std::unexpected(SocketError{format("tls: %s", {libraryError("protocol error")})});
          case SSL_ERROR_SYSCALL: {
            const int system = errno;
            ERR_clear_error();
            if (system != 0) return std::unexpected(socket.failure(operation, system));
            // The connection's end without close_notify ends the stream as well.
            if (call == Call::read) return 0;
            return std::unexpected(socket.endedEarly());
          }
          default: return std::unexpected(SocketError{format("tls: %s", {libraryError("protocol error")})});
        }
      }
      if (auto ready = socket.waitFor(wanted, deadline, operation); !ready) return std::unexpected(ready.error());
    }
  }
};

TlsStream::TlsStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
TlsStream::TlsStream(TlsStream&& other) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&& other) noexcept = default;
TlsStream::~TlsStream() = default;

SocketError TlsStream::endedEarly() const { return state_->socket.endedEarly(); }

SocketResult<TlsStream> TlsStream::start(Socket socket, const TlsOptions& options, Deadline deadline) {
  auto state = std::make_unique<State>();
  state->socket = std::move(socket);
  sendAtOnce(static_cast<int>(state->socket.handle()));
  state->options = options;
  ERR_clear_error();
  if (SSL_CTX* context = sharedContext(); context != nullptr) state->session.reset(SSL_new(context));
  if (!state->session || !setPeerChecks(state->session.get(), options) ||
      SSL_set_fd(state->session.get(), static_cast<int>(state->socket.handle())) != 1) {
    return std::unexpected(SocketError{format("tls: %s", {libraryError("cannot set up the session")})});
  }
  auto done = state->drive(Call::handshake, SSL_connect, deadline);
  if (!done) {
    // A refused certificate says why, whatever the handshake's own error.
    std::string refusal = certificateRefusal(state->session.get(), options);
    if (!refusal.empty() && !done.error().timeout) return std::unexpected(SocketError{std::move(refusal)});
    return std::unexpected(done.error());
  }
  return TlsStream(std::move(state));
}

SocketResult<void> TlsStream::send(std::span<const std::uint8_t> bytes, Deadline deadline) {
  while (!bytes.empty()) {
    const int count = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
    auto written = state_->drive(
        Call::write, [&](SSL* session) { return SSL_write(session, bytes.data(), count); }, deadline);
    if (!written) return std::unexpected(written.error());
    bytes = bytes.subspan(static_cast<std::size_t>(*written));
  }
  return {};
}

SocketResult<std::size_t> TlsStream::receive(std::span<std::uint8_t> buffer, Deadline deadline) {
  const int count = static_cast<int>(std::min<std::size_t>(buffer.size(), INT_MAX));
  auto read = state_->drive(
      Call::read, [&](SSL* session) { return SSL_read(session, buffer.data(), count); }, deadline);
  if (!read) return std::unexpected(read.error());
  return static_cast<std::size_t>(*read);
}

void TlsStream::close() {
  if (!state_) return;
  {
    const std::lock_guard<std::mutex> hold(state_->lock);
    if (state_->session) {
      // One try, without waiting: the socket is closed after it either way.
      ERR_clear_error();
      SSL_shutdown(state_->session.get());
      ERR_clear_error();
      state_->session.reset();
    }
  }
  state_->socket.close();
}

}  // namespace quillfern::net
