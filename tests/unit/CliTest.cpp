// Start-up's text cleaning and the program's base name.
#include <gtest/gtest.h>

#include "Quillfern.h"
#include "base/TypedAddress.h"
#include "platform/Process.h"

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
      {"myhttp://shop.sample.test", "myshop.sample.test"},
      // The removal never reads its own output: a new "http://" stays.
      {"hthttp://tp://shop.sample.test", "http:"},
      {"ftp://shop.sample.test", "ftp:"},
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

TEST(CleanDnsURL, MakesAddressTexts) {
  const TextCase cases[] = {
      {"+system", "system"},
      {"+SYSTEM", "system"},
      {"++System", "system"},
      {"+192.0.2.53:53", "192.0.2.53:53"},
      {"+[2001:db8::53]:53", "[2001:db8::53]:53"},
      {"+2001:db8::53", "2001:db8::53"},
      {"+192.0.2.53", "https://192.0.2.53/dns-query"},
      {"+DNS.Sample.TEST", "https://dns.sample.test/dns-query"},
      {"+dns.sample.test/Custom/Path", "https://dns.sample.test/custom/path"},
      {"+http://dns.sample.test", "https://dns.sample.test/dns-query"},
      {"+https://dns.sample.test/", "https://dns.sample.test/"},
      {"+tls://dns.sample.test", "tls:"},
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
