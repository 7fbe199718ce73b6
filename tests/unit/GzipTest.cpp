// The gzip decoder that both builds use, and the layer that puts it over the
// system's HTTP stack: what a hostile or broken server's gzip body gives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "GzipFixture.h"
#include "http/Gzip.h"
#include "http/Transport.h"

namespace quillfern {
namespace {

using fixture::gzip;

std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

// "hello" in one gzip member whose deflate stream is one stored block, so
// that every octet can be named.
const std::string kHeader = bytes({
    0x1f, 0x8b,              // ID1 ID2
    0x08,                    // CM deflate
    0x00,                    // FLG none
    0x00, 0x00, 0x00, 0x00,  // MTIME
    0x00,                    // XFL
    0xff,                    // OS unknown
});
const std::string kStoredHello = bytes({
    0x01,        // BFINAL 1, BTYPE 00 (stored)
    0x05, 0x00,  // LEN 5
    0xfa, 0xff,  // NLEN, the complement of LEN
    'h', 'e', 'l', 'l', 'o',
});
const std::string kCrcHello = bytes({0x86, 0xa6, 0x10, 0x36});  // CRC-32 of "hello", least significant first
const std::string kSizeHello = bytes({0x05, 0x00, 0x00, 0x00});  // ISIZE 5
const std::string kHello = kHeader + kStoredHello + kCrcHello + kSizeHello;

constexpr std::string_view kEndsInside = "the body ends inside the gzip stream";

// `times` copies of a kilobyte of numbers: a body of a kilobyte or two on the
// wire, so that it can be split at every octet, whose text outgrows one
// output chunk when `times` is large.
std::string numbers(int times) {
  std::string block;
  for (int i = 0; i < 200; ++i) block += std::to_string(i * 7919 % 10007) + ",";
  std::string text;
  for (int i = 0; i < times; ++i) text += block + std::to_string(i) + "\n";
  return text;
}

// The pieces fed one after the other: the text decoded, or the first failure.
Result<std::string> decode(const std::vector<std::string_view>& pieces) {
  GzipDecoder decoder;
  std::string text;
  const auto keep = [&](std::string_view chunk) {
    EXPECT_LE(chunk.size(), GzipDecoder::kChunkBytes);
    text.append(chunk);
    return true;
  };
  for (const std::string_view piece : pieces) {
    const Result<bool> fed = decoder.feed(piece, keep);
    if (!fed) {
      // A damaged body stays damaged.
      EXPECT_EQ(decoder.finish().error().text, fed.error().text);
      EXPECT_EQ(decoder.feed(kHello, keep).error().text, fed.error().text);
      return std::unexpected(fed.error());
    }
    EXPECT_TRUE(*fed);
  }
  if (const Status whole = decoder.finish(); !whole) return std::unexpected(whole.error());
  return text;
}

Result<std::string> decode(std::string_view body) { return decode(std::vector<std::string_view>{body}); }

TEST(GzipDecoder, DecodesWholeMembersAndRejectsDamage) {
  struct Case {
    const char* name;
    std::string body;
    // The text, or the failure's text.
    std::string_view expected;
    bool ok;
  };
  std::string badCrc = kHello;
  badCrc[kHeader.size() + kStoredHello.size()] ^= 0x01;
  std::string badSize = kHello;
  badSize[kHello.size() - 4] = 0x06;
  std::string badNlen = kHello;
  badNlen[kHeader.size() + 3] = 0x00;
  const Case cases[] = {
      {"whole body", kHello, "hello", true},
      // RFC 1952 section 2.2: a body may hold several members.
      {"two members", kHello + kHello, "hellohello", true},
      // An empty answer that names gzip is an empty body.
      {"no bytes at all", "", "", true},
      {"missing trailer", kHeader + kStoredHello, kEndsInside, false},
      {"trailer cut short", kHeader + kStoredHello + kCrcHello + "\x05", kEndsInside, false},
      {"ends inside the deflate stream", kHeader + kStoredHello.substr(0, 7), kEndsInside, false},
      {"ends inside the header", kHeader.substr(0, 4), kEndsInside, false},
      {"second member cut short", kHello + kHeader, kEndsInside, false},
      {"bad CRC", badCrc, "incorrect data check", false},
      {"bad length", badSize, "incorrect length check", false},
      {"damaged deflate stream", badNlen, "invalid stored block lengths", false},
      // A JSON body sent with the wrong coding.
      {"not gzip at all", R"({"handle": "NET-1"})", "incorrect header check", false},
      {"junk after the member", kHello + "junk", "incorrect header check", false},
  };
  for (const Case& c : cases) {
    const Result<std::string> text = decode(c.body);
    if (c.ok) {
      ASSERT_TRUE(text) << c.name << ": " << text.error().text;
      EXPECT_EQ(*text, c.expected) << c.name;
    } else {
      ASSERT_FALSE(text) << c.name << ": " << *text;
      EXPECT_EQ(text.error().text, c.expected) << c.name;
    }
  }
}

// Every part of a member is needed: no prefix of it is a body.
TEST(GzipDecoder, EveryPrefixEndsInsideTheStream) {
  for (std::size_t size = 1; size < kHello.size(); ++size) {
    const Result<std::string> text = decode(std::string_view(kHello).substr(0, size));
    ASSERT_FALSE(text) << size << " octets: " << *text;
    EXPECT_EQ(text.error().text, kEndsInside) << size << " octets";
  }
}

// However the body is cut into pieces, the text is the same: split at every
// byte boundary, and one byte at a time.
TEST(GzipDecoder, AnySplitGivesTheSameText) {
  const std::string first = numbers(80);
  const std::string second = numbers(3);
  ASSERT_GT(first.size(), GzipDecoder::kChunkBytes);
  const std::string body = gzip(first) + gzip(second);
  for (std::size_t at = 0; at <= body.size(); ++at) {
    const std::string_view whole = body;
    const Result<std::string> text = decode({whole.substr(0, at), whole.substr(at)});
    ASSERT_TRUE(text) << "split at " << at << ": " << text.error().text;
    ASSERT_TRUE(*text == first + second) << "split at " << at;
  }
  std::vector<std::string_view> octets;
  for (std::size_t i = 0; i < body.size(); ++i) octets.push_back(std::string_view(body).substr(i, 1));
  const Result<std::string> text = decode(octets);
  ASSERT_TRUE(text) << text.error().text;
  EXPECT_TRUE(*text == first + second);
}

// Sixteen kilobytes that inflate to 16 MiB, in one piece: the sink's limit
// must stop the decoding, the threat being memory without bound.
TEST(GzipDecoder, BombStopsAtTheSinksLimit) {
  const std::string bomb = gzip(std::string(16 << 20, '\0'));
  constexpr std::size_t kLimit = 100'000;
  std::size_t kept = 0;
  std::size_t handed = 0;
  GzipDecoder decoder;
  const Result<bool> fed = decoder.feed(bomb, [&](std::string_view chunk) {
    EXPECT_LE(chunk.size(), GzipDecoder::kChunkBytes);
    handed += chunk.size();
    if (chunk.size() > kLimit - kept) return false;
    kept += chunk.size();
    return true;
  });
  ASSERT_TRUE(fed) << fed.error().text;
  EXPECT_FALSE(*fed);
  EXPECT_LE(kept, kLimit);
  EXPECT_LE(handed, kLimit + GzipDecoder::kChunkBytes);
}

// ---- the layer over the stack ----

// A stack that sends a request nowhere: it answers 200 with the fields and
// body pieces given, then ends as `ending` says, and keeps the request.
class ScriptedStack final : public http::Transport {
 public:
  ScriptedStack(std::vector<http::HeaderField> fields, std::vector<std::string> pieces, http::Outcome ending = {})
      : fields_(std::move(fields)), pieces_(std::move(pieces)), ending_(std::move(ending)) {}

  http::Outcome perform(const http::Request& request, http::Receiver& receiver) override {
    sent = request;
    http::Outcome outcome = ending_;
    outcome.headerDone = true;
    receiver.onHeader(200, fields_);
    for (const std::string& piece : pieces_) {
      if (!receiver.onBody(piece)) {
        outcome = http::Outcome{};
        outcome.end = http::Outcome::End::stopped;
        outcome.headerDone = true;
        return outcome;
      }
    }
    return outcome;
  }

  http::Request sent;

 private:
  std::vector<http::HeaderField> fields_;
  std::vector<std::string> pieces_;
  http::Outcome ending_;
};

// Keeps the body up to a limit, as the HTTP client does.
struct Kept final : http::Receiver {
  std::size_t limit = SIZE_MAX;
  std::string body;
  void onHeader(int, const std::vector<http::HeaderField>&) override {}
  bool onBody(std::string_view piece) override {
    if (piece.size() > limit - body.size()) return false;
    body.append(piece);
    return true;
  }
};

struct Exchange {
  http::Outcome outcome;
  http::Request sent;
  std::string body;
};

Exchange exchange(std::vector<http::HeaderField> fields, std::vector<std::string> pieces, bool offerGzip = true,
                  http::Outcome ending = {}, std::size_t limit = SIZE_MAX) {
  auto stack = std::make_unique<ScriptedStack>(std::move(fields), std::move(pieces), std::move(ending));
  ScriptedStack& script = *stack;
  const std::unique_ptr<http::Transport> transport = http::withGzip(std::move(stack));
  http::Request request;
  request.url = "https://rdap.sample.test/rdap/ip/198.51.100.7";
  request.fields.emplace_back("Referer", "https://rdap.arin.net/bootstrap/ip/198.51.100.7");
  request.gzip = offerGzip;
  Kept kept;
  kept.limit = limit;
  Exchange result;
  result.outcome = transport->perform(request, kept);
  result.sent = std::move(script.sent);
  result.body = std::move(kept.body);
  return result;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(WithGzip, OffersGzipOnlyWhenAsked) {
  const Exchange asked = exchange({}, {"plain"});
  EXPECT_EQ(asked.sent.fields, (Fields{{"Referer", "https://rdap.arin.net/bootstrap/ip/198.51.100.7"},
                                       {"Accept-Encoding", "gzip"}}));
  EXPECT_EQ(asked.body, "plain");

  // DNS over HTTPS asks for no gzip: a gzip body then goes on as it came.
  const Exchange unasked = exchange({{"Content-Encoding", "gzip"}}, {kHello}, false);
  EXPECT_EQ(unasked.sent.fields, (Fields{{"Referer", "https://rdap.arin.net/bootstrap/ip/198.51.100.7"}}));
  EXPECT_EQ(unasked.outcome.end, http::Outcome::End::complete);
  EXPECT_EQ(unasked.body, kHello);
}

TEST(WithGzip, DecodesTheBodyOfTheCodingsNamedGzip) {
  const std::pair<http::HeaderField, bool> cases[] = {
      {{"Content-Encoding", "gzip"}, true},
      {{"content-encoding", "x-gzip"}, true},
      {{"CONTENT-ENCODING", " GZip "}, true},
      {{"Content-Encoding", "X-GZIP"}, true},
      {{"Content-Encoding", "identity"}, false},
      {{"Content-Encoding", "br"}, false},
      {{"Transfer-Encoding", "gzip"}, false},
  };
  const std::string half1 = kHello.substr(0, 12);
  const std::string half2 = kHello.substr(12);
  for (const auto& [field, decoded] : cases) {
    const Exchange result = exchange({field}, {half1, half2});
    EXPECT_EQ(result.outcome.end, http::Outcome::End::complete) << field.name << ": " << field.value;
    EXPECT_EQ(result.body, decoded ? "hello" : kHello) << field.name << ": " << field.value;
  }
}

TEST(WithGzip, DamagedBodyFailsWithItsCause) {
  std::string badCrc = kHello;
  badCrc[kHeader.size() + kStoredHello.size()] ^= 0x01;
  const std::pair<std::string, std::string_view> cases[] = {
      {kHello.substr(0, 12), "damaged gzip body: the body ends inside the gzip stream"},
      {kHeader + kStoredHello, "damaged gzip body: the body ends inside the gzip stream"},
      {badCrc, "damaged gzip body: incorrect data check"},
      {"<html>not gzip</html>", "damaged gzip body: incorrect header check"},
  };
  for (const auto& [body, cause] : cases) {
    const Exchange result = exchange({{"Content-Encoding", "gzip"}}, {body});
    EXPECT_EQ(result.outcome.end, http::Outcome::End::failed) << cause;
    EXPECT_TRUE(result.outcome.headerDone) << cause;
    EXPECT_EQ(result.outcome.text, "damaged gzip body");
    EXPECT_EQ(http::describe(result.outcome), cause);
  }
}

// What ended the exchange before the body did is told as it was: a broken
// connection is not a damaged body, and the receiver's limit holds through
// the decoding.
TEST(WithGzip, EndsThatAreNotDamagePassThrough) {
  const http::Outcome broken{.end = http::Outcome::End::failed,
                             .headerDone = true,
                             .text = "Failure when receiving data from the peer",
                             .detail = ""};
  const Exchange cut = exchange({{"Content-Encoding", "gzip"}}, {kHello.substr(0, 12)}, true, broken);
  EXPECT_EQ(cut.outcome.end, http::Outcome::End::failed);
  EXPECT_EQ(http::describe(cut.outcome), "Failure when receiving data from the peer");

  const http::Outcome late{.end = http::Outcome::End::timedOut, .headerDone = true, .text = "Timeout was reached",
                           .detail = ""};
  EXPECT_EQ(exchange({{"Content-Encoding", "gzip"}}, {kHello.substr(0, 12)}, true, late).outcome.end,
            http::Outcome::End::timedOut);

  const Exchange bomb =
      exchange({{"Content-Encoding", "gzip"}}, {gzip(std::string(16 << 20, 'a'))}, true, {}, 100'000);
  EXPECT_EQ(bomb.outcome.end, http::Outcome::End::stopped);
  EXPECT_LE(bomb.body.size(), 100'000u);
}

}  // namespace
}  // namespace quillfern
