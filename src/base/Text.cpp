#include "base/Text.h"

#include <array>

#include "base/Unicode.h"

namespace quillfern {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char kHex[] = "0123456789abcdef";

void appendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrintable(char32_t rune) {
  return rune == U' ' || isGraphic(rune);
}

bool isControl(char32_t rune) { return rune < 0x20 || (rune >= 0x7F && rune <= 0x9F); }

// The escape of one non-printing character: \n, \x1b, \u200b, \U000e0001.
void appendEscape(std::string& out, char32_t rune) {
  switch (rune) {
    case U'\a': out += "\\a"; return;
    case U'\b': out += "\\b"; return;
    case U'\f': out += "\\f"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\v': out += "\\v"; return;
    default: break;
  }
  if (rune < 0x20 || rune == 0x7F) {
    out += "\\x";
    appendHex(out, rune, 2);
  } else if (rune < 0x10000) {
    out += "\\u";
    appendHex(out, rune, 4);
  } else {
    out += "\\U";
    appendHex(out, rune, 8);
  }
}

void appendInvalidByte(std::string& out, char byte) {
  out += "\\x";
  appendHex(out, static_cast<unsigned char>(byte), 2);
}

void appendQuotedBody(std::string& out, std::string_view text, char32_t quoteChar) {
  while (!text.empty()) {
    const DecodedRune d = decodeRune(text);
    if (!d.valid) {
      appendInvalidByte(out, text.front());
    } else if (d.rune == quoteChar || d.rune == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(d.rune));
    } else if (isPrintable(d.rune)) {
      out.append(text.substr(0, d.size));
    } else {
      appendEscape(out, d.rune);
    }
    text.remove_prefix(d.size);
  }
}

template <class Map>
std::string mapRunes(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const DecodedRune d = decodeRune(text);
    if (d.valid) {
      appendUtf8(out, map(d.rune));
    } else {
      out.push_back(text.front());
    }
    text.remove_prefix(d.size);
  }
  return out;
}

std::string encodeBase64(std::span<const std::uint8_t> bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  std::uint32_t n = bytes[i] << 16;
  if (rest == 2) n |= bytes[i + 1] << 8;
  out += alphabet[(n >> 18) & 63];
  out += alphabet[(n >> 12) & 63];
  if (rest == 2) out += alphabet[(n >> 6) & 63];
  if (pad) out.append(rest == 1 ? "==" : "=");
  return out;
}

// The value of a character of the standard base64 alphabet, or -1.
int base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

DecodedRune decodeRune(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const DecodedRune invalid{kReplacement, 1, false};
  if (text.empty()) return invalid;
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t size = 0;
  char32_t rune = 0;
  char32_t minimum = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2, rune = b0 & 0x1F, minimum = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3, rune = b0 & 0x0F, minimum = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4, rune = b0 & 0x07, minimum = 0x10000;
  } else {
    return invalid;
  }
  if (text.size() < size) return invalid;
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return invalid;
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  if (rune < minimum || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return invalid;
  return {rune, size, true};
}

void appendUtf8(std::string& out, char32_t rune) {
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = kReplacement;
  if (rune < 0x80) {
    out.push_back(static_cast<char>(rune));
  } else if (rune < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (rune >> 6)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else if (rune < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (rune >> 12)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (rune >> 18)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  }
}

void FormatArg::appendPlain(std::string& out) const {
  if (const auto* text = std::get_if<std::string_view>(&value_)) {
    out.append(*text);
  } else if (const auto* number = std::get_if<std::int64_t>(&value_)) {
    out.append(std::to_string(*number));
  } else {
    const auto& list = *std::get<const std::vector<std::string>*>(value_);
    out.push_back('[');
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out.push_back(' ');
      out.append(list[i]);
    }
    out.push_back(']');
  }
}

void FormatArg::appendQuoted(std::string& out) const {
  std::string plain;
  appendPlain(plain);
  out.append(quote(plain));
}

std::string format(std::string_view fmt, std::initializer_list<FormatArg> args) {
  std::string out;
  out.reserve(fmt.size() + 32);
  const FormatArg* next = args.begin();
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    const char c = fmt[i];
    if (c != '%' || i + 1 == fmt.size()) {
      out.push_back(c);
      continue;
    }
    const char verb = fmt[i + 1];
    if (verb == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    const bool known = verb == 's' || verb == 'v' || verb == 'w' || verb == 'd' || verb == 'q';
    if (!known || next == args.end()) {
      out.push_back(c);
      continue;
    }
    if (verb == 'q') {
      next->appendQuoted(out);
    } else {
      next->appendPlain(out);
    }
    ++next;
    ++i;
  }
  return out;
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  appendQuotedBody(out, text, U'"');
  out.push_back('"');
  return out;
}

std::string quoteRune(char32_t rune) {
  std::string encoded;
  appendUtf8(encoded, rune);
  std::string out = "'";
  appendQuotedBody(out, encoded, U'\'');
  out.push_back('\'');
  return out;
}

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const DecodedRune d = decodeRune(text);
    if (!d.valid) {
      appendInvalidByte(out, text.front());
    } else if (isControl(d.rune)) {
      appendEscape(out, d.rune);
    } else {
      out.append(text.substr(0, d.size));
    }
    text.remove_prefix(d.size);
  }
  return out;
}

std::string toLower(std::string_view text) {
  return mapRunes(text, simpleLower);
}

std::string_view trimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

bool equalFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const DecodedRune ra = decodeRune(a);
    const DecodedRune rb = decodeRune(b);
    const bool same = ra.valid && rb.valid ? simpleFold(ra.rune) == simpleFold(rb.rune)
                                           : a.substr(0, ra.size) == b.substr(0, rb.size);
    if (!same) return false;
    a.remove_prefix(ra.size);
    b.remove_prefix(rb.size);
  }
  return a.empty() && b.empty();
}

std::string toValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const DecodedRune d = decodeRune(text);
    if (d.valid) {
      out.append(text.substr(0, d.size));
    } else {
      appendUtf8(out, kReplacement);
    }
    text.remove_prefix(d.size);
  }
  return out;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  return encodeBase64(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

std::string base64Url(std::span<const std::uint8_t> bytes) {
  return encodeBase64(bytes, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with("=")) {
    padding = 1;
  }
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const std::size_t digits = i + 4 == text.size() ? 4 - padding : 4;
    std::uint32_t n = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const int digit = j < digits ? base64Digit(text[i + j]) : 0;
      if (digit < 0) return std::nullopt;
      n = n << 6 | static_cast<std::uint32_t>(digit);
    }
    // The last group's padding stands for zero bits only.
    const std::size_t bytes = digits - 1;
    if ((n & ((1u << (8 * (3 - bytes))) - 1)) != 0) return std::nullopt;
    for (std::size_t k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(n >> (16 - 8 * k)));
  }
  return out;
}

}  // namespace quillfern
