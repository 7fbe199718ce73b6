// The generated Unicode tables agree with libunistring for every code point:
// a regenerated or hand-edited table that lost or changed an entry fails here.
#include <gtest/gtest.h>

#include <unicase.h>
#include <unictype.h>

#include <cstdlib>
#include <iterator>
#include <string>

#include "base/Unicode.h"

namespace quillfern {
namespace {

TEST(Unicode, TablesAgreeWithLibunistringForEveryCodePoint) {
  constexpr std::uint32_t kGraphic = UC_CATEGORY_MASK_L | UC_CATEGORY_MASK_M | UC_CATEGORY_MASK_N |
                                     UC_CATEGORY_MASK_P | UC_CATEGORY_MASK_S;
  int mismatches = 0;
  for (char32_t rune = 0; rune <= 0x10FFFF && mismatches < 10; ++rune) {
    const bool same = simpleLower(rune) == uc_tolower(rune) && simpleUpper(rune) == uc_toupper(rune) &&
                      isGraphic(rune) == uc_is_general_category_withtable(rune, kGraphic);
    if (!same) {
      ++mismatches;
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(rune);
    }
  }
}

// libunistring folds fully only ("\u00DF" to "ss"), so the simple folding,
// made from CaseFolding.txt, is held to it instead: where full folding gives
// one code point the simple one is that code point, and a code point always
// folds to one with the same full folding, so that no fold joins letters
// that full folding keeps apart (U+0130 and "i", which the Turkic foldings
// alone join).
TEST(Unicode, SimpleFoldAgreesWithLibunistringFullFolding) {
  const auto fullFold = [](char32_t rune) {
    const ucs4_t in = rune;
    ucs4_t buffer[8];
    std::size_t length = std::size(buffer);
    ucs4_t* out = u32_casefold(&in, 1, nullptr, nullptr, buffer, &length);
    if (out == nullptr) {
      ADD_FAILURE() << "u32_casefold fails";
      return std::u32string();
    }
    std::u32string folded(out, out + length);
    if (out != buffer) std::free(out);
    return folded;
  };
  int mismatches = 0;
  for (char32_t rune = 0; rune <= 0x10FFFF && mismatches < 10; ++rune) {
    if (rune >= 0xD800 && rune <= 0xDFFF) continue;
    const std::u32string full = fullFold(rune);
    const char32_t fold = simpleFold(rune);
    const bool same = (full.size() != 1 || fold == full[0]) && fullFold(fold) == full;
    if (!same) {
      ++mismatches;
      ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(rune);
    }
  }
}

}  // namespace
}  // namespace quillfern
