// A gzip body decoded as it arrives: whatever the bytes and however they are
// split into pieces, the decoding gives the same text and the same verdict,
// and it never hands over more than the receiver takes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "http/Gzip.h"

using namespace quillfern;

namespace {

// The receiver keeps at most this much, as an RDAP body's limit does.
constexpr std::size_t kLimit = 1 << 20;

struct Decoded {
  std::string text;
  bool stopped = false;
  std::string verdict;  // empty: whole and undamaged
};

Decoded decode(std::string_view body, std::size_t pieceSize) {
  Decoded out;
  GzipDecoder decoder;
  const GzipDecoder::Sink sink = [&](std::string_view chunk) {
    if (chunk.size() > GzipDecoder::kChunkBytes) fuzz::broken("a chunk over the chunk size");
    if (out.text.size() + chunk.size() > kLimit) return false;
    out.text.append(chunk);
    return true;
  };
  while (!body.empty()) {
    const std::string_view piece = body.substr(0, pieceSize);
    body.remove_prefix(piece.size());
    const Result<bool> fed = decoder.feed(piece, sink);
    if (!fed) {
      out.verdict = fed.error().text;
      return out;
    }
    if (!*fed) {
      out.stopped = true;
      return out;
    }
  }
  if (const Status whole = decoder.finish(); !whole) out.verdict = whole.error().text;
  return out;
}

}  // namespace

// The first byte chooses the size of the pieces; the rest is the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pieceSize = std::size_t{data[0]} + 1;
  const std::string_view body = fuzz::textOf(data + 1, size - 1);
  const Decoded whole = decode(body, body.size() + 1);
  const Decoded split = decode(body, pieceSize);
  if (whole.stopped || split.stopped) return 0;
  if (whole.verdict != split.verdict) fuzz::broken("a verdict that depends on the pieces", split.verdict);
  if (whole.text != split.text && whole.verdict.empty()) fuzz::broken("a text that depends on the pieces");
  return 0;
}
