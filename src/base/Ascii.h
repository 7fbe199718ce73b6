// ASCII character classes and letter case, for the texts that protocols and
// systems define in ASCII: numbers, hexadecimal escapes, DNS names, field
// names, URL schemes, system messages. Unicode case lives in Text.h.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace quillfern::ascii {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The value of a hexadecimal digit; -1 for any other character.
constexpr int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char toLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal but for the letter case of ASCII letters; other bytes must match.
constexpr bool equalFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return toLower(x) == toLower(y); });
}

// A system's message as the program's texts read: every one starts in lower
// case ("Connection refused" -> "connection refused").
inline std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = toLower(text[0]);
  return text;
}

}  // namespace quillfern::ascii
