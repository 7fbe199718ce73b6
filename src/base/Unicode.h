// The Unicode properties that the program's text handling needs, the same on
// every platform: tables generated from libunistring and the Unicode
// Character Database's case folding.
#pragma once

namespace quillfern {

// The simple (one code point to one code point) lower-case form of a code
// point; the code point itself when it has none.
char32_t simpleLower(char32_t rune);
// The simple upper-case form of a code point; the code point itself when it
// has none.
char32_t simpleUpper(char32_t rune);
// The simple case folding of a code point (CaseFolding.txt, statuses C and S):
// two code points are the same letter without regard to case when their
// folds are equal. Unlike comparing lower- or upper-case forms, it keeps
// dotless i (U+0131) and I with dot (U+0130) apart from "i", which only the
// Turkic foldings join; the Kelvin sign folds to "k" and long s to "s".
char32_t simpleFold(char32_t rune);
// True for letters, marks, numbers, punctuation and symbols.
bool isGraphic(char32_t rune);

}  // namespace quillfern
