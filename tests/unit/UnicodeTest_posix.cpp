// The generated Unicode tables agree with libunistring, which they were made
// from, for every code point: a regenerated or hand-edited table that lost or
// changed an entry fails here.
#include <gtest/gtest.h>

#include <unicase.h>
#include <unictype.h>

#include "platform/Unicode.h"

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

}  // namespace
}  // namespace quillfern
