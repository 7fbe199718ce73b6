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
    if (!ascii) EXPECT_FALSE(ascii.error().text.empty());
  }
}

}  // namespace
}  // namespace quillfern
