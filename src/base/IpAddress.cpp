#include "base/IpAddress.h"

#include <algorithm>
#include <vector>

#include "base/Ascii.h"

namespace quillfern {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Dotted decimal; with leadingZeros, a part may have leading zeros and is
// still read as decimal ("074" is 74), as registries wrote older records.
std::optional<std::array<std::uint8_t, 4>> parseDotted(std::string_view text, bool leadingZeros = false) {
  std::array<std::uint8_t, 4> out{};
  for (std::size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && ascii::isDigit(text[digits])) {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      if (++digits > 3) return std::nullopt;
    }
    if (digits == 0 || value > 255 || (digits > 1 && text[0] == '0' && !leadingZeros)) return std::nullopt;
    out[part] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
  }
  if (!text.empty()) return std::nullopt;
  return out;
}

std::optional<std::array<std::uint8_t, 16>> parseV6(std::string_view text) {
  std::array<std::uint16_t, 8> groups{};
  int count = 0;
  int gap = -1;  // index where "::" stands
  if (text.starts_with("::")) {
    gap = 0;
    text.remove_prefix(2);
  }
  std::array<std::uint8_t, 16> out{};
  while (!text.empty()) {
    if (count == 8) return std::nullopt;
    const std::size_t end = text.find(':');
    const std::string_view piece = text.substr(0, end);
    if (piece.find('.') != std::string_view::npos) {
      if (end != std::string_view::npos || count > 6) return std::nullopt;
      const auto v4 = parseDotted(piece);
      if (!v4) return std::nullopt;
      groups[count++] = static_cast<std::uint16_t>(((*v4)[0] << 8) | (*v4)[1]);
      groups[count++] = static_cast<std::uint16_t>(((*v4)[2] << 8) | (*v4)[3]);
      text = {};
      break;
    }
    if (piece.empty() || piece.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (const char c : piece) {
      const int h = ascii::hexValue(c);
      if (h < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(h);
    }
    groups[count++] = static_cast<std::uint16_t>(value);
    if (end == std::string_view::npos) {
      text = {};
      break;
    }
    text.remove_prefix(end + 1);
    if (text.starts_with(":")) {
      if (gap >= 0) return std::nullopt;
      gap = count;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return std::nullopt;  // a trailing single colon
    }
  }
  if (gap < 0 && count != 8) return std::nullopt;
  if (gap >= 0 && count > 7) return std::nullopt;
  std::array<std::uint16_t, 8> full{};
  if (gap < 0) {
    full = groups;
  } else {
    const int tail = count - gap;
    for (int i = 0; i < gap; ++i) full[i] = groups[i];
    for (int i = 0; i < tail; ++i) full[8 - tail + i] = groups[gap + i];
  }
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(full[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(full[i] & 0xFF);
  }
  return out;
}

// Interface names and numbers; the characters left out would break the
// bracketed "[address%zone]:port" text or the line it is shown on.
bool isZone(std::string_view zone) {
  if (zone.empty()) return false;
  return std::none_of(zone.begin(), zone.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F || c == '%' || c == '[' || c == ']';
  });
}

std::size_t bitsOf(const IpAddress& address) { return address.isV4() ? 32 : 128; }

// The address with its low `count` bits set.
IpAddress withLowBits(IpAddress address, std::size_t count) {
  const std::size_t bytes = address.view().size();
  for (std::size_t bit = 0; bit < count; ++bit) {
    const std::size_t index = bytes - 1 - bit / 8;
    address.bytes[index] = static_cast<std::uint8_t>(address.bytes[index] | (1u << (bit % 8)));
  }
  return address;
}

// The number of low zero bits, at most the address's width.
std::size_t trailingZeroBits(const IpAddress& address) {
  const std::size_t bytes = address.view().size();
  std::size_t count = 0;
  for (std::size_t i = bytes; i-- > 0;) {
    const unsigned byte = address.bytes[i];
    if (byte == 0) {
      count += 8;
      continue;
    }
    for (unsigned bit = 1; (byte & bit) == 0; bit <<= 1) ++count;
    return count;
  }
  return count;
}

// Adds one; false when the address was the family's last.
bool increment(IpAddress& address) {
  for (std::size_t i = address.view().size(); i-- > 0;) {
    if (address.bytes[i] != 0xFF) {
      ++address.bytes[i];
      return true;
    }
    address.bytes[i] = 0;
  }
  return false;
}

}  // namespace

std::optional<IpAddress> parseIp(std::string_view text) {
  if (const auto v4 = parseDotted(text)) {
    IpAddress address;
    std::copy(v4->begin(), v4->end(), address.bytes.begin());
    return address;
  }
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  const auto v6 = parseV6(text);
  if (!v6) return std::nullopt;
  IpAddress address;
  address.family = IpAddress::Family::v6;
  address.bytes = *v6;
  return address;
}

std::optional<IpAddress> parseRegistryIp(std::string_view text) {
  if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
    const std::optional<IpAddress> address = parseRegistryIp(text.substr(0, slash));
    const std::string_view length = text.substr(slash + 1);
    if (!address || length != (address->isV4() ? "32" : "128")) return std::nullopt;
    return address;
  }
  if (const auto v4 = parseDotted(text, true)) {
    IpAddress address;
    std::copy(v4->begin(), v4->end(), address.bytes.begin());
    return address;
  }
  return parseIp(text);
}

std::vector<IpPrefix> coveringPrefixes(const IpAddress& first, const IpAddress& last) {
  std::vector<IpPrefix> prefixes;
  if (first.family != last.family || last < first) return prefixes;
  const std::size_t bits = bitsOf(first);
  IpAddress start = first;
  while (true) {
    // The largest block that starts at `start` and ends within the range.
    std::size_t size = trailingZeroBits(start);
    while (size > 0 && last < withLowBits(start, size)) --size;
    prefixes.push_back({start, static_cast<std::uint8_t>(bits - size)});
    IpAddress end = withLowBits(start, size);
    if (end == last || !increment(end)) return prefixes;
    start = end;
  }
}

std::string formatPrefix(const IpPrefix& prefix) {
  return formatIp(prefix.address) + "/" + std::to_string(prefix.length);
}

std::string formatIPv4(std::span<const std::uint8_t, 4> bytes) {
  std::string out;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) out.push_back('.');
    out.append(std::to_string(bytes[i]));
  }
  return out;
}

std::string formatIPv6(std::span<const std::uint8_t, 16> bytes, bool mappedAsIPv4) {
  const bool mapped = std::all_of(bytes.begin(), bytes.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
                      bytes[10] == 0xFF && bytes[11] == 0xFF;
  if (mapped && mappedAsIPv4) return formatIPv4(bytes.subspan<12, 4>());
  std::array<unsigned, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) groups[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  int bestStart = -1;
  int bestLength = 1;  // a run must hold two or more groups
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out.append("::");
      i += bestLength - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (groups[i] >> shift) & 0xF;
      if (digit == 0 && leading && shift > 0) continue;
      leading = false;
      out.push_back(kHex[digit]);
    }
  }
  return out;
}

std::string formatIp(const IpAddress& address) {
  if (address.isV4()) return formatIPv4(std::span<const std::uint8_t, 4>(address.bytes.data(), 4));
  return formatIPv6(std::span<const std::uint8_t, 16>(address.bytes.data(), 16), false);
}

std::string formatHostPort(const IpAddress& address, std::uint16_t port, std::string_view zone) {
  const std::string host = formatIp(address);
  if (address.isV4()) return host + ":" + std::to_string(port);
  const std::string scoped = zone.empty() ? host : host + "%" + std::string(zone);
  return "[" + scoped + "]:" + std::to_string(port);
}

bool isLinkLocal(const IpAddress& address) {
  return !address.isV4() && address.bytes[0] == 0xFE && (address.bytes[1] & 0xC0) == 0x80;
}

std::optional<ZonedIp> parseZonedIp(std::string_view text) {
  const std::size_t percent = text.find('%');
  if (percent == std::string_view::npos) {
    const std::optional<IpAddress> ip = parseIp(text);
    if (!ip) return std::nullopt;
    return ZonedIp{*ip, {}};
  }
  const std::string_view zone = text.substr(percent + 1);
  if (!isZone(zone)) return std::nullopt;
  const std::optional<IpAddress> ip = parseIp(text.substr(0, percent));
  if (!ip || ip->isV4()) return std::nullopt;
  return ZonedIp{*ip, std::string(zone)};
}

std::optional<std::uint32_t> parseZoneIndex(std::string_view zone) {
  if (zone.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : zone) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFF) return std::nullopt;
  }
  if (value == 0) return std::nullopt;  // no interface has the index 0
  return static_cast<std::uint32_t>(value);
}

}  // namespace quillfern
