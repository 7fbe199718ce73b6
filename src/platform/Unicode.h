// The Unicode properties that the program's text handling needs, the same on
// every platform: tables generated from libunistring.
#pragma once

namespace quillfern {

// The simple (one code point to one code point) lower-case form of a code
// point; the code point itself when it has none.
char32_t simpleLower(char32_t rune);
// The simple upper-case form of a code point; the code point itself when it
// has none.
char32_t simpleUpper(char32_t rune);
// True for letters, marks, numbers, punctuation and symbols.
bool isGraphic(char32_t rune);

}  // namespace quillfern
