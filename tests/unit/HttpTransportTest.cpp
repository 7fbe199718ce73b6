// What a stack is given of a request when it takes the parts apart: the
// proxy's address and credentials, and the host in its ASCII form. Run on
// both builds, as the WinHTTP transport depends on them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/Url.h"
#include "platform/HttpTransport.h"

namespace quillfern::http {
namespace {

TEST(SplitProxy, TakesTheAddressAndTheDecodedCredentials) {
  struct Case {
    std::string_view proxy;
    std::string_view hostPort;
    bool hasCredentials;
    std::string_view user;
    std::string_view password;
  };
  const Case cases[] = {
      {"http://proxy.sample.test:3128", "proxy.sample.test:3128", false, "", ""},
      {"http://Proxy.Sample.TEST", "proxy.sample.test:80", false, "", ""},
      {"http://user:secret@proxy.sample.test:3128", "proxy.sample.test:3128", true, "user", "secret"},
      // Escapes are decoded: an "@" or a "/" can only be written escaped.
      {"http://us%65r:p%40ss%2Fword@proxy.sample.test:3128", "proxy.sample.test:3128", true, "user", "p@ss/word"},
      {"http://d%C3%BCrer:%E2%82%AC@proxy.sample.test:1", "proxy.sample.test:1", true, "d\xC3\xBCrer", "\xE2\x82\xAC"},
      // The password runs from the first ":" to the "@", colons and all.
      {"http://user:pa:ss:@proxy.sample.test:3128", "proxy.sample.test:3128", true, "user", "pa:ss:"},
      {"http://user@proxy.sample.test:3128", "proxy.sample.test:3128", true, "user", ""},
      {"http://user:@proxy.sample.test:3128", "proxy.sample.test:3128", true, "user", ""},
      {"http://:secret@proxy.sample.test:3128", "proxy.sample.test:3128", true, "", "secret"},
      // A percent sign that starts no escape stays as written.
      {"http://user:100%25%zz%4@proxy.sample.test:3128", "proxy.sample.test:3128", true, "user", "100%%zz%4"},
      // An empty user part carries no credentials.
      {"http://@proxy.sample.test:3128", "proxy.sample.test:3128", false, "", ""},
      {"http://user:secret@[2001:db8::7]:3128", "[2001:db8::7]:3128", true, "user", "secret"},
      {"http://[::1]", "[::1]:80", false, "", ""},
      {"http://user:secret@192.0.2.9:8080/", "192.0.2.9:8080", true, "user", "secret"},
      {"http://b\xC3\xBC" "cher.sample.test:3128", "xn--bcher-kva.sample.test:3128", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    const Result<ProxyParts> parts = splitProxy(c.proxy);
    ASSERT_TRUE(parts.has_value()) << parts.error().text;
    EXPECT_EQ(parts->scheme, "http");
    EXPECT_EQ(parts->hostPort, c.hostPort);
    EXPECT_EQ(parts->hasCredentials, c.hasCredentials);
    EXPECT_EQ(parts->user, c.user);
    EXPECT_EQ(parts->password, c.password);
  }
}

TEST(SplitProxy, KeepsTheSchemeForTheStackToJudge) {
  const Result<ProxyParts> parts = splitProxy("SOCKS5://user:pw@127.0.0.1:1080");
  ASSERT_TRUE(parts.has_value()) << parts.error().text;
  EXPECT_EQ(parts->scheme, "socks5");
  EXPECT_EQ(parts->hostPort, "127.0.0.1:1080");
}

// A raw "@" in the password would put the rest of it in the host; such a URL
// is refused rather than sent to a host made of the password.
TEST(SplitProxy, RefusesWhatIsNoProxyUrl) {
  const std::string_view proxies[] = {"proxy.sample.test:3128 extra", "http://user:p@ss@proxy.sample.test:3128",
                                      "http://", "http://proxy.sample.test:99999"};
  for (const std::string_view proxy : proxies) {
    EXPECT_FALSE(splitProxy(proxy).has_value()) << proxy;
  }
}

TEST(AsciiHost, ConvertsOnlyNamesWithBytesOutsideAscii) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://rdap.sample.test/ip/1", "rdap.sample.test"},
      {"https://xn--bcher-kva.sample.test/", "xn--bcher-kva.sample.test"},
      {"https://b\xC3\xBC" "cher.sample.test/", "xn--bcher-kva.sample.test"},
      {"https://B%C3%9Ccher.sample.test/", "xn--bcher-kva.sample.test"},
      {"https://\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88:8443/", "xn--r8jz45g.xn--zckzah"},
      {"https://192.0.2.1/", "192.0.2.1"},
      {"https://[2001:db8::1]:443/", "2001:db8::1"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const Result<url::Url> parsed = url::parse(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
    const Result<std::string> host = asciiHost(*parsed);
    ASSERT_TRUE(host.has_value()) << host.error().text;
    EXPECT_EQ(*host, expected);
  }
}

// A name that has no ASCII form must fail here, not reach the stack, which
// would resolve or send bytes that are no host name.
TEST(AsciiHost, FailsOnANameWithoutAsciiForm) {
  // A label too long once converted.
  const Result<url::Url> parsed = url::parse("https://" + std::string(70, 'a') + "\xC3\xBC.sample.test/");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
  EXPECT_FALSE(asciiHost(*parsed).has_value());
}

}  // namespace
}  // namespace quillfern::http
