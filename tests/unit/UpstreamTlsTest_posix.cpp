// The DNS-over-TLS upstream against a loopback server over OpenSSL: the
// exchanges of a run share one connection, and a query goes out when it is
// asked, whatever another exchange on the connection is doing.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackSocket_posix.h"
#include "dns/Message.h"
#include "dns/Upstream.h"

namespace quillfern {
namespace {

using namespace std::chrono_literals;

struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using ServerContext = std::unique_ptr<SSL_CTX, ContextFree>;

// A server context with a self-signed certificate made for the test; the
// client skips verification, so nothing need trust it.
ServerContext selfSignedContext() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("dns.sample.test"), -1,
                             -1, 0);
  X509_set_issuer_name(certificate, name);
  X509_sign(certificate, key, EVP_sha256());
  ServerContext context(SSL_CTX_new(TLS_server_method()));
  SSL_CTX_use_certificate(context.get(), certificate);
  SSL_CTX_use_PrivateKey(context.get(), key);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return context;
}

// Exactly the buffer's size from the session; false when it ends first.
bool readAll(SSL* session, std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    const int got = SSL_read(session, buffer.data(), static_cast<int>(buffer.size()));
    if (got <= 0) return false;
    buffer = buffer.subspan(static_cast<std::size_t>(got));
  }
  return true;
}

// A DNS-over-TLS server on 127.0.0.1 that answers only once it holds two
// queries, the second first (RFC 7766 section 6.2.1.1 lets a server answer
// in any order, and wait). It serves one connection, and tells the test of
// each query as it comes.
class PairedServer {
 public:
  std::uint16_t port() const { return listener_.port(); }

  // Waits until `count` queries have come; false after a wait long enough
  // that something else has failed.
  bool heard(std::size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    return heard_.wait_for(hold, 10s, [&] { return queries_ >= count; });
  }

 private:
  void serve(int listener) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    // A client that neither answers nor closes cannot hold the test.
    const timeval patience{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    SSL* session = SSL_new(context_.get());
    SSL_set_fd(session, fd);
    if (SSL_accept(session) == 1) converse(session);
    SSL_free(session);
    ::close(fd);
  }

  void converse(SSL* session) {
    std::vector<std::vector<std::uint8_t>> queries;
    while (queries.size() < 2) {
      std::array<std::uint8_t, 2> prefix{};
      if (!readAll(session, prefix)) return;
      std::vector<std::uint8_t> query(std::size_t{prefix[0]} << 8 | prefix[1]);
      if (!readAll(session, query)) return;
      queries.push_back(std::move(query));
      const std::lock_guard<std::mutex> hold(lock_);
      ++queries_;
      heard_.notify_all();
    }
    for (auto query = queries.rbegin(); query != queries.rend(); ++query) {
      // The query as its own answer: QR set, the ID and the question kept.
      std::vector<std::uint8_t> framed{static_cast<std::uint8_t>(query->size() >> 8),
                                       static_cast<std::uint8_t>(query->size())};
      framed.insert(framed.end(), query->begin(), query->end());
      framed[2 + 2] |= 0x80;
      SSL_write(session, framed.data(), static_cast<int>(framed.size()));
    }
    // Until the client closes the connection.
    std::uint8_t rest = 0;
    while (SSL_read(session, &rest, 1) > 0) {
    }
  }

  ServerContext context_ = selfSignedContext();
  std::mutex lock_;
  std::condition_variable heard_;
  std::size_t queries_ = 0;
  // Last, so that it is made after what `serve` uses and ends before it.
  testing::LoopbackListener listener_{[this](int listener) { serve(listener); }};
};

dns::Message queryFor(std::uint16_t id, std::uint16_t type) {
  dns::Message query;
  query.header.id = id;
  query.header.recursionDesired = true;
  query.question.push_back(dns::Question{"shop.sample.test.", type});
  return query;
}

// Threat: the second lookup of a run starts after the first has sent its
// query and begun to wait for the answer. Its query must still leave on the
// connection at once: held until the first answer comes, it costs a round
// trip, and against a server that answers once it has both queries, both
// lookups wait until their time limit.
TEST(TlsUpstream, AQueryAskedWhileAnotherWaitsForItsAnswerLeavesAtOnce) {
  PairedServer server;
  UpstreamOptions options;
  options.timeout = 5s;
  options.insecureSkipVerify = true;
  const std::string address = "tls://127.0.0.1:" + std::to_string(server.port());
  auto upstream = createUpstream(address, options);
  ASSERT_TRUE(upstream) << upstream.error().text;

  Diagnostics firstLines;
  auto first = std::async(std::launch::async,
                          [&] { return (*upstream)->exchange(queryFor(0x1111, dns::kTypeA), firstLines); });
  // The first query is on the connection, and its exchange waits for an
  // answer that the server holds back. The pause lets that exchange settle
  // into reading the connection before the second is asked, the order that
  // went wrong; an upstream that sends each query when it is asked passes
  // whatever the pause.
  ASSERT_TRUE(server.heard(1));
  std::this_thread::sleep_for(200ms);
  Diagnostics secondLines;
  const Result<dns::Message> second = (*upstream)->exchange(queryFor(0x2222, dns::kTypeHTTPS), secondLines);
  const Result<dns::Message> firstAnswer = first.get();

  ASSERT_TRUE(firstAnswer) << firstAnswer.error().text;
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(firstAnswer->header.id, 0x1111);
  EXPECT_EQ(firstAnswer->question.at(0).type, dns::kTypeA);
  EXPECT_EQ(second->header.id, 0x2222);
  EXPECT_EQ(second->question.at(0).type, dns::kTypeHTTPS);
  EXPECT_TRUE(firstLines.empty());
  EXPECT_TRUE(secondLines.empty());
}

}  // namespace
}  // namespace quillfern
