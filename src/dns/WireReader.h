// A bounds-checked reader over a message from the network. Every read returns
// std::optional (or bool) and leaves the reader where it was when it fails, so
// no caller ever does its own index arithmetic on wire data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quillfern {

class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> message) : message_(message), end_(message.size()) {}

  // Position inside the whole message (the base of compression pointers).
  std::size_t offset() const { return position_; }
  std::size_t remaining() const { return end_ - position_; }
  bool empty() const { return position_ == end_; }

  std::optional<std::uint8_t> u8() {
    if (remaining() < 1) return std::nullopt;
    return message_[position_++];
  }

  // Network byte order (RFC 1035 section 2.3.2).
  std::optional<std::uint16_t> u16() {
    if (remaining() < 2) return std::nullopt;
    const auto value = static_cast<std::uint16_t>(message_[position_] << 8 | message_[position_ + 1]);
    position_ += 2;
    return value;
  }

  std::optional<std::uint32_t> u32() {
    if (remaining() < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | message_[position_ + i];
    position_ += 4;
    return value;
  }

  std::optional<std::span<const std::uint8_t>> bytes(std::size_t count) {
    if (remaining() < count) return std::nullopt;
    const auto out = message_.subspan(position_, count);
    position_ += count;
    return out;
  }

  // Everything up to the reader's limit.
  std::span<const std::uint8_t> rest() {
    const auto out = message_.subspan(position_, remaining());
    position_ = end_;
    return out;
  }

  // A reader limited to the next `count` octets, which this reader then skips.
  // Names read through it may still follow compression pointers anywhere in
  // the message.
  std::optional<WireReader> take(std::size_t count) {
    if (remaining() < count) return std::nullopt;
    WireReader inner = *this;
    inner.end_ = position_ + count;
    position_ += count;
    return inner;
  }

  // A one-octet length followed by that many octets; nothing is consumed when
  // the octets are not all there.
  std::optional<std::span<const std::uint8_t>> lengthPrefixed8() {
    WireReader copy = *this;
    const auto length = copy.u8();
    if (!length) return std::nullopt;
    const auto out = copy.bytes(*length);
    if (!out) return std::nullopt;
    *this = copy;
    return out;
  }

  // A two-octet length followed by that many octets, transactional as above.
  std::optional<std::span<const std::uint8_t>> lengthPrefixed16() {
    WireReader copy = *this;
    const auto length = copy.u16();
    if (!length) return std::nullopt;
    const auto out = copy.bytes(*length);
    if (!out) return std::nullopt;
    *this = copy;
    return out;
  }

  // A reader over the whole message from `offset` on, for following a
  // compression pointer (RFC 1035 section 4.1.4).
  std::optional<WireReader> at(std::size_t offset) const {
    if (offset >= message_.size()) return std::nullopt;
    WireReader other(message_);
    other.position_ = offset;
    return other;
  }

 private:
  std::span<const std::uint8_t> message_;
  std::size_t position_ = 0;
  std::size_t end_;
};

}  // namespace quillfern
