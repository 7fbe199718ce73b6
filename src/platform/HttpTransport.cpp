#include "platform/HttpTransport.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/Gzip.h"
#include "platform/Idna.h"
#include "platform/Text.h"

namespace quillfern::http {
namespace {

constexpr std::string_view kDamagedGzip = "damaged gzip body";

// "x-gzip" is the old name of gzip (RFC 9110 section 8.4.1.3).
bool isGzipCoding(std::string_view coding) {
  coding = trimBlanks(coding);
  return equalFold(coding, "gzip") || equalFold(coding, "x-gzip");
}

bool sentWithGzip(const std::vector<HeaderField>& fields) {
  const HeaderField* coding = findField(fields, "Content-Encoding");
  return coding != nullptr && isGzipCoding(coding->value);
}

// Hands the body on to the caller's receiver, decoded when the answer came
// with gzip.
class GunzipReceiver final : public Receiver {
 public:
  explicit GunzipReceiver(Receiver& next) : next_(next) {}

  void onHeader(int status, const std::vector<HeaderField>& fields) override {
    decoder_.reset();
    damage_.reset();
    if (sentWithGzip(fields)) decoder_.emplace();
    next_.onHeader(status, fields);
  }

  bool onBody(std::string_view piece) override {
    if (!decoder_) return next_.onBody(piece);
    const Result<bool> fed = decoder_->feed(piece, [this](std::string_view chunk) { return next_.onBody(chunk); });
    if (fed) return *fed;
    damage_ = fed.error();
    return false;
  }

  // The stack's outcome, or the damage that the decoding found: in the
  // body's bytes, or at its end when the stack saw the whole answer.
  Outcome finish(Outcome outcome) const {
    if (!decoder_) return outcome;
    if (damage_) return damaged(std::move(outcome), *damage_);
    if (outcome.end != Outcome::End::complete) return outcome;
    if (const Status whole = decoder_->finish(); !whole) return damaged(std::move(outcome), whole.error());
    return outcome;
  }

 private:
  static Outcome damaged(Outcome outcome, const Error& cause) {
    outcome.end = Outcome::End::failed;
    outcome.text = kDamagedGzip;
    outcome.detail = wrap(kDamagedGzip, cause).text;
    return outcome;
  }

  Receiver& next_;
  std::optional<GzipDecoder> decoder_;
  std::optional<Error> damage_;
};

class GzipTransport final : public Transport {
 public:
  explicit GzipTransport(std::unique_ptr<Transport> stack) : stack_(std::move(stack)) {}

  Outcome perform(const Request& request, Receiver& receiver) override {
    if (!request.gzip) return stack_->perform(request, receiver);
    Request offering = request;
    offering.fields.emplace_back("Accept-Encoding", "gzip");
    GunzipReceiver decoding(receiver);
    return decoding.finish(stack_->perform(offering, decoding));
  }

 private:
  std::unique_ptr<Transport> stack_;
};

}  // namespace

Result<ProxyParts> splitProxy(std::string_view proxy) {
  const Result<url::Url> parsed = url::parse(proxy);
  if (!parsed) return std::unexpected(parsed.error());
  const Result<std::string> host = asciiHost(*parsed);
  if (!host) return std::unexpected(host.error());
  ProxyParts parts;
  parts.scheme = parsed->scheme;
  const bool ipv6 = parsed->hostKind == url::HostKind::ipv6;
  parts.hostPort = (ipv6 ? parsed->hostText() : *host) + ":" + std::to_string(parsed->port.value_or(80));
  if (!parsed->userInfo || parsed->userInfo->empty()) return parts;
  const std::string_view userInfo = *parsed->userInfo;
  const std::size_t colon = userInfo.find(':');
  parts.hasCredentials = true;
  parts.user = url::percentDecoded(userInfo.substr(0, colon));
  if (colon != std::string_view::npos) parts.password = url::percentDecoded(userInfo.substr(colon + 1));
  return parts;
}

Result<std::string> asciiHost(const url::Url& url) {
  if (url.hostKind != url::HostKind::name) return url.host;
  return toAsciiName(url.host);
}

const HeaderField* findField(const std::vector<HeaderField>& fields, std::string_view name) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const auto named = [&](const HeaderField& f) {
    return std::ranges::equal(f.name, name, [&](char x, char y) { return lower(x) == lower(y); });
  };
  const auto it = std::ranges::find_if(fields, named);
  return it == fields.end() ? nullptr : &*it;
}

std::string describe(const Outcome& outcome) {
  std::string_view detail = outcome.detail;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r' || detail.back() == ' ')) {
    detail.remove_suffix(1);
  }
  if (detail.empty()) return outcome.text;
  // The detail can quote what a server sent (a status line, a header).
  const std::string escaped = escapeControls(detail);
  // The detail often repeats the text ("... after 3 ms: Couldn't connect to
  // server"); then it says everything alone.
  if (escaped.find(outcome.text) != std::string::npos) return escaped;
  return outcome.text + ": " + escaped;
}

Result<std::unique_ptr<Transport>> makeTransport() {
  Result<std::unique_ptr<Transport>> stack = makeStackTransport();
  if (!stack) return std::unexpected(stack.error());
  return withGzip(std::move(*stack));
}

std::unique_ptr<Transport> withGzip(std::unique_ptr<Transport> stack) {
  return std::make_unique<GzipTransport>(std::move(stack));
}

}  // namespace quillfern::http
