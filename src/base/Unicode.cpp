#include "base/Unicode.h"

#include <algorithm>
#include <iterator>

namespace quillfern {
namespace {

struct CaseMapping {
  char32_t from;
  char32_t to;
};

struct RuneRange {
  char32_t first;
  char32_t last;
};

#include "base/UnicodeTables.inc"

template <std::size_t N>
char32_t mapped(const CaseMapping (&table)[N], char32_t rune) {
  const CaseMapping* found = std::lower_bound(std::begin(table), std::end(table), rune,
                                              [](const CaseMapping& entry, char32_t key) { return entry.from < key; });
  return found != std::end(table) && found->from == rune ? found->to : rune;
}

}  // namespace

char32_t simpleLower(char32_t rune) {
  if (rune < 0x80) return rune >= U'A' && rune <= U'Z' ? rune + (U'a' - U'A') : rune;
  return mapped(kLowerCase, rune);
}

char32_t simpleUpper(char32_t rune) {
  if (rune < 0x80) return rune >= U'a' && rune <= U'z' ? rune - (U'a' - U'A') : rune;
  return mapped(kUpperCase, rune);
}

char32_t simpleFold(char32_t rune) {
  if (rune < 0x80) return simpleLower(rune);
  return mapped(kFold, rune);
}

bool isGraphic(char32_t rune) {
  // The first range that does not end before the rune.
  const RuneRange* range = std::lower_bound(std::begin(kGraphic), std::end(kGraphic), rune,
                                            [](const RuneRange& entry, char32_t key) { return entry.last < key; });
  return range != std::end(kGraphic) && range->first <= rune;
}

}  // namespace quillfern
