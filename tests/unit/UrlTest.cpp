// URLs: parsing into parts, writing back, resolving a Location against the
// request's URL, and the refusal of what is no URL.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/Url.h"

namespace quillfern {
namespace {

url::Url parsed(std::string_view text) {
  Result<url::Url> u = url::parse(text);
  EXPECT_TRUE(u) << text << ": " << (u ? "" : u.error().text);
  return u.value_or(url::Url{});
}

struct Resolution {
  std::string_view reference;
  // The resolved URL, or "error: " and the error text.
  std::string_view expected;
};

std::string resolved(const url::Url& base, std::string_view reference) {
  const Result<url::Url> u = url::resolve(base, reference);
  if (!u) return "error: " + u.error().text;
  return u->text();
}

// RFC 3986 section 5.4, against its base "http://a/b/c/d;p?q".
TEST(UrlResolve, FollowsTheExamplesOfRfc3986) {
  const Resolution cases[] = {
      // 5.4.1, normal examples.
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      // "http://g" in the RFC: with an authority an empty path is "/"
      // (section 6.2.3), as an HTTP request needs it.
      {"//g", "http://g/"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // 5.4.2, abnormal examples.
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      // Strict reading: "http:g" is absolute, and an http URL without a host
      // is invalid (RFC 9110 section 4.2.1), so no request goes anywhere.
      {"http:g", "error: missing host"},
  };
  const url::Url base = parsed("http://a/b/c/d;p?q");
  for (const auto& [reference, expected] : cases) EXPECT_EQ(resolved(base, reference), expected) << reference;
}

TEST(UrlResolve, ResolvesLocationsOfRegistries) {
  const Resolution cases[] = {
      {"https://rdap.sample.test/rdap/ip/192.0.2.1", "https://rdap.sample.test/rdap/ip/192.0.2.1"},
      {"/registry/ip/192.0.2.0/24", "https://rdap.arin.net/registry/ip/192.0.2.0/24"},
      {"//other.sample.test/x?y#z", "https://other.sample.test/x?y#z"},
      {"//rdap.sample.test:8443/ip/7", "https://rdap.sample.test:8443/ip/7"},
      {"../../ip/1", "https://rdap.arin.net/ip/1"},
      {"ip/2001:db8::1", "https://rdap.arin.net/bootstrap/ip/ip/2001:db8::1"},
      {"HTTP://RDAP.Sample.TEST/IP", "http://rdap.sample.test/IP"},
      // Blanks outside the authority of a relative reference are escaped, as
      // other HTTP clients do; in an absolute URL they are an error.
      {"a b?c d#e f", "https://rdap.arin.net/bootstrap/ip/a%20b?c%20d#e%20f"},
      {"//rdap.sample.test/a b", "https://rdap.sample.test/a%20b"},
      {"https://rdap.sample.test/a b", "error: blank in URL"},
      {"//rdap sample.test/", "error: blank in URL"},
      // Bytes outside ASCII are escaped wherever they stand but in the host.
      {"/\xc3\xbc?\xc3\xbc#\xc3\xbc", "https://rdap.arin.net/%c3%bc?%c3%bc#%c3%bc"},
      // A colon in the first segment is a scheme's, and "2001" is none.
      {"2001:db8::7", "error: bad scheme"},
      {"./2001:db8::7", "https://rdap.arin.net/bootstrap/ip/2001:db8::7"},
      {"https://[2001:db8::7/ip", "error: malformed IPv6 address"},
      {"https://rdap.sample.test:99999/", "error: bad port number"},
      {"https://rdap.sample\x01.test/", "error: control character in URL"},
  };
  const url::Url base = parsed("https://rdap.arin.net/bootstrap/ip/192.0.2.1");
  for (const auto& [reference, expected] : cases) EXPECT_EQ(resolved(base, reference), expected) << reference;
}

// The base's user information stays with the base's authority, and a query
// of the base survives only an empty reference path.
TEST(UrlResolve, KeepsTheBasesAuthorityAndQueryWhereRfc3986Does) {
  const url::Url base = parsed("https://user:pw@rdap.sample.test:8443/a/b?q=1#frag");
  EXPECT_EQ(resolved(base, "c"), "https://user:pw@rdap.sample.test:8443/a/c");
  EXPECT_EQ(resolved(base, "#g"), "https://user:pw@rdap.sample.test:8443/a/b?q=1#g");
  EXPECT_EQ(resolved(base, "//other.test/"), "https://other.test/");
  const url::Url v6 = parsed("https://[fe80::1%25eth0]:8443/a/b");
  EXPECT_EQ(resolved(v6, "../c"), "https://[fe80::1%25eth0]:8443/c");
}

struct Parts {
  std::string_view input;
  std::string_view text;
  std::string_view host;
  url::HostKind kind;
  int port;  // -1 for none
};

TEST(UrlParse, NormalizesPartsAndWritesThemBack) {
  using enum url::HostKind;
  const Parts cases[] = {
      {"https://rdap.arin.net/registry/ip/192.0.2.1", "https://rdap.arin.net/registry/ip/192.0.2.1", "rdap.arin.net",
       name, -1},
      // Scheme and name in lower case, leading zeros of the port dropped,
      // dot segments removed from the path but not from the query.
      {"HTTP://Host.EXAMPLE:0080/a/./b/../c?x/../y#f", "http://host.example:80/a/c?x/../y#f", "host.example", name,
       80},
      {"https://h:443", "https://h:443/", "h", name, 443},
      {"https://h:/x", "https://h/x", "h", name, -1},
      {"https://h?q", "https://h/?q", "h", name, -1},
      {"https://h/?#", "https://h/?#", "h", name, -1},
      // Escapes in a name are decoded; bytes outside ASCII stay in the name
      // for IDNA and are escaped in the path.
      {"https://r%44ap.test/%c3%bc", "https://rdap.test/%c3%bc", "rdap.test", name, -1},
      {"https://h\xc3\xbc.test/\xc3\xbc", "https://h\xc3\xbc.test/%c3%bc", "h\xc3\xbc.test", name, -1},
      // Escapes elsewhere are kept, malformed ones too.
      {"https://h/%zz%2e%2E/x?%", "https://h/%zz%2e%2E/x?%", "h", name, -1},
      // IPv4 addresses in every form that the system's resolver takes.
      {"https://192.0.2.1/", "https://192.0.2.1/", "192.0.2.1", ipv4, -1},
      {"https://0x7f.1/", "https://127.0.0.1/", "127.0.0.1", ipv4, -1},
      {"https://0300.0.02.1:8443/", "https://192.0.2.1:8443/", "192.0.2.1", ipv4, 8443},
      {"https://3221225985/", "https://192.0.2.1/", "192.0.2.1", ipv4, -1},
      {"https://1.0xffffff/", "https://1.255.255.255/", "1.255.255.255", ipv4, -1},
      {"https://%31%32%37.1/", "https://127.0.0.1/", "127.0.0.1", ipv4, -1},
      // Not addresses: names for the resolver.
      {"https://256.1.1.1/", "https://256.1.1.1/", "256.1.1.1", name, -1},
      {"https://1.2.3.4.5/", "https://1.2.3.4.5/", "1.2.3.4.5", name, -1},
      {"https://4294967296/", "https://4294967296/", "4294967296", name, -1},
      {"https://1.2.0x10000/", "https://1.2.0x10000/", "1.2.0x10000", name, -1},
      {"https://08/", "https://08/", "08", name, -1},
      {"https://0x/", "https://0x/", "0x", name, -1},
      {"https://1.2.3.4./", "https://1.2.3.4./", "1.2.3.4.", name, -1},
      // IPv6 in RFC 5952 text, a mapped IPv4 address dotted, zones kept.
      {"https://[2001:DB8:0::1]:8443/", "https://[2001:db8::1]:8443/", "2001:db8::1", ipv6, 8443},
      {"https://[::ffff:192.0.2.1]/", "https://[::ffff:192.0.2.1]/", "::ffff:192.0.2.1", ipv6, -1},
      {"https://[fe80::1%25eth0]/", "https://[fe80::1%25eth0]/", "fe80::1", ipv6, -1},
      {"https://[fe80::1%eth0]/", "https://[fe80::1%25eth0]/", "fe80::1", ipv6, -1},
      {"https://[fe80::1%25e%2Fth]/", "https://[fe80::1%25e%2Fth]/", "fe80::1", ipv6, -1},
      // Other schemes need no authority.
      {"urn:ietf:rfc:3986", "urn:ietf:rfc:3986", "", name, -1},
      // Dot segments go as RFC 3986 section 5.2.4 removes them.
      {"g:a/../b", "g:/b", "", name, -1},
  };
  for (const Parts& c : cases) {
    const url::Url u = parsed(c.input);
    EXPECT_EQ(u.text(), c.text) << c.input;
    EXPECT_EQ(u.host, c.host) << c.input;
    EXPECT_EQ(u.hostKind, c.kind) << c.input;
    EXPECT_EQ(u.port ? int{*u.port} : -1, c.port) << c.input;
    // The normal form is a fixed point.
    EXPECT_EQ(parsed(u.text()).text(), u.text()) << c.input;
  }
}

TEST(UrlParse, SplitsEveryPart) {
  const url::Url u = parsed("HTTPS://us%40er:pa:ss@[2001:db8::7%25en0]:8443/a/../b%20c?q=1&r=/..#frag?x");
  EXPECT_EQ(u.scheme, "https");
  EXPECT_TRUE(u.hasAuthority);
  EXPECT_EQ(u.userInfo, "us%40er:pa:ss");
  EXPECT_EQ(u.host, "2001:db8::7");
  EXPECT_EQ(u.zone, "en0");
  EXPECT_EQ(u.hostText(), "[2001:db8::7%25en0]");
  EXPECT_EQ(u.port, 8443);
  EXPECT_EQ(u.path, "/b%20c");
  EXPECT_EQ(u.query, "q=1&r=/..");
  EXPECT_EQ(u.fragment, "frag?x");
  EXPECT_EQ(u.text(), "https://us%40er:pa:ss@[2001:db8::7%25en0]:8443/b%20c?q=1&r=/..#frag?x");
  // Requests and the Referer carry neither the credentials nor the fragment.
  EXPECT_EQ(u.withoutCredentials(), "https://[2001:db8::7%25en0]:8443/b%20c?q=1&r=/..");

  const url::Url bare = parsed("http://h");
  EXPECT_FALSE(bare.userInfo);
  EXPECT_FALSE(bare.port);
  EXPECT_FALSE(bare.query);
  EXPECT_FALSE(bare.fragment);
  EXPECT_EQ(bare.path, "/");
  EXPECT_EQ(parsed("http://@h/").userInfo, "");
}

TEST(UrlParse, KnowsTheDefaultPorts) {
  EXPECT_EQ(url::defaultPort("http"), 80);
  EXPECT_EQ(url::defaultPort("https"), 443);
  EXPECT_EQ(url::defaultPort("ftp"), std::nullopt);
}

// What is shown of a URL: never its password, whatever the text around it.
TEST(HidePassword, HidesOnlyThePassword) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://user:secret@dns.sample.test/dns-query", "https://user:***@dns.sample.test/dns-query"},
      {"https://us%40er:pa%3Ass@dns.sample.test:8443/q?x=1", "https://us%40er:***@dns.sample.test:8443/q?x=1"},
      {"https://user:@dns.sample.test/", "https://user:***@dns.sample.test/"},
      {"https://:secret@dns.sample.test/", "https://:***@dns.sample.test/"},
      // An "@" inside the password: nothing of it shows.
      {"https://user:p@ss@dns.sample.test/", "https://user:***@dns.sample.test/"},
      // Without a scheme, as a plain DNS address may be typed.
      {"user:secret@192.0.2.53:53", "user:***@192.0.2.53:53"},
      {"udp://user:secret@192.0.2.53:53", "udp://user:***@192.0.2.53:53"},
      // No password, or no user part: as it is.
      {"https://user@dns.sample.test/", "https://user@dns.sample.test/"},
      {"https://dns.sample.test:443/dns-query", "https://dns.sample.test:443/dns-query"},
      {"https://dns.sample.test/a:b@c", "https://dns.sample.test/a:b@c"},
      {"https://dns.sample.test/q?mail=a:b@c", "https://dns.sample.test/q?mail=a:b@c"},
      {"dns.sample.test:53", "dns.sample.test:53"},
      {"[2001:db8::53]:53", "[2001:db8::53]:53"},
      {"system", "system"},
      {"", ""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(url::hidePassword(text), shown) << text;
}

struct Refusal {
  std::string_view input;
  std::string_view error;
};

TEST(UrlParse, RefusesWhatIsNoUrl) {
  using namespace std::string_view_literals;
  const Refusal cases[] = {
      {"", "missing scheme"},
      {"rdap.arin.net/ip/1", "missing scheme"},
      {"//rdap.arin.net/", "missing scheme"},
      {"1https://h/", "missing scheme"},
      // Without "//" an http URL has no host, whatever follows.
      {"https:/evil.test/", "missing host"},
      {"https:evil.test", "missing host"},
      {"https:///evil.test/", "missing host"},
      {"https://:443/", "missing host"},
      {"https://user@/", "missing host"},
      // A text cut short at a NUL byte would name another host.
      {"https://rdap.sample.test\0.evil.test/"sv, "NUL byte in URL"},
      {"https://rdap.sample.test/\r\nX-Injected: 1", "control character in URL"},
      {"https://h/\x7f", "control character in URL"},
      {"https://h/\t", "control character in URL"},
      {"https://h/a b", "blank in URL"},
      {"https://h:65536/", "bad port number"},
      {"https://h:99999999999999999999/", "bad port number"},
      {"https://h:-1/", "bad port number"},
      {"https://h:+80/", "bad port number"},
      {"https://h:8a/", "bad port number"},
      {"https://h:80:80/", "bad port number"},
      // A second "@" or an escaped delimiter must not move the request to
      // another host than the one the text seems to name.
      {"https://a@b@evil.test/", "malformed host"},
      {"https://h%2fx/", "malformed host"},
      {"https://h%00x/", "malformed host"},
      {"https://h%zz/", "malformed host"},
      {"https://h%/", "malformed host"},
      {"https://h%2541/", "malformed host"},
      {"https://h\\evil.test/", "malformed host"},
      {"https://h!/", "malformed host"},
      {"https://h|x/", "malformed host"},
      {"https://[::1]x/", "malformed host"},
      {"https://[::1/", "malformed IPv6 address"},
      {"https://[1.2.3.4]/", "malformed IPv6 address"},
      {"https://[v1.x]/", "malformed IPv6 address"},
      {"https://[1::2::3]/", "malformed IPv6 address"},
      {"https://[1:2:3:4:5:6:7:8:9]/", "malformed IPv6 address"},
      {"https://[::1%25]/", "malformed IPv6 zone"},
      {"https://[::1%25e/th]/", "malformed IPv6 address"},
      {"https://[::1%25e%zz]/", "malformed IPv6 zone"},
  };
  for (const auto& [input, error] : cases) {
    const Result<url::Url> u = url::parse(input);
    ASSERT_FALSE(u) << input << " gave " << u->text();
    EXPECT_EQ(u.error().text, error) << input;
  }
}

// A Location is hostile input: its length is bounded, and each step takes
// time linear in it, whatever its shape.
TEST(UrlParse, BoundsHostileInput) {
  const std::string prefix = "https://h/";
  std::string longest = prefix + std::string(url::kMaxLength - prefix.size(), 'a');
  EXPECT_TRUE(url::parse(longest));
  longest.push_back('a');
  EXPECT_EQ(url::parse(longest).error().text, "URL too long");

  // Escaping makes each byte three: the result is bounded too.
  const std::string wide = prefix + std::string(url::kMaxLength / 2, '\xff');
  EXPECT_EQ(url::parse(wide).error().text, "URL too long");

  const url::Url base = parsed("https://h/" + std::string(url::kMaxLength / 2, 'a') + "/");
  EXPECT_EQ(url::resolve(base, std::string(url::kMaxLength / 2 + 16, 'b')).error().text, "URL too long");

  // Millions of dot segments: one pass each, and nothing left of them.
  std::string climb;
  for (int i = 0; i < 1'000'000; ++i) climb.append("a/../");
  climb.append("g");
  EXPECT_EQ(resolved(parsed("https://h/x/y"), climb), "https://h/x/g");
  std::string dots;
  for (int i = 0; i < 1'000'000; ++i) dots.append("/..");
  EXPECT_EQ(parsed("https://h" + dots).text(), "https://h/");
  EXPECT_EQ(parsed("https://h/" + std::string(1'000'000, '/') + "..").text(),
            "https://h/" + std::string(999'999, '/'));
}

}  // namespace
}  // namespace quillfern
