// The ASCII form of internationalized names: libidn2 on both builds, so the
// same name reaches the same host, and a refused name reads alike, from
// either. IdnaConformanceTest.cpp runs Unicode's conformance data.
#include <gtest/gtest.h>

#include <string>

#include "base/Idna.h"

namespace quillfern {
namespace {

TEST(Idna, NamesWithAnAsciiForm) {
  struct Case {
    std::string name, ascii;
  };
  const Case cases[] = {
      {"example.com", "example.com"},  // already ASCII: given back untouched
      {"Example.COM.", "Example.COM."},
      {"b\xC3\xBC" "cher.sample.test", "xn--bcher-kva.sample.test"},
      {"m\xC3\xBC" "nchen.example.", "xn--mnchen-3ya.example."},
      {"\xE6\x97\xA5\xE6\x9C\xAC.example", "xn--wgv71a.example"},
      // Sharp s and final sigma are letters of their own (nontransitional
      // processing), not "ss" and sigma: "fass.de" is another domain.
      {"fa\xC3\x9F.de", "xn--fa-hia.de"},
      {"\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1.GR", "xn--kxae4bpq.gr"},
      // No upper-case letter is left: not in a label with non-ASCII letters,
      // not in the ASCII labels beside it, not in an "xn--" label.
      {"B\xC3\xBC" "cher.DE", "xn--bcher-kva.de"},
      {"\xC3\x84" "BC.Example.COM", "xn--bc-uia.example.com"},
      {"M\xC3\x9C" "NCHEN.EXAMPLE.", "xn--mnchen-3ya.example."},
      {"XN--BCHER-KVA.b\xC3\xBC" "cher.DE", "xn--bcher-kva.xn--bcher-kva.de"},
  };
  for (const Case& c : cases) {
    const Result<std::string> ascii = toAsciiName(c.name);
    ASSERT_TRUE(ascii) << c.name << ": " << ascii.error().text;
    EXPECT_EQ(*ascii, c.ascii) << c.name;
  }
}

// A name without an ASCII form fails with libidn2's text, the same on both
// builds.
TEST(Idna, NamesWithoutOneFailAlikeOnEveryBuild) {
  struct Case {
    std::string name, text;
  };
  const Case cases[] = {
      {"\xFF" "bad.example", "string encoding error"},  // not UTF-8
      {std::string("a\0\xC3\xBC.example", 12), "string contains a NUL byte"},
      {"a\xCD\xB8.example", "string contains a disallowed character"},  // U+0378, unassigned
      {"a-.\xC3\xBC", "string start/ends with forbidden hyphen"},
      {std::string("\xC3\xBC.").append(64, 'a'), "domain label longer than 63 characters"},
      {std::string(70, 'a') + "\xC3\xBC" ".example", "punycode encoded data will be too large"},
      {"xn--zz.\xC3\xBC", "string contains invalid punycode data"},
  };
  for (const Case& c : cases) {
    const Result<std::string> ascii = toAsciiName(c.name);
    ASSERT_FALSE(ascii) << c.name << " gave " << *ascii;
    EXPECT_EQ(ascii.error().text, c.text) << c.name;
  }
}

// A joiner outside the context that the nontransitional rules allow it in,
// or a symbol that IDNA2008 disallows, has an ASCII form only under the
// transitional rules, which drop the joiner and keep the symbol: tried after
// the first refusal, and lower-cased there too.
TEST(Idna, ANameRefusedByTheNontransitionalRulesIsTriedTransitionally) {
  struct Case {
    std::string name, ascii;
  };
  const Case cases[] = {
      {"A\xE2\x80\x8D" "B.Example", "ab.example"},      // U+200D ZERO WIDTH JOINER
      {"\xE2\x98\x83.EXAMPLE", "xn--n3h.example"},        // U+2603 SNOWMAN
  };
  for (const Case& c : cases) {
    const Result<std::string> ascii = toAsciiName(c.name);
    ASSERT_TRUE(ascii) << c.name << ": " << ascii.error().text;
    EXPECT_EQ(*ascii, c.ascii) << c.name;
  }
}

}  // namespace
}  // namespace quillfern
