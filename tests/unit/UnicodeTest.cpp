// Case mappings, case folding and the graphic test on a few code points that
// matter: the same on every platform.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "base/Unicode.h"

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

// Simple case folding, where it differs from lower-casing or has a status S
// entry that full folding would hide.
TEST(Unicode, SimpleFold) {
  const std::pair<char32_t, char32_t> cases[] = {
      {U'A', U'a'},           {U'a', U'a'},           {U'@', U'@'},           {U'[', U'['},
      {U'\u0130', U'\u0130'}, {U'\u0131', U'\u0131'},  // only the Turkic foldings take them to i
      {U'\u212A', U'k'},      {U'\u017F', U's'},      {U'\u2126', U'\u03C9'},  // Kelvin, long s, Ohm
      {U'\u03A3', U'\u03C3'}, {U'\u03C2', U'\u03C3'}, {U'\u0345', U'\u03B9'},
      {U'\u00DF', U'\u00DF'}, {U'\u1E9E', U'\u00DF'},  // status S: full folding gives "ss"
      {U'\u1F88', U'\u1F80'}, {U'\u1FBC', U'\u1FB3'},
      {U'\u01C4', U'\u01C6'}, {U'\u01C5', U'\u01C6'},
      {U'\u13A0', U'\u13A0'}, {U'\uAB70', U'\u13A0'},  // Cherokee folds to capitals
      {U'\u0416', U'\u0436'}, {0x10400, 0x10428},      {0x1E900, 0x1E922},
      {0x10FFFF, 0x10FFFF},    {U'\uFFFD', U'\uFFFD'},
  };
  for (const auto& [rune, fold] : cases) {
    EXPECT_EQ(simpleFold(rune), fold) << std::hex << static_cast<std::uint32_t>(rune);
  }
}

}  // namespace
}  // namespace quillfern
