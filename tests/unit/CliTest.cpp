// Start-up's text cleaning and the program's base name.
#include <gtest/gtest.h>

#include "Quillfern.h"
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
      {"https://shop.sample.test:443/?q=1", "shop.sample.test:443"},
      {"shop.sample.test?q=1", "shop.sample.test?q=1"},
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
