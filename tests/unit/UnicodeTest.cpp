// Case mappings and the graphic test on a few code points that matter: the
// same on every platform.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/Unicode.h"

namespace quillfern {
namespace {

TEST(Unicode, MappingsAndCategories) {
  struct Case {
    char32_t rune, lower, upper;
    bool graphic;
  };
  const Case cases[] = {
      {U'A', U'a', U'A', true},         {U'z', U'z', U'Z', true},          {U'0', U'0', U'0', true},
      {U'\u00C4', U'\u00E4', U'\u00C4', true}, {U'\u0130', U'i', U'\u0130', true},  // İ lowers to plain i
      {U'\u03A3', U'\u03C3', U'\u03A3', true}, {U'\u1E9E', U'\u00DF', U'\u1E9E', true},
      {U' ', U' ', U' ', false},        {U'\u00A0', U'\u00A0', U'\u00A0', false},  // spaces
      {U'\u200B', U'\u200B', U'\u200B', false}, {U'\x7F', U'\x7F', U'\x7F', false},
      {0x10FFFF, 0x10FFFF, 0x10FFFF, false},   {0x1F600, 0x1F600, 0x1F600, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(simpleLower(c.rune), c.lower) << std::hex << static_cast<std::uint32_t>(c.rune);
    EXPECT_EQ(simpleUpper(c.rune), c.upper) << std::hex << static_cast<std::uint32_t>(c.rune);
    EXPECT_EQ(isGraphic(c.rune), c.graphic) << std::hex << static_cast<std::uint32_t>(c.rune);
  }
}

}  // namespace
}  // namespace quillfern
