// Plain DNS over UDP, with copies of the query inside an attempt while no
// answer has come, one repeat after a network error and one fallback to TCP
// (RFC 1035 section 4.2, RFC 7766) when the answer is truncated or does not
// answer the question that was asked.
#include "dns/UpstreamPlain.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>
#include <vector>

#include "base/Text.h"
#include "dns/UpstreamDiagnostics.h"
#include "platform/HostResolve.h"
#include "platform/Socket.h"

namespace quillfern {
namespace {

using net::Transport;

// RFC 1035 section 4.2.2: a TCP message is preceded by its length in two octets.
constexpr std::size_t kLengthPrefix = 2;

// Why an attempt failed: a network-level failure is tried once more, a
// message that could not be read is not.
struct AttemptError {
  Error error;
  bool network = false;
  bool timeout = false;
};

AttemptError fromSocket(net::SocketError e) {
  return AttemptError{Error{std::move(e.text)}, true, e.timeout};
}

AttemptError fromMessage(Error e) { return AttemptError{std::move(e), false, false}; }

// What one attempt brought back. A truncated datagram whose body did not
// decode has only its header.
struct Reply {
  std::optional<dns::Message> message;
  bool truncated = false;
};

using AttemptResult = std::expected<Reply, AttemptError>;

// The outcome of one pass (UDP, or the TCP fallback).
struct Pass {
  Result<dns::Message> result = fail("no answer");
  bool timedOut = false;
  bool wantsTcp = false;  // UDP only: TC set or a bad question section
};

class PlainUpstream final : public Upstream {
 public:
  PlainUpstream(PlainServer server, std::chrono::seconds timeout)
      : server_(std::move(server)), timeout_(timeout), resendTimes_(udpResendTimes(timeout)) {}

  // Each exchange has sockets of its own and changes nothing of the
  // upstream, so several can run at once.
  Result<dns::Message> exchange(const dns::Message& query, Diagnostics& diagnostics) override {
    Result<std::vector<IpAddress>> addresses = serverAddresses();
    if (!addresses) return std::unexpected(addresses.error());

    Pass udp = runPass(Transport::udp, query, *addresses);
    if (!udp.wantsTcp) return finish(Transport::udp, std::move(udp), diagnostics);
    return finish(Transport::tcp, runPass(Transport::tcp, query, *addresses), diagnostics);
  }

  Status close() override { return {}; }

  std::string address() const override { return server_.serverText; }

 private:
  Result<dns::Message> finish(Transport transport, Pass pass, Diagnostics& diagnostics) const {
    if (!pass.result && pass.timedOut) {
      diagnostics.push_back(timeoutLine(server_.serverText, net::transportWord(transport), pass.result.error()));
    }
    return std::move(pass.result);
  }

  // An IP literal as it is; a host name through the system, IPv4 first.
  Result<std::vector<IpAddress>> serverAddresses() const {
    if (server_.ip) return std::vector<IpAddress>{*server_.ip};
    Result<std::vector<IpAddress>> resolved = resolveHost(server_.host, timeout_);
    if (resolved) return resolved;
    const Error resolving = wrap("resolving hostname", resolved.error());
    return std::unexpected(wrap(format("dialing %q", {server_.serverText}), resolving));
  }

  // The first address that opens; the errors of all that did not, one per line.
  std::expected<net::Socket, AttemptError> dial(Transport transport, const std::vector<IpAddress>& addresses,
                                                bool again) const {
    std::string errors;
    bool timeout = false;
    for (const IpAddress& address : addresses) {
      auto socket =
          net::Socket::connect(transport, address, server_.port, net::Clock::now() + timeout_, server_.zone);
      if (socket) return std::move(*socket);
      if (!errors.empty()) errors += '\n';
      errors += socket.error().text;
      timeout = timeout || socket.error().timeout;
    }
    const std::string phrase = format(again ? "dialing %s over %s again" : "dialing %s over %s",
                                      {server_.serverText, net::transportWord(transport)});
    return std::unexpected(AttemptError{wrap(phrase, Error{errors}), true, timeout});
  }

  Pass runPass(Transport transport, const dns::Message& query, const std::vector<IpAddress>& addresses) const {
    Pass pass;
    auto socket = dial(transport, addresses, false);
    if (!socket) return failed(std::move(socket.error()));

    const Result<std::vector<std::uint8_t>> wire = dns::pack(query);
    if (!wire) return failed(exchanging(transport, fromMessage(wire.error())));

    AttemptResult reply = attempt(transport, *socket, *wire, query);
    if (!reply && reply.error().network) {
      socket->close();
      socket = dial(transport, addresses, true);
      if (!socket) return failed(std::move(socket.error()));
      reply = attempt(transport, *socket, *wire, query);
    }
    if (!reply) return failed(exchanging(transport, std::move(reply.error())));

    if (reply->truncated && transport == Transport::udp) {
      pass.wantsTcp = true;
      return pass;
    }
    if (Status question = testQuestion(query, *reply->message); !question) {
      pass.result = std::unexpected(question.error());
      pass.wantsTcp = transport == Transport::udp;
      return pass;
    }
    pass.result = std::move(*reply->message);
    return pass;
  }

  static Pass failed(AttemptError error) {
    Pass pass;
    pass.result = std::unexpected(std::move(error.error));
    pass.timedOut = error.timeout;
    return pass;
  }

  AttemptError exchanging(Transport transport, AttemptError error) const {
    error.error = wrap(format("exchanging with %s over %s", {server_.serverText, net::transportWord(transport)}),
                       error.error);
    return error;
  }

  AttemptResult attempt(Transport transport, net::Socket& socket, const std::vector<std::uint8_t>& wire,
                        const dns::Message& query) const {
    const net::Clock::time_point start = net::Clock::now();
    const net::Deadline deadline = start + timeout_;
    if (transport == Transport::udp) return attemptUdp(socket, wire, query, start, deadline);
    return attemptTcp(socket, wire, query, deadline);
  }

  // One datagram out, and the same datagram again on the same socket at each
  // of the resend times while no answer has come; datagrams in until one with
  // the query's ID decodes, which answers any of the copies.
  AttemptResult attemptUdp(net::Socket& socket, const std::vector<std::uint8_t>& wire, const dns::Message& query,
                           net::Clock::time_point start, net::Deadline deadline) const {
    if (auto sent = socket.send(wire, deadline); !sent) return std::unexpected(fromSocket(sent.error()));
    auto nextResend = resendTimes_.begin();
    std::array<std::uint8_t, dns::kMaxUdpSize> buffer{};
    for (;;) {
      const net::Deadline wake = nextResend == resendTimes_.end() ? deadline : std::min(start + *nextResend, deadline);
      auto got = socket.receive(buffer, wake);
      // The wait for the next copy has ended and the attempt's has not: the
      // copy goes. A copy due at or after the deadline is not sent, so a
      // silent server still ends the attempt with the read's time-out.
      const bool copyDue = !got && got.error().timeout && wake < deadline && net::Clock::now() < deadline;
      if (copyDue) {
        ++nextResend;
        if (auto sent = socket.send(wire, deadline); !sent) return std::unexpected(fromSocket(sent.error()));
        continue;
      }
      if (!got) return std::unexpected(fromSocket(got.error()));
      const std::span<const std::uint8_t> datagram(buffer.data(), *got);
      if (datagram.size() < dns::kHeaderSize) return std::unexpected(fromMessage(Error{std::string(dns::kErrShortRead)}));
      Result<dns::Message> message = dns::unpack(datagram);
      if (!message) {
        // A truncated answer may be cut anywhere; its header still counts.
        const Result<dns::Header> header = dns::unpackHeader(datagram);
        if (header && header->id == query.header.id && header->truncated) return Reply{std::nullopt, true};
        return std::unexpected(fromMessage(message.error()));
      }
      if (message->header.id != query.header.id) continue;
      const bool truncated = message->header.truncated;
      return Reply{std::move(*message), truncated};
    }
  }

  // One framed message out and one framed answer in (RFC 1035 section 4.2.2).
  static AttemptResult attemptTcp(net::Socket& socket, const std::vector<std::uint8_t>& wire,
                                  const dns::Message& query, net::Deadline deadline) {
    if (wire.size() > dns::kMaxMessageSize) return std::unexpected(fromMessage(Error{"dns: message too large"}));
    const std::vector<std::uint8_t> framed = framedForStream(wire);
    if (auto sent = socket.send(framed, deadline); !sent) return std::unexpected(fromSocket(sent.error()));

    std::array<std::uint8_t, kLengthPrefix> prefix{};
    if (auto got = socket.receiveExactly(prefix, deadline); !got) return std::unexpected(fromSocket(got.error()));
    // The two octets bound the answer at 65,535 octets.
    const std::size_t length = (std::size_t{prefix[0]} << 8) | prefix[1];
    std::vector<std::uint8_t> body(length);
    if (auto got = socket.receiveExactly(body, deadline); !got) return std::unexpected(fromSocket(got.error()));
    Result<dns::Message> message = dns::unpack(body);
    if (!message) return std::unexpected(fromMessage(message.error()));
    if (message->header.id != query.header.id) {
      return std::unexpected(fromMessage(Error{std::string(dns::kErrIdMismatch)}));
    }
    return Reply{std::move(*message), false};
  }

  const PlainServer server_;
  const std::chrono::seconds timeout_;
  const std::vector<std::chrono::milliseconds> resendTimes_;
};

}  // namespace

Status testQuestion(const dns::Message& query, const dns::Message& answer) {
  const std::string_view phrase = "bad question section";
  if (answer.question.size() != 1) {
    return std::unexpected(
        wrap(phrase, Error{format("only 1 question allowed; got %d", {answer.question.size()})}));
  }
  const dns::Question& asked = query.question.front();
  const dns::Question& got = answer.question.front();
  if (got.type != asked.type) {
    return std::unexpected(wrap(phrase, Error{format("mismatched type %s", {dns::typeName(got.type)})}));
  }
  if (!dns::namesEqual(got.name, asked.name)) {
    return std::unexpected(wrap(phrase, Error{format("mismatched name %q", {got.name})}));
  }
  return {};
}

std::vector<std::uint8_t> framedForStream(std::span<const std::uint8_t> wire) {
  std::vector<std::uint8_t> framed;
  framed.reserve(kLengthPrefix + wire.size());
  framed.push_back(static_cast<std::uint8_t>(wire.size() >> 8));
  framed.push_back(static_cast<std::uint8_t>(wire.size() & 0xFF));
  framed.insert(framed.end(), wire.begin(), wire.end());
  return framed;
}

std::vector<std::chrono::milliseconds> udpResendTimes(std::chrono::milliseconds limit) {
  std::vector<std::chrono::milliseconds> times;
  std::chrono::milliseconds wait = kFirstResendWait;
  for (std::chrono::milliseconds at = wait; at < limit; at += wait) {
    times.push_back(at);
    wait *= 2;
  }
  return times;
}

std::unique_ptr<Upstream> createPlainUpstream(PlainServer server, const UpstreamOptions& options) {
  return std::make_unique<PlainUpstream>(std::move(server), options.timeout);
}

}  // namespace quillfern
