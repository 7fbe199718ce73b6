// DNS over TLS: one connection that the exchanges share, owned under the
// upstream's lock. Each exchange sends its query on it as soon as it is
// asked, while another may be reading, and whichever exchange is reading
// takes the answers as they come and hands each to the exchange with its ID.
// A connection that the server ends or breaks before an answer came is
// opened again once for the exchanges that still wait, within their time
// limits.
#include "dns/UpstreamTls.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/IpAddress.h"
#include "base/Text.h"
#include "dns/UpstreamDiagnostics.h"
#include "dns/UpstreamPlain.h"
#include "platform/HostResolve.h"
#include "platform/Socket.h"
#include "platform/TlsStream.h"

namespace quillfern {
namespace {

constexpr std::size_t kLengthPrefix = 2;

// Why a step failed: a connection that ended or broke is opened again once;
// a message that could not be read, a refused certificate or a passed
// deadline are final.
struct StepError {
  Error error;
  bool again = false;
  bool timeout = false;
};

using Step = std::expected<void, StepError>;

StepError fromSocket(net::SocketError e) {
  const bool timeout = e.timeout;
  return StepError{Error{std::move(e.text)}, !timeout, timeout};
}

// An exchange's query on a connection, and its answer once it has come.
struct Pending {
  const dns::Message* query = nullptr;
  std::optional<dns::Message> answer;
};

// One TLS connection and the exchanges that wait for answers on it. The
// stream is written under the upstream's lock, one sender at a time, and
// read by one exchange at a time (`reading`) without the lock: a query
// leaves while the reader waits for an answer, which the stream allows.
struct Connection {
  Connection(net::TlsStream opened, std::string address) : stream(std::move(opened)), peer(std::move(address)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  net::TlsStream stream;
  std::string peer;  // "192.0.2.53:853", for the words of a time-out
  std::vector<Pending*> waiting;
  bool reading = false;
  std::optional<StepError> broken;  // why nothing more can be sent or read on it; closed once no one reads

  ~Connection() { stream.close(); }
};

// One framed message from the stream (RFC 1035 section 4.2.2); the two octets
// bound it at 65,535 octets.
std::expected<dns::Message, StepError> readMessage(net::TlsStream& stream, net::Deadline deadline) {
  std::array<std::uint8_t, kLengthPrefix> prefix{};
  if (auto got = stream.receiveExactly(prefix, deadline); !got) return std::unexpected(fromSocket(got.error()));
  const std::size_t length = (std::size_t{prefix[0]} << 8) | prefix[1];
  std::vector<std::uint8_t> body(length);
  if (auto got = stream.receiveExactly(body, deadline); !got) return std::unexpected(fromSocket(got.error()));
  Result<dns::Message> message = dns::unpack(body);
  if (!message) return std::unexpected(StepError{message.error()});
  return std::move(*message);
}

// Gives an answer to the waiting exchange whose query it answers: the ID,
// and the question where two queries share an ID. False when it answers none.
bool deliver(Connection& connection, dns::Message answer) {
  Pending* byId = nullptr;
  for (Pending* pending : connection.waiting) {
    if (pending->answer || pending->query->header.id != answer.header.id) continue;
    if (testQuestion(*pending->query, answer)) {
      pending->answer = std::move(answer);
      return true;
    }
    if (!byId) byId = pending;
  }
  if (!byId) return false;
  byId->answer = std::move(answer);
  return true;
}

class TlsUpstream final : public Upstream {
 public:
  TlsUpstream(TlsServer server, const UpstreamOptions& options)
      : server_(std::move(server)), timeout_(options.timeout), verify_(!options.insecureSkipVerify) {}

  Result<dns::Message> exchange(const dns::Message& query, Diagnostics& diagnostics) override {
    const net::Deadline deadline = net::Clock::now() + timeout_;
    std::expected<dns::Message, StepError> answer = exchangeBefore(query, deadline);
    if (answer) return std::move(*answer);
    if (answer.error().timeout) {
      diagnostics.push_back(timeoutLine(server_.serverText, kTlsTransportWord, answer.error().error));
    }
    return std::unexpected(std::move(answer.error().error));
  }

  Status close() override {
    const std::lock_guard<std::mutex> hold(lock_);
    // An exchange under way keeps its connection until it ends.
    connection_.reset();
    return {};
  }

  std::string address() const override { return server_.serverText; }

 private:
  using Lock = std::unique_lock<std::mutex>;

  std::expected<dns::Message, StepError> exchangeBefore(const dns::Message& query, net::Deadline deadline) {
    const Result<std::vector<std::uint8_t>> wire = dns::pack(query);
    if (!wire) return std::unexpected(StepError{wrap("packing message", wire.error())});
    if (wire->size() > dns::kMaxMessageSize) return std::unexpected(StepError{Error{"dns: message too large"}});
    const std::vector<std::uint8_t> framed = framedForStream(*wire);

    Lock hold(lock_);
    for (bool again = false;; again = true) {
      auto connection = connectionFor(deadline, again);
      if (!connection) return std::unexpected(std::move(connection.error()));
      auto answer = exchangeOn(hold, **connection, query, framed, deadline);
      if (answer) {
        if (Status question = testQuestion(query, *answer); !question) {
          return std::unexpected(StepError{question.error()});
        }
        return answer;
      }
      if (again || !answer.error().again || net::Clock::now() >= deadline) {
        answer.error().error = wrap(format("exchanging with %s", {server_.serverText}), answer.error().error);
        return answer;
      }
    }
  }

  // Sends the query on the connection at once, whether or not another
  // exchange reads it, and waits for its answer there (RFC 7766 section
  // 6.2.1.1: queries pipelined, answers in any order); the lock is held on
  // entry and on return.
  std::expected<dns::Message, StepError> exchangeOn(Lock& hold, Connection& connection, const dns::Message& query,
                                                    const std::vector<std::uint8_t>& framed, net::Deadline deadline) {
    if (auto sent = connection.stream.send(framed, deadline); !sent) {
      breakConnection(connection, fromSocket(sent.error()));
      return std::unexpected(*connection.broken);
    }
    Pending mine{&query, std::nullopt};
    connection.waiting.push_back(&mine);
    auto answer = awaitAnswer(hold, connection, mine, deadline);
    std::erase(connection.waiting, &mine);
    return answer;
  }

  std::expected<dns::Message, StepError> awaitAnswer(Lock& hold, Connection& connection, Pending& mine,
                                                     net::Deadline deadline) {
    for (;;) {
      if (mine.answer) return std::move(*mine.answer);
      if (connection.broken) return std::unexpected(*connection.broken);
      if (!connection.reading) {
        readOne(hold, connection, deadline);
        continue;
      }
      // Another exchange reads, and hands this one its answer.
      if (changed_.wait_until(hold, deadline) == std::cv_status::timeout && !mine.answer && !connection.broken) {
        return std::unexpected(timedOut(connection));
      }
    }
  }

  // Reads one message without the lock, and hands it to the exchange it
  // answers; a failure, or an answer to no query, ends the connection.
  void readOne(Lock& hold, Connection& connection, net::Deadline deadline) {
    connection.reading = true;
    hold.unlock();
    auto message = readMessage(connection.stream, deadline);
    hold.lock();
    connection.reading = false;
    if (!message) {
      breakConnection(connection, std::move(message.error()));
    } else if (!deliver(connection, std::move(*message))) {
      breakConnection(connection, StepError{Error{std::string(dns::kErrIdMismatch)}});
    } else if (connection.broken) {
      // A sender broke it while this read.
      connection.stream.close();
    }
    changed_.notify_all();
  }

  // Called under the lock. The stream is closed at once unless an exchange
  // reads it; that one closes it when its read ends.
  void breakConnection(Connection& connection, StepError why) {
    if (!connection.broken) connection.broken = std::move(why);
    if (!connection.reading) connection.stream.close();
    changed_.notify_all();
  }

  StepError timedOut(const Connection& connection) const {
    return StepError{Error{format("read tcp %s: i/o timeout", {connection.peer})}, false, true};
  }

  // The connection to send on: the shared one while it works, else a new
  // one, made under the lock so that the others wait for it.
  std::expected<std::shared_ptr<Connection>, StepError> connectionFor(net::Deadline deadline, bool again) {
    if (connection_ && !connection_->broken) return connection_;
    auto made = connect(deadline, again);
    if (!made) return std::unexpected(std::move(made.error()));
    connection_ = std::move(*made);
    return connection_;
  }

  std::expected<std::shared_ptr<Connection>, StepError> connect(net::Deadline deadline, bool again) {
    const std::string phrase = format(again ? "dialing %s again" : "dialing %s", {server_.serverText});
    const Result<std::vector<IpAddress>>& addresses = serverAddresses();
    if (!addresses) return std::unexpected(StepError{addresses.error()});
    std::string errors;
    bool timeout = false;
    for (const IpAddress& address : *addresses) {
      auto socket = net::Socket::connect(net::Transport::tcp, address, server_.port, deadline);
      if (!socket) {
        if (!errors.empty()) errors += '\n';
        errors += socket.error().text;
        timeout = timeout || socket.error().timeout;
        continue;
      }
      net::TlsOptions options;
      options.serverName = server_.host;
      options.verify = verify_;
      auto stream = net::TlsStream::start(std::move(*socket), options, deadline);
      if (!stream) {
        const bool late = stream.error().timeout;
        return std::unexpected(StepError{wrap(phrase, Error{std::move(stream.error().text)}), false, late});
      }
      return std::make_shared<Connection>(std::move(*stream), formatHostPort(address, server_.port));
    }
    return std::unexpected(StepError{wrap(phrase, Error{errors}), false, timeout});
  }

  // An IP literal as it is; a host name through the system, once per run
  // (its failure too), IPv4 first.
  const Result<std::vector<IpAddress>>& serverAddresses() {
    if (addresses_) return *addresses_;
    if (server_.ip) {
      addresses_ = std::vector<IpAddress>{*server_.ip};
    } else if (Result<std::vector<IpAddress>> resolved = resolveHost(server_.host, timeout_); resolved) {
      addresses_ = std::move(resolved);
    } else {
      const Error resolving = wrap("resolving hostname", resolved.error());
      const std::string hostPort = server_.host + ":" + std::to_string(server_.port);
      addresses_ = std::unexpected(wrap(format("dialing %q", {hostPort}), resolving));
    }
    return *addresses_;
  }

  const TlsServer server_;
  const std::chrono::seconds timeout_;
  const bool verify_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::shared_ptr<Connection> connection_;
  std::optional<Result<std::vector<IpAddress>>> addresses_;
};

}  // namespace

std::unique_ptr<Upstream> createTlsUpstream(TlsServer server, const UpstreamOptions& options) {
  return std::make_unique<TlsUpstream>(std::move(server), options);
}

}  // namespace quillfern
