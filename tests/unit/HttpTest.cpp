// The HTTP client's own rules: Location resolution, the Referer, and the
// choice of a proxy from the environment.
#include <gtest/gtest.h>

#include "http/Client.h"

namespace quillfern {
namespace {

constexpr std::string_view kBootstrap = "https://rdap.arin.net/bootstrap/ip/198.51.100.7";

TEST(ResolveReference, ResolvesLocationsAgainstTheRequest) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://rdap.sample.test/rdap/ip/198.51.100.7", "https://rdap.sample.test/rdap/ip/198.51.100.7"},
      {"/rdap/ip/198.51.100.7", "https://rdap.arin.net/rdap/ip/198.51.100.7"},
      {"../net/7", "https://rdap.arin.net/bootstrap/net/7"},
      {"//rdap.sample.test:8443/ip/7", "https://rdap.sample.test:8443/ip/7"},
      {"?lang=en", "https://rdap.arin.net/bootstrap/ip/198.51.100.7?lang=en"},
      {"http://rdap.sample.test/ip/7", "http://rdap.sample.test/ip/7"},
  };
  for (const auto& [location, expected] : cases) {
    const Result<std::string> resolved = resolveReference(kBootstrap, location);
    ASSERT_TRUE(resolved) << location << ": " << resolved.error().text;
    EXPECT_EQ(*resolved, expected) << location;
  }
}

// A Location that is no URL must fail the GET, not send a request somewhere.
TEST(ResolveReference, RejectsLocationsThatAreNoUrl) {
  // A colon in the first segment of a relative path reads as a scheme.
  for (const std::string_view location : {"2001:db8::7", "https://[2001:db8::7/ip", "https://rdap.sample.test:99999/",
                                          "https://rdap.sample.test/a b", "https://rdap.sample\x01.test/"}) {
    EXPECT_FALSE(resolveReference(kBootstrap, location)) << location;
  }
  // Not cut short at the NUL and sent to rdap.sample.test.
  EXPECT_FALSE(resolveReference(kBootstrap, std::string_view("https://rdap.sample.test\0.evil.test/", 36)));
}

TEST(Referer, NamesThePreviousRequestWithoutCredentials) {
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {kBootstrap, "https://rdap.sample.test/ip/7", kBootstrap},
      {"https://user:secret@rdap.arin.net/ip/7#part", "https://rdap.sample.test/", "https://rdap.arin.net/ip/7"},
      {"http://rdap.arin.net/ip/7", "https://rdap.sample.test/", "http://rdap.arin.net/ip/7"},
      {"http://rdap.arin.net/ip/7", "http://rdap.sample.test/", "http://rdap.arin.net/ip/7"},
      // Leaving https for http must not reveal the secure URL.
      {kBootstrap, "http://rdap.sample.test/ip/7", ""},
  };
  for (const auto& [from, to, expected] : cases) EXPECT_EQ(refererFor(from, to), expected) << from << " -> " << to;
}

TEST(ProxyFor, TakesTheVariableOfTheSchemeAndSparesLoopback) {
  const ProxyEnvironment environment{.httpsProxy = "proxy.sample.test:3128",
                                     .httpProxy = "http://plain-proxy.sample.test:8080",
                                     .noProxy = "direct.sample.test"};
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"https", "rdap.arin.net", "http://proxy.sample.test:3128"},
      {"http", "rdap.arin.net", "http://plain-proxy.sample.test:8080"},
      {"https", "RDAP.Sample.TEST.", "http://proxy.sample.test:3128"},
      {"https", "direct.sample.test", ""},
      {"https", "localhost", ""},
      {"https", "127.0.0.2", ""},
      {"https", "::1", ""},
      {"https", "::ffff:127.0.0.1", ""},
      {"https", "198.51.100.7", "http://proxy.sample.test:3128"},
      {"ftp", "rdap.arin.net", ""},
  };
  for (const auto& [scheme, host, expected] : cases) {
    EXPECT_EQ(proxyFor(scheme, host, "443", environment), expected) << scheme << "://" << host;
  }
  // An https URL never falls back to the http variable.
  const ProxyEnvironment httpOnly{.httpsProxy = "", .httpProxy = "plain-proxy.sample.test:8080", .noProxy = ""};
  EXPECT_EQ(proxyFor("https", "rdap.arin.net", "443", httpOnly), "");
  // The credentials stay in the URL, escapes and all: the transport answers
  // the proxy's challenge with them.
  const ProxyEnvironment withCredentials{.httpsProxy = "us%65r:p%40ss@proxy.sample.test:3128", .httpProxy = "",
                                         .noProxy = ""};
  EXPECT_EQ(proxyFor("https", "rdap.arin.net", "443", withCredentials), "http://us%65r:p%40ss@proxy.sample.test:3128");
}

TEST(BypassesProxy, MatchesNamesDomainsAddressesAndPorts) {
  struct Case {
    std::string_view noProxy;
    std::string_view host;
    std::string_view port;
    bool direct;
  };
  const Case cases[] = {
      {"*", "rdap.arin.net", "443", true},
      {"rdap.arin.net", "rdap.arin.net", "443", true},
      {" other.test , RDAP.ARIN.NET ", "rdap.arin.net", "443", true},
      {"arin.net", "rdap.arin.net", "443", true},
      {"arin.net", "arin.net", "443", true},
      {"arin.net", "notarin.net", "443", false},
      {".arin.net", "rdap.arin.net", "443", true},
      {".arin.net", "arin.net", "443", false},
      {"*.arin.net", "rdap.arin.net", "443", true},
      {"rdap.arin.net.", "rdap.arin.net", "443", true},
      {"rdap.arin.net:443", "rdap.arin.net", "443", true},
      {"rdap.arin.net:8443", "rdap.arin.net", "443", false},
      {"198.51.100.7", "198.51.100.7", "443", true},
      {"198.51.100.0/24", "198.51.100.7", "443", true},
      {"198.51.100.0/25", "198.51.100.200", "443", false},
      {"2001:db8::/32", "2001:db8::7", "443", true},
      {"2001:db8::7", "2001:db8:0::7", "443", true},
      {"[2001:db8::7]:443", "2001:db8::7", "443", true},
      {"198.51.100.0/24", "rdap.arin.net", "443", false},
      {"198.51.100.0/99", "198.51.100.7", "443", false},
      {"", "rdap.arin.net", "443", false},
      {",,", "rdap.arin.net", "443", false},
      {".", "rdap.arin.net", "443", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bypassesProxy(c.host, c.port, c.noProxy), c.direct) << "NO_PROXY=" << c.noProxy << " host " << c.host;
  }
}

}  // namespace
}  // namespace quillfern
