// The system's HTTP stack with gzip decoded over it: one decoder for both
// stacks, so that a damaged body reads the same on each.
#include "http/Transport.h"

#include <optional>
#include <utility>

#include "base/Text.h"
#include "http/Gzip.h"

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

Result<std::unique_ptr<Transport>> makeTransport() {
  Result<std::unique_ptr<Transport>> stack = makeStackTransport();
  if (!stack) return std::unexpected(stack.error());
  return withGzip(std::move(*stack));
}

std::unique_ptr<Transport> withGzip(std::unique_ptr<Transport> stack) {
  return std::make_unique<GzipTransport>(std::move(stack));
}

}  // namespace quillfern::http
