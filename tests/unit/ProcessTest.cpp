// How the process ends: the status and the output written; and the pieces
// that console text is written in.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Process.h"

namespace quillfern {
namespace {

TEST(ProcessDeathTest, TheStatusIsKeptAndWhatWasWrittenIsThere) {
  EXPECT_EXIT(
      {
        writeStandardError("the last line\n");
        exitProcess(3);
      },
      ::testing::ExitedWithCode(3), "the last line");
}

// A console write that ends between the halves of a surrogate pair shows two
// replacement characters in place of the one that was cut.
TEST(Utf16Pieces, NeverPartASurrogatePair) {
  const std::u16string face = u"\U0001F600";  // one character, two units
  struct Case {
    std::u16string units;
    std::size_t limit;
    std::size_t piece;
  };
  const Case cases[] = {
      {u"", 4, 0},
      {u"abc", 4, 3},                // fits whole
      {u"abcd", 4, 4},
      {u"abcdef", 4, 4},             // cut between plain units
      {u"abc" + face, 4, 3},         // the cut would fall inside the pair
      {u"abc" + face, 5, 5},         // the pair fits whole
      {u"ab" + face + u"c", 4, 4},   // the cut falls after the pair
      {face + face, 3, 2},
      {face + face, 2, 2},
      {face, 1, 1},                  // no limit keeps a pair whole: no piece of 0
      {u"abc", 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16PieceLength(c.units, c.limit), c.piece) << c.units.size() << " units, limit " << c.limit;
  }
}

TEST(Utf16Pieces, CoverLongTextInWholeCharacters) {
  // A piece size that odd positions of the pairs meet.
  constexpr std::size_t kLimit = 7;
  std::u16string text = u"a";
  for (int i = 0; i < 50; ++i) text += u"\U0001F600";
  std::u16string joined;
  std::u16string_view rest = text;
  while (!rest.empty()) {
    const std::size_t piece = utf16PieceLength(rest, kLimit);
    ASSERT_GT(piece, 0u);
    ASSERT_LE(piece, kLimit);
    const char16_t last = rest[piece - 1];
    EXPECT_FALSE(last >= 0xD800 && last <= 0xDBFF) << "a piece ends in a high surrogate at " << joined.size();
    joined += rest.substr(0, piece);
    rest.remove_prefix(piece);
  }
  EXPECT_EQ(joined, text);
}

}  // namespace
}  // namespace quillfern
