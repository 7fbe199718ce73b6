// The formatter, quoting and escaping that every message goes through.
#include <gtest/gtest.h>

#include "base/Text.h"

namespace quillfern {
namespace {

TEST(Format, FillsPlaceholders) {
  const std::vector<std::string> alpn = {"h3", "h2"};
  const std::vector<std::string> none;
  EXPECT_EQ(format("DNS:\t%s (system)\n\n", {"192.0.2.53:53"}), "DNS:\t192.0.2.53:53 (system)\n\n");
  EXPECT_EQ(format("expected status %d, got %d from %s", {200, 404, "x"}), "expected status 200, got 404 from x");
  EXPECT_EQ(format("HTTPv:\t%s\n", {alpn}), "HTTPv:\t[h3 h2]\n");
  EXPECT_EQ(format("%s", {none}), "[]");
  EXPECT_EQ(format("a: %v", {Error{"cause"}}), "a: cause");
  EXPECT_EQ(format("bad %s %q: %s", {"domain name", "x\"y", "z"}), "bad domain name \"x\\\"y\": z");
  EXPECT_EQ(format("100%% %d", {std::int64_t{-5}}), "100% -5");
  // A placeholder without a value stays as written, and a lone % at the end too.
  EXPECT_EQ(format("%s and %s", {"one"}), "one and %s");
  EXPECT_EQ(format("50%", {}), "50%");
}

TEST(Quote, EscapesLikeTheProgramsQuotedTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tline\nend\r", "\"tab\\tline\\nend\\r\""},
      {"\x1b[31m", "\"\\x1b[31m\""},
      {"\x7f", "\"\\x7f\""},
      {"\xc2\x9b", "\"\\u009b\""},         // C1 control
      {"\xe2\x80\x8b", "\"\\u200b\""},     // zero-width space: a format character
      {"\xc2\xa0", "\"\\u00a0\""},         // no-break space is not printed bare
      {"bücher", "\"bücher\""},
      {"\xff\xfe", "\"\\xff\\xfe\""},      // not UTF-8
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(quote(input), expected) << expected;
  EXPECT_EQ(quoteRune(U'_'), "'_'");
  EXPECT_EQ(quoteRune(U'\''), "'\\''");
  EXPECT_EQ(quoteRune(U'"'), "'\"'");
  EXPECT_EQ(quoteRune(U'\n'), "'\\n'");
}

// Server text must not reach the terminal with control characters in it.
TEST(EscapeControls, EscapesControlsWithoutQuotes) {
  const std::pair<std::string, std::string> cases[] = {
      {"h2", "h2"},
      {"a\"b\\c", "a\"b\\c"},
      {"evil\nCritical error: forged", "evil\\nCritical error: forged"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\a"},
      {"tab\there", "tab\\there"},
      {"\x7f\xc2\x85", "\\x7f\\u0085"},
      {"Lantern Hosting \xe2\x80\x94 Ops", "Lantern Hosting \xe2\x80\x94 Ops"},
      {"\x9b", "\\x9b"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(escapeControls(input), expected) << expected;
}

TEST(ToLower, MapsUnicodeSimpleLowerCase) {
  EXPECT_EQ(toLower("BÜCHER.Sample.TEST"), "bücher.sample.test");
  EXPECT_EQ(toLower("ΑΘΗΝΑ"), "αθηνα");
  EXPECT_EQ(toLower("İ"), "i");  // simple mapping: one character stays one
  EXPECT_EQ(toLower("A\xffZ"), "a\xffz");
}

// Texts match under simple case folding, one code point for one: letters
// that only the Turkic foldings or full (one-to-many) folding join stay apart,
// so a member name spelt with a dotless i cannot pass for an ASCII one.
TEST(EqualFold, MatchesUnderSimpleCaseFolding) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  const Case cases[] = {
      {"eventAction", "EVENTACTION", true},
      {"", "", true},
      {"handle", "handles", false},
      {"", "a", false},
      {"a1-_.", "A1-_.", true},
      {"@", "`", false},  // one bit apart, like 'A' and 'a', but no letters
      // Dotless i and I with dot: only themselves.
      {"\u0131", "i", false},
      {"\u0131", "I", false},
      {"\u0130", "i", false},
      {"\u0130", "I", false},
      {"\u0131", "\u0130", false},
      {"\u0130", "\u0130", true},
      {"ent\u0131t\u0131es", "entities", false},
      // Kelvin sign and long s fold to ASCII letters.
      {"\u212A", "k", true},
      {"\u212A", "K", true},
      {"\u017F", "s", true},
      {"\u017F", "S", true},
      {"\u017Ftatu\u017F", "STATUS", true},
      // Sigma: capital, small and final forms are one letter.
      {"\u03A3", "\u03C3", true},
      {"\u03A3", "\u03C2", true},
      {"\u03C3", "\u03C2", true},
      // Sharp s: the capital folds to it (status S), but never to "ss".
      {"\u00DF", "\u1E9E", true},
      {"\u00DF", "ss", false},
      {"Stra\u00DFe", "STRASSE", false},
      // Title case, Greek with prosgegrammeni (status S), Cherokee (whose
      // small letters fold to capitals), Cyrillic, Deseret beyond the BMP.
      {"\u01C4", "\u01C5", true},
      {"\u01C5", "\u01C6", true},
      {"\u1F88", "\u1F80", true},
      {"\u13A0", "\uAB70", true},
      {"\u0401\u0416", "\u0451\u0436", true},
      {"\u0416", "\u0436\u0436", false},
      {"\U00010400", "\U00010428", true},
      {"\u00C9", "\u00E9", true},
      {"\u00E9", "e", false},
      // Bytes that are not UTF-8 match only themselves, never a letter.
      {"a\xff", "A\xff", true},
      {"\xff", "\xfe", false},
      {"\xe2\x84", "k", false},  // a Kelvin sign cut short
      {"\xc3", "\xc3\xa9", false},
      {"\xc4\xb1", "\xc4", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalFold(c.a, c.b), c.same) << quote(c.a) << " " << quote(c.b);
    EXPECT_EQ(equalFold(c.b, c.a), c.same) << quote(c.b) << " " << quote(c.a);
  }
}

TEST(Utf8, ReplacesInvalidBytes) {
  EXPECT_EQ(toValidUtf8("h2"), "h2");
  EXPECT_EQ(toValidUtf8("a\xff" "b"), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(toValidUtf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // a surrogate
  EXPECT_EQ(toValidUtf8("\xc3"), "\xef\xbf\xbd");
}

TEST(Base64, EncodesBothAlphabets) {
  const std::vector<std::uint8_t> bytes = {0xfb, 0xff, 0x3e, 0x00};
  EXPECT_EQ(base64(std::span(bytes).first(0)), "");
  EXPECT_EQ(base64(std::span(bytes).first(1)), "+w==");
  EXPECT_EQ(base64(std::span(bytes).first(2)), "+/8=");
  EXPECT_EQ(base64(std::span(bytes).first(3)), "+/8+");
  EXPECT_EQ(base64Url(bytes), "-_8-AA");
}

// Only the text that base64() writes decodes, so that a value read back from
// the projection is the value that was rendered.
TEST(Base64, DecodesOnlyWhatItWrites) {
  const struct {
    const char* text;
    std::optional<std::vector<std::uint8_t>> bytes;
  } cases[] = {
      {"", std::vector<std::uint8_t>{}},
      {"+w==", std::vector<std::uint8_t>{0xfb}},
      {"+/8=", std::vector<std::uint8_t>{0xfb, 0xff}},
      {"+/8+AA==", std::vector<std::uint8_t>{0xfb, 0xff, 0x3e, 0x00}},
      {"AEL+DQBB", std::vector<std::uint8_t>{0x00, 0x42, 0xfe, 0x0d, 0x00, 0x41}},
      {"+w", std::nullopt},        // no padding
      {"+w=", std::nullopt},       // length no multiple of 4
      {"+x==", std::nullopt},      // bits left over that are not zero
      {"+/9=", std::nullopt},
      {"+w==AAAA", std::nullopt},  // padding in the middle
      {"A===", std::nullopt},
      {"====", std::nullopt},
      {"-_8-", std::nullopt},      // the URL alphabet
      {"AA A", std::nullopt},
      {"AAA\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeBase64(c.text), c.bytes) << c.text;
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  for (std::size_t size = 0; size <= all.size(); ++size) {
    const std::span<const std::uint8_t> bytes = std::span(all).first(size);
    EXPECT_EQ(decodeBase64(base64(bytes)), std::vector<std::uint8_t>(bytes.begin(), bytes.end())) << size;
  }
}

}  // namespace
}  // namespace quillfern
