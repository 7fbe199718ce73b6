// gzip (RFC 1952) decoded as it arrives, for bodies sent with
// "Content-Encoding: gzip". A body is a series of gzip members (section 2.2),
// each of which must be whole: its header, its deflate stream and its 8-octet
// trailer (CRC-32 and ISIZE) that must match what was decoded. Memory is
// bounded whatever the body holds: the decoder keeps one output chunk, and the
// receiver of the chunks decides how much of them it keeps.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/Error.h"

namespace quillfern {

class GzipDecoder {
 public:
  // The most bytes handed over at once.
  static constexpr std::size_t kChunkBytes = 64 * 1024;
  // Takes one decoded chunk; returns false to stop the decoding.
  using Sink = std::function<bool(std::string_view chunk)>;

  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  // Decodes the next piece of the body and hands each chunk to `sink` as soon
  // as it is made, so that the sink's limit holds however much the piece
  // inflates. Returns false when the sink stopped. Fails on damaged bytes with
  // zlib's text ("incorrect header check" for bytes that start no member,
  // "incorrect data check" for a CRC-32 that does not match, "incorrect length
  // check" for a wrong ISIZE), and with the same text on every later piece.
  Result<bool> feed(std::string_view piece, const Sink& sink);

  // After the last piece: fails with "the body ends inside the gzip stream"
  // when a member was begun and not finished (a cut deflate stream, a missing
  // or short trailer), or with the failure that feed() reported. A body of
  // no bytes at all is an empty body, not a damaged one.
  Status finish() const;

 private:
  struct Stream;
  Result<bool> inflateSlice(std::string_view slice, const Sink& sink);

  std::unique_ptr<Stream> stream_;
  std::optional<Error> damage_;
  // Bytes of a member went in and its trailer has not yet been read.
  bool inMember_ = false;
  // The last member read was whole; the next byte starts a new one.
  bool memberEnded_ = false;
};

}  // namespace quillfern
