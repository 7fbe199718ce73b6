#include "http/Gzip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <string>

namespace quillfern {
namespace {

// 16 added to the window bits: a gzip header and trailer around the deflate
// stream, and neither a zlib wrapper nor raw deflate (zlib's inflateInit2).
constexpr int kGzipWindowBits = 16 + MAX_WBITS;
// zlib counts its input in uInt; a larger piece is fed in slices.
constexpr std::size_t kMaxSlice = std::size_t{1} << 30;

Error zlibError(const z_stream& stream, int code) {
  return Error{stream.msg != nullptr ? std::string(stream.msg) : std::string(::zError(code))};
}

}  // namespace

struct GzipDecoder::Stream {
  z_stream z{};
  bool ready = false;
  std::array<char, kChunkBytes> out{};
};

GzipDecoder::GzipDecoder() : stream_(std::make_unique<Stream>()) {
  const int code = ::inflateInit2(&stream_->z, kGzipWindowBits);
  stream_->ready = code == Z_OK;
  if (!stream_->ready) damage_ = zlibError(stream_->z, code);
}

GzipDecoder::~GzipDecoder() {
  if (stream_->ready) ::inflateEnd(&stream_->z);
}

Result<bool> GzipDecoder::feed(std::string_view piece, const Sink& sink) {
  while (!piece.empty()) {
    const std::string_view slice = piece.substr(0, std::min(piece.size(), kMaxSlice));
    piece.remove_prefix(slice.size());
    const Result<bool> fed = inflateSlice(slice, sink);
    if (!fed || !*fed) return fed;
  }
  if (damage_) return std::unexpected(*damage_);
  return true;
}

Result<bool> GzipDecoder::inflateSlice(std::string_view slice, const Sink& sink) {
  if (damage_) return std::unexpected(*damage_);
  z_stream& z = stream_->z;
  // zlib does not write through next_in.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(slice.data()));
  z.avail_in = static_cast<uInt>(slice.size());
  bool more = z.avail_in > 0;
  while (more) {
    // A second member is as legal as the first (RFC 1952 section 2.2);
    // anything else after a member fails its header check.
    if (memberEnded_ && z.avail_in > 0) {
      ::inflateReset(&z);
      memberEnded_ = false;
    }
    inMember_ = inMember_ || z.avail_in > 0;
    z.next_out = reinterpret_cast<Bytef*>(stream_->out.data());
    z.avail_out = static_cast<uInt>(stream_->out.size());
    const int code = ::inflate(&z, Z_NO_FLUSH);
    // Z_BUF_ERROR: no progress until more input comes, which is no damage.
    if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
      damage_ = zlibError(z, code);
      return std::unexpected(*damage_);
    }
    if (code == Z_STREAM_END) {
      memberEnded_ = true;
      inMember_ = false;
    }
    const std::size_t produced = stream_->out.size() - z.avail_out;
    if (produced > 0 && !sink(std::string_view(stream_->out.data(), produced))) return false;
    // A full chunk can leave output pending with no input left; zlib is
    // asked again until it has room to spare.
    more = code != Z_BUF_ERROR && (z.avail_in > 0 || (z.avail_out == 0 && !memberEnded_));
  }
  return true;
}

Status GzipDecoder::finish() const {
  if (damage_) return std::unexpected(*damage_);
  if (inMember_) return fail("the body ends inside the gzip stream");
  return {};
}

}  // namespace quillfern
