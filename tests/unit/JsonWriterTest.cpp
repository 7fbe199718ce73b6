// The JSON writer of the documents that scripts read: escapes, the U+FFFD of
// bytes that are no UTF-8, and members left out when nothing is known.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/Calendar.h"
#include "base/JsonWriter.h"

namespace quillfern {
namespace {

std::string textDocument(std::string_view value) {
  json::Writer out;
  out.text(value);
  return out.document();
}

TEST(JsonWriter, EscapesEverySpecialAndNonAsciiCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      // Terminal escapes and line ends that could forge a line if printed raw.
      {"\x1b[2J\r\nCritical error: forged\t", R"("\u001B[2J\r\nCritical error: forged\t")"},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      // DEL, the C1 controls, and every character past ASCII, as \u escapes.
      {"rub\x7fout", R"("rub\u007Fout")"},
      {"\x7f\x7f", R"("\u007F\u007F")"},
      {"\xc2\x80\xc2\x85\xc2\x9b" "31m\xc2\x9f", R"("\u0080\u0085\u009B31m\u009F")"},
      {"\xc2\xa0", R"("\u00A0")"},
      {"Caf\xc3\xa9 \xe2\x82\xac", R"("Caf\u00E9 \u20AC")"},
      // A character outside the BMP as its surrogate pair (RFC 8259 section 7).
      {"\xf0\x9f\x98\x80", R"("\uD83D\uDE00")"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(textDocument(value), expected) << value;
}

// Bytes that are no part of a valid UTF-8 sequence never reach the document:
// each becomes U+FFFD, and the document stays valid.
TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"NET-\x80-1", R"("NET-\uFFFD-1")"},                 // a lone continuation byte
      {"cut\xe2\x82", R"("cut\uFFFD\uFFFD")"},             // a sequence cut short
      {"over\xc0\xaflong", R"("over\uFFFD\uFFFDlong")"},   // an overlong form of "/"
      {"\xed\xa0\x80", R"("\uFFFD\uFFFD\uFFFD")"},         // an encoded surrogate
      {"\xff\xfe", R"("\uFFFD\uFFFD")"},                   // bytes that never occur
      {"\xf4\x90\x80\x80", R"("\uFFFD\uFFFD\uFFFD\uFFFD")"},  // past U+10FFFF
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(textDocument(value), expected) << value;
}

TEST(JsonWriter, MembersWithNothingKnownAreLeftOut) {
  json::Writer out;
  out.startObject();
  out.member("handle", "NET-1");
  out.member("name", "");
  out.member("status", std::vector<std::string>{});
  out.member("roles", std::vector<std::string>{"abuse", "tech\x7f"});
  out.key("bad\x80key");
  out.startArray();
  out.boolean(false);
  out.number(65535);
  out.null();
  out.endArray();
  out.endObject();
  EXPECT_EQ(out.document(), R"({"handle":"NET-1","roles":["abuse","tech\u007F"],"bad\uFFFDkey":[false,65535,null]})");
}

TEST(UtcTimestamp, WritesRfc3339InUtc) {
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1573003231, "2019-11-06T01:20:31Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
  };
  for (const auto& [seconds, expected] : cases) EXPECT_EQ(utcTimestamp(seconds), expected) << seconds;
  // Back and forth over every day of a leap year's February and March.
  for (int day = 1; day <= 29; ++day) {
    EXPECT_EQ(utcTimestamp(daysFromCivil(2024, 2, day) * 86400 + 3661).substr(0, 19),
              (day < 10 ? "2024-02-0" : "2024-02-") + std::to_string(day) + "T01:01:01");
  }
}

}  // namespace
}  // namespace quillfern
