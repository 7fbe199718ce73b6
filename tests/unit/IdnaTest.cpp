// The ASCII form of internationalized names: the same results from libidn2
// (Linux) and the system's converter (Windows).
#include <gtest/gtest.h>

#include <string>

#include "platform/Idna.h"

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
  };
  for (const Case& c : cases) {
    const Result<std::string> ascii = toAsciiName(c.name);
    ASSERT_TRUE(ascii) << c.name << ": " << ascii.error().text;
    EXPECT_EQ(*ascii, c.ascii) << c.name;
  }
}

TEST(Idna, NamesWithoutOneFail) {
  const std::string cases[] = {
      "\xFF" "bad.example",                           // not UTF-8
      std::string("a\0\xC3\xBC.example", 12),         // a NUL byte
      std::string(70, 'a') + "\xC3\xBC" ".example",   // a label too long once converted
  };
  for (const std::string& name : cases) {
    const Result<std::string> ascii = toAsciiName(name);
    EXPECT_FALSE(ascii) << name << " gave " << (ascii ? *ascii : "");
    if (!ascii) {
      EXPECT_FALSE(ascii.error().text.empty());
    }
  }
}

// Both converters word the same fault alike; the system's text for the
// error code that Windows gives a bad name speaks of file names and volume
// labels, which would send the user looking in the wrong place.
TEST(Idna, FailuresReadAsIdnaErrors) {
  const Result<std::string> encoding = toAsciiName("\xFF" "bad.example");
  ASSERT_FALSE(encoding);
  EXPECT_EQ(encoding.error().text, "string encoding error");
  const std::string disallowed[] = {
      "a\xE2\x92\x88.sample.test",                  // U+2488 DIGIT ONE FULL STOP
      std::string(70, 'a') + "\xC3\xBC" ".example",  // a label too long once converted
  };
  for (const std::string& name : disallowed) {
    const Result<std::string> ascii = toAsciiName(name);
    if (ascii) continue;  // a converter may map the character to others that have a form
    EXPECT_EQ(ascii.error().text.find("file"), std::string::npos) << ascii.error().text;
  }
}

TEST(Idna, TransitionalFormMapsTheDeviationsAlone) {
  struct Case {
    std::string name, transitional;
  };
  const Case cases[] = {
      {"stra\xC3\x9F" "e.example", "strasse.example"},                   // sharp s
      {"\xCF\x83\xCF\x82.example", "\xCF\x83\xCF\x83.example"},          // final sigma
      {"a\xE2\x80\x8C" "b\xE2\x80\x8D" "c.example", "abc.example"},      // ZWNJ, ZWJ
      {"b\xC3\xBC" "cher.example", "b\xC3\xBC" "cher.example"},            // no deviation
      {"\xC3\x9E\xE2\x80.example", "\xC3\x9E\xE2\x80.example"},          // a cut sequence stays
  };
  for (const Case& c : cases) EXPECT_EQ(transitionalForm(c.name), c.transitional) << c.name;
}

// A joiner outside the context that the nontransitional rules allow it in
// has an ASCII form only under the transitional rules, which drop it: both
// builds try those after the first refusal.
TEST(Idna, ANameRefusedByTheNontransitionalRulesIsTriedTransitionally) {
  const Result<std::string> ascii = toAsciiName("a\xE2\x80\x8D" "b.example");
  ASSERT_TRUE(ascii) << ascii.error().text;
  EXPECT_EQ(*ascii, "ab.example");
}

TEST(Idna, SystemErrorCodesOfAFailedConversion) {
  struct Case {
    unsigned long code;
    const char* text;
  };
  const Case cases[] = {
      {123, "string violates the IDNA rules"},  // ERROR_INVALID_NAME
      {1113, "string encoding error"},          // ERROR_NO_UNICODE_TRANSLATION
      {8, "the system's own text"},             // ERROR_NOT_ENOUGH_MEMORY: not the name's fault
      {122, "the system's own text"},           // ERROR_INSUFFICIENT_BUFFER
  };
  for (const Case& c : cases) EXPECT_EQ(idnaErrorText(c.code, "the system's own text"), c.text) << c.code;
}

}  // namespace
}  // namespace quillfern
