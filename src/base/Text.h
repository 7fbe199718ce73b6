// Text helpers shared by every layer: the program's small formatter, quoting,
// Unicode case mapping and the byte-to-text encodings used on the wire.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/Error.h"

namespace quillfern {

// One value for a placeholder of format().
class FormatArg {
 public:
  FormatArg(std::string_view text) : value_(text) {}
  FormatArg(const std::string& text) : value_(std::string_view(text)) {}
  FormatArg(const char* text) : value_(std::string_view(text)) {}
  FormatArg(const Error& error) : value_(std::string_view(error.text)) {}
  FormatArg(std::int64_t number) : value_(number) {}
  FormatArg(int number) : value_(static_cast<std::int64_t>(number)) {}
  FormatArg(unsigned number) : value_(static_cast<std::int64_t>(number)) {}
  FormatArg(std::size_t number) : value_(static_cast<std::int64_t>(number)) {}
  FormatArg(const std::vector<std::string>& list) : value_(&list) {}

  // %s, %v, %w: the text unchanged; a list as "[a b c]"; a number in decimal.
  void appendPlain(std::string& out) const;
  // %q: the text quoted and escaped.
  void appendQuoted(std::string& out) const;

 private:
  std::variant<std::string_view, std::int64_t, const std::vector<std::string>*> value_;
};

// Fills a format text. Placeholders: %s, %v and %w (a text, an error's text or
// a list), %d (a signed integer), %q (a text quoted as quote() does), %% (a
// percent sign). A placeholder without a value is written as it stands.
std::string format(std::string_view fmt, std::initializer_list<FormatArg> args);

// A text between double quotes, with a backslash before each double quote or
// backslash, and escapes for control characters, other non-printing
// characters and bytes that are not valid UTF-8 (\n, \x1b, \u200b, ...).
std::string quote(std::string_view text);

// One character between single quotes, escaped the same way.
std::string quoteRune(char32_t rune);

// Writes the control characters of a text from the network (C0 with tab and
// line feed, DEL, C1) as the escapes that quote() uses, without quotes, so
// that the text can neither drive the terminal nor start a line of its own.
std::string escapeControls(std::string_view text);

// Unicode simple lower-case mapping, character by character. Bytes that are
// not valid UTF-8 stay as they are.
std::string toLower(std::string_view text);

// True when the two texts are equal under Unicode simple case folding, code
// point by code point (simpleFold()). Bytes that are not valid UTF-8 match
// only the same bytes.
bool equalFold(std::string_view a, std::string_view b);

// The text without blanks, tabs and line ends at either end.
std::string_view trimBlanks(std::string_view text);

// The text with every byte that is not part of a valid UTF-8 sequence
// replaced by U+FFFD.
std::string toValidUtf8(std::string_view text);

// Decodes one UTF-8 character at the front of text. Returns the character and
// its length in bytes, or {U+FFFD, 1} for a byte that starts no valid sequence.
struct DecodedRune {
  char32_t rune;
  std::size_t size;
  bool valid;
};
DecodedRune decodeRune(std::string_view text);
void appendUtf8(std::string& out, char32_t rune);

// RFC 4648 section 4, padded with "=".
std::string base64(std::span<const std::uint8_t> bytes);
// RFC 4648 section 5, without padding.
std::string base64Url(std::span<const std::uint8_t> bytes);
// The bytes of a text that base64() could have written, or nullopt for any
// other text: a character outside the standard alphabet, a length that is no
// multiple of four, "=" anywhere but at the end, or bits left over that are
// not zero (RFC 4648 section 3.5), so that one text stands for one byte string.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

}  // namespace quillfern
