// Environment variables as UTF-8, and the proxy variables read through them.
// The values are set through the system's own call, so that on Windows they
// reach the program as UTF-16, as they do from the shell.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "EnvironmentTestVariable.h"
#include "http/Client.h"
#include "platform/Environment.h"

namespace quillfern {
namespace {

constexpr const char* kName = "QUILLFERN_TEST_VARIABLE";
// A proxy whose user, password and host are not ASCII (é, ä, ö), as the
// system's ANSI code page would garble or replace them.
constexpr const char* kProxy = "http://us\u00e9r:p\u00e4ss@pr\u00f6xy.test:8080";

std::optional<std::string> read(std::string_view name) {
  const Result<std::optional<std::string>> value = environmentVariable(name);
  EXPECT_TRUE(value) << name << ": " << value.error().text;
  return value ? *value : std::nullopt;
}

TEST(Environment, ValuesAsUtf8) {
  const std::optional<std::string> values[] = {
      kProxy,
      // A character outside the Basic Multilingual Plane: a surrogate pair in UTF-16.
      "p\U0001F511ss",
      // Set to the empty text is not unset.
      "",
      std::nullopt,
      // Around the size of the first read and well past it, so that the
      // value is read again into the size it needs.
      std::string(255, 'a'),
      std::string(256, 'a'),
      std::string(257, 'a'),
      std::string(5000, 'a') + "\u00e9",
  };
  for (const std::optional<std::string>& value : values) {
    const TestVariable variable(kName, value);
    EXPECT_EQ(read(kName), value) << (value ? value->substr(0, 40) : "(unset)");
  }
}

TEST(Environment, NamesThatNameNoVariable) {
  // Were the name passed on as it is, "A=B" could find the rest of a value
  // "B=C" of the variable "A".
  const TestVariable variable(kName, "B=C");
  EXPECT_EQ(read("QUILLFERN_TEST_VARIABLE=B"), std::nullopt);
  EXPECT_EQ(read(""), std::nullopt);
  EXPECT_EQ(read("="), std::nullopt);
  EXPECT_EQ(read(std::string_view("QUILLFERN_TEST_VARIABLE\0X", 25)), std::nullopt);
  EXPECT_EQ(read("QUILLFERN_TEST_VARIABLE"), "B=C");
}

// The upper-case name first; an empty value counts as unset and gives way to
// the lower-case one. (On Windows both names are one variable, which holds
// the value set last: the outcome is the same.)
TEST(ProxyEnvironment, FromTheProcess) {
  const TestVariable httpsProxy("HTTPS_PROXY", kProxy);
  const TestVariable httpProxyUpper("HTTP_PROXY", std::nullopt);
  const TestVariable httpProxyLower("http_proxy", "http://lower.test:3128");
  const TestVariable noProxyUpper("NO_PROXY", "");
  const TestVariable noProxyLower("no_proxy", "sample.test");
  const Result<ProxyEnvironment> environment = ProxyEnvironment::fromProcess();
  ASSERT_TRUE(environment) << environment.error().text;
  EXPECT_EQ(environment->httpsProxy, kProxy);
  EXPECT_EQ(environment->httpProxy, "http://lower.test:3128");
  EXPECT_EQ(environment->noProxy, "sample.test");
  EXPECT_EQ(proxyFor("https", "rdap.arin.net", "443", *environment), kProxy);
}

TEST(ProxyEnvironment, NoneSet) {
  const TestVariable variables[] = {{"HTTPS_PROXY", std::nullopt}, {"https_proxy", ""},
                                    {"HTTP_PROXY", std::nullopt},  {"http_proxy", std::nullopt},
                                    {"NO_PROXY", std::nullopt},    {"no_proxy", std::nullopt}};
  const Result<ProxyEnvironment> environment = ProxyEnvironment::fromProcess();
  ASSERT_TRUE(environment) << environment.error().text;
  EXPECT_EQ(environment->httpsProxy, "");
  EXPECT_EQ(environment->httpProxy, "");
  EXPECT_EQ(environment->noProxy, "");
}

}  // namespace
}  // namespace quillfern
