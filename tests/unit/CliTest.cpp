// Start-up's text cleaning and the program's base name.
#include <gtest/gtest.h>

#include "Quillfern.h"
#include "base/TypedAddress.h"
#include "platform/Process.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace quillfern {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(ExtractDomain, CleansNamesAndUrls) {
  const TextCase cases[] = {
      {"Shop.Sample.TEST", "shop.sample.test"},
      {"HTTPS://Shop.Sample.TEST/Path/Page", "shop.sample.test"},
      {"https://shop.sample.test:443/?q=1", "shop.sample.test"},
      {"shop.sample.test?q=1", "shop.sample.test"},
      {"https://http://shop.sample.test/", "shop.sample.test"},
      // Any scheme: the host is what a user means.
      {"myhttp://shop.sample.test", "shop.sample.test"},
      {"hthttp://tp://shop.sample.test", "shop.sample.test"},
      {"ftp://shop.sample.test/x", "shop.sample.test"},
      {"FTP://Shop.Sample.TEST", "shop.sample.test"},
      // Not a scheme: "1x" starts with a digit.
      {"1x://shop.sample.test", "1x:"},
      {"  shop.sample.test\t", "shop.sample.test"},
      {" https://shop.sample.test/ ", "shop.sample.test"},
      {"/shop", ""},
      {"", ""},
      // Unicode simple lower-case mapping, not ASCII only.
      {"BÜCHER.Sample.TEST", "bücher.sample.test"},
      {"ΑΘΗΝΑ", "αθηνα"},
  };
  for (const auto& c : cases) EXPECT_EQ(extractDomain(c.input), c.expected) << c.input;
}

// What stands before the first "/" may still hold a user part, a port, a
// query or a fragment: none of them is the host that is looked up.
TEST(ExtractDomain, KeepsOnlyTheHostOfTheAuthority) {
  const TextCase cases[] = {
      {"https://Shop.Sample.TEST:8443/path/page?x", "shop.sample.test"},
      {"shop.sample.test:80", "shop.sample.test"},
      {"shop.sample.test#top", "shop.sample.test"},
      {"https://shop.sample.test?q=1#top", "shop.sample.test"},
      {"shop.sample.test#top?q=1", "shop.sample.test"},
      {"https://user@shop.sample.test/", "shop.sample.test"},
      {"https://user:secret@shop.sample.test:443/", "shop.sample.test"},
      // The last "@" ends the user part, which may hold another.
      {"https://a@b@shop.sample.test", "shop.sample.test"},
      // An "@" after "/" or "?" is no user part: the host stands before it.
      {"https://shop.sample.test/user@other.sample.test", "shop.sample.test"},
      {"shop.sample.test?mail=user@other.sample.test", "shop.sample.test"},
      {"shop.sample.test#user@other.sample.test:80", "shop.sample.test"},
      // A port is a ":" followed only by digits, outside "[...]".
      {"https://[2001:DB8::1]:443/", "[2001:db8::1]"},
      {"[2001:db8::1]", "[2001:db8::1]"},
      {"user@[2001:db8::1]:8443", "[2001:db8::1]"},
      {"192.0.2.10:8080", "192.0.2.10"},
      // A bare IPv6 address: its last group is no port.
      {"2001:db8::53", "2001:db8::53"},
      {"::1", "::1"},
      // Every colon stands inside the bracket that is never closed.
      {"[2001:db8::1", "[2001:db8::1"},
      // Nothing, or more than digits, after the colon: no port.
      {"shop.sample.test:", "shop.sample.test:"},
      {"shop.sample.test:https", "shop.sample.test:https"},
      {"shop.sample.test:44x", "shop.sample.test:44x"},
      {"shop.sample.test:+443", "shop.sample.test:+443"},
      {"https://:443", ""},
      {"user@", ""},
      {"?q=1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractDomain(c.input), c.expected) << c.input;
}

// An address typed as the host is asked about as it is, in its text form.
// RFC 9460 section 9.1: the HTTPS record of a URL with a port other than its
// scheme's default is that port's; the host stays what extractDomain gives.
TEST(HttpsServicePort, OnlyAUrlsPortOtherThanItsSchemesDefault) {
  struct Case {
    const char* input;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"https://shop.sample.test:8443/", 8443},
      {" HTTPS://user:pw@Shop.Sample.Test:8443/path?q#f ", 8443},
      {"http://shop.sample.test:8080", 8080},
      {"http://shop.sample.test:443/", 443},
      {"https://[2001:db8::1]:8443/", 8443},
      {"https://shop.sample.test:08443/", 8443},
      {"https://shop.sample.test:443/", std::nullopt},
      {"http://shop.sample.test:80/", std::nullopt},
      {"https://shop.sample.test/", std::nullopt},
      {"https://shop.sample.test:/", std::nullopt},
      {"https://shop.sample.test:0/", std::nullopt},
      {"https://shop.sample.test:65536/", std::nullopt},
      {"https://shop.sample.test:99999999999999999999/", std::nullopt},
      {"https://shop.sample.test:84a3/", std::nullopt},
      {"https://2001:db8::1/", std::nullopt},
      {"https://shop.sample.test/x:8443", std::nullopt},
      {"shop.sample.test:8443", std::nullopt},
      {"ftp://shop.sample.test:2121/", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(httpsServicePort(c.input), c.port) << c.input;
}

TEST(TypedAddress, AnAddressAsTheHost) {
  const TextCase cases[] = {
      {"198.51.100.7", "198.51.100.7"},
      {"2001:db8::10", "2001:db8::10"},
      {"[2001:DB8:0:0::10]", "2001:db8::10"},
      {"::ffff:198.51.100.7", "::ffff:c633:6407"},
      // Names, and what only looks like an address, are looked up.
      {"shop.sample.test", ""},
      {"198.51.100", ""},
      {"198.51.100.256", ""},
      {"[198.51.100.7", ""},
      {"fe80::1%eth0", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::optional<IpAddress> ip = typedAddress(c.input);
    EXPECT_EQ(ip ? formatIp(*ip) : "", c.expected) << c.input;
  }
}

// What each of two or three arguments sets.
TEST(ArgumentKind, VersionsResolversAndAddresses) {
  const std::pair<std::string, ArgumentKind> cases[] = {
      {"+4", ArgumentKind::ipVersion},
      {"+6", ArgumentKind::ipVersion},
      // dig's "-4" and "-6" mean the same.
      {"-4", ArgumentKind::ipVersion},
      {"-6", ArgumentKind::ipVersion},
      {"+5", ArgumentKind::resolver},
      {"+192.0.2.53", ArgumentKind::resolver},
      {"++", ArgumentKind::resolver},
      // Anything else, one that starts with "-" too, is the address.
      {"-5", ArgumentKind::address},
      {"-h", ArgumentKind::address},
      {"+", ArgumentKind::address},
      {"shop.sample.test", ArgumentKind::address},
      {"", ArgumentKind::address},
  };
  for (const auto& [argument, kind] : cases) EXPECT_EQ(argumentKind(argument), kind) << argument;
}

TEST(CleanDnsURL, MakesAddressTexts) {
  const TextCase cases[] = {
      {"+system", "system"},
      {"+SYSTEM", "system"},
      {"++System", "system"},
      {"+192.0.2.53:53", "192.0.2.53:53"},
      {"+[2001:db8::53]:53", "[2001:db8::53]:53"},
      {"+2001:db8::53", "2001:db8::53"},
      // An address alone is plain DNS on port 53, IPv4 as IPv6.
      {"+192.0.2.53", "192.0.2.53"},
      {"+[2001:db8::53]", "[2001:db8::53]"},
      {"+DNS.Sample.TEST", "https://dns.sample.test/dns-query"},
      {"+dns.sample.test.", "https://dns.sample.test./dns-query"},
      // A path keeps its letter case; an address with a path is DNS over HTTPS.
      {"+DNS.Sample.TEST/Custom/Path", "https://dns.sample.test/Custom/Path"},
      {"+192.0.2.53/dns-query", "https://192.0.2.53/dns-query"},
      {"+dns.sample.test:8443/Token/dns-query", "https://dns.sample.test:8443/Token/dns-query"},
      {"+[2001:db8::53]:443/q", "https://[2001:db8::53]:443/q"},
      // An empty path or "/" asks /dns-query.
      {"+dns.sample.test/", "https://dns.sample.test/dns-query"},
      {"+dns.sample.test:8443/", "https://dns.sample.test:8443/dns-query"},
      {"+http://dns.sample.test", "https://dns.sample.test/dns-query"},
      {"+https://dns.sample.test/", "https://dns.sample.test/dns-query"},
      {"+https://dns.sample.test/?x=1", "https://dns.sample.test/dns-query?x=1"},
      {"+HTTPS://User:PassWord@DNS.Sample.TEST/Account/ABC", "https://User:PassWord@dns.sample.test/Account/ABC"},
      // Other schemes are the upstream client's to take or refuse.
      {"+UDP://192.0.2.53:5353", "udp://192.0.2.53:5353"},
      {"+tls://DNS.Sample.TEST", "tls://dns.sample.test"},
      {"+https://system", "https://system/dns-query"},
      {"+5", "https://5/dns-query"},
      {"++", "https:///dns-query"},
      {"+dns.sample.test:853", "dns.sample.test:853"},
      // A server named with an explicit web scheme stays a DNS-over-HTTPS
      // server when it carries a port.
      {"+https://dns.sample.test:8443/dns-query", "https://dns.sample.test:8443/dns-query"},
      {"+https://dns.sample.test:8443", "https://dns.sample.test:8443/dns-query"},
      {"+https://dns.sample.test:443/dns-query", "https://dns.sample.test:443/dns-query"},
      {"+HTTP://DNS.Sample.TEST:8443", "https://dns.sample.test:8443/dns-query"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanDnsURL(c.input), c.expected) << c.input;
}

TEST(BaseName, TakesTheLastElementOfEitherSeparator) {
  const TextCase cases[] = {
      {"build/quillfern", "quillfern"},
      {"/usr/local/bin/quillfern", "quillfern"},
      {"C:\\Tools\\lookup.exe", "lookup.exe"},
      {"C:lookup.exe", "lookup.exe"},
      {"\\\\server\\share\\tools\\lookup.exe", "lookup.exe"},
      {"tools/lookup.exe///", "lookup.exe"},
      {"quillfern", "quillfern"},
      {"", "."},
      {"///", "\\"},
      {"\\\\", "\\"},
      {"C:\\", "\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(baseName(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace quillfern
