// How the upstream DNS client reads the address texts that reach it: the
// transport, the server text, and every creation failure the user can see.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "dns/Upstream.h"
#include "dns/UpstreamAddress.h"
#include "dns/UpstreamDiagnostics.h"
#include "dns/UpstreamPlain.h"

namespace quillfern {
namespace {

struct AddressCase {
  std::string text;
  bool https;
  std::string serverText;
  std::string host;  // as resolved or dialled: ASCII form, no brackets
};

// The server text of a parsed address, and whether it is DNS over HTTPS
// (DNS over TLS has its scheme in the server text).
AddressCase describe(const std::string& text, const UpstreamAddress& parsed) {
  if (const auto* doh = std::get_if<DohServer>(&parsed)) return {text, true, doh->serverText, doh->url.host};
  if (const auto* tls = std::get_if<TlsServer>(&parsed)) return {text, false, tls->serverText, tls->host};
  const auto& plain = std::get<PlainServer>(parsed);
  return {text, false, plain.serverText, plain.host};
}

TEST(UpstreamAddress, EveryFormTheCommandLineCanHandOver) {
  const AddressCase cases[] = {
      // IPv4 and IPv6 literals with a port, and IPv6 without one.
      {"192.0.2.53:53", false, "192.0.2.53:53", "192.0.2.53"},
      {"127.0.0.1:0", false, "127.0.0.1:0", "127.0.0.1"},
      {"[2001:db8::53]:5353", false, "[2001:db8::53]:5353", "2001:db8::53"},
      {"2001:db8::53", false, "[2001:db8::53]:53", "2001:db8::53"},
      {"[2001:db8::53]", false, "[2001:db8::53]:53", "2001:db8::53"},
      {"2001:0db8:0:0::0053", false, "[2001:db8::53]:53", "2001:db8::53"},
      // An IPv4 address alone is plain DNS on port 53 too, and so is udp://.
      {"192.0.2.53", false, "192.0.2.53:53", "192.0.2.53"},
      {"udp://192.0.2.53", false, "192.0.2.53:53", "192.0.2.53"},
      {"UDP://[2001:db8::53]:5353/", false, "[2001:db8::53]:5353", "2001:db8::53"},
      {"udp://dns.sample.test:5353", false, "dns.sample.test:5353", "dns.sample.test"},
      // A link-local address keeps its zone, any other drops it.
      {"[fe80::1%eth0]:53", false, "[fe80::1%eth0]:53", "fe80::1"},
      {"[FE80::53%12]:5353", false, "[fe80::53%12]:5353", "fe80::53"},
      {"fe80::53%eth0", false, "[fe80::53%eth0]:53", "fe80::53"},
      {"[fe80::53%eth0]", false, "[fe80::53%eth0]:53", "fe80::53"},
      {"[2001:db8::53%eth0]:53", false, "[2001:db8::53]:53", "2001:db8::53"},
      // A host name with a port is plain DNS, resolved at every exchange.
      {"dns.sample.test:5353", false, "dns.sample.test:5353", "dns.sample.test"},
      {"bücher.sample.test:53", false, "xn--bcher-kva.sample.test:53", "xn--bcher-kva.sample.test"},
      // One final dot, as in a fully qualified name.
      {"dns.sample.test.:53", false, "dns.sample.test:53", "dns.sample.test"},
      {"https://dns.sample.test./dns-query", true, "https://dns.sample.test:443/dns-query", "dns.sample.test"},
      // https URLs: port 443 unless one is written, query and fragment dropped.
      {"https://dns.sample.test/dns-query", true, "https://dns.sample.test:443/dns-query", "dns.sample.test"},
      {"https://dns.sample.test:8443/dns-query", true, "https://dns.sample.test:8443/dns-query", "dns.sample.test"},
      {"https://192.0.2.1/resolve", true, "https://192.0.2.1:443/resolve", "192.0.2.1"},
      {"https://[2001:db8::1]/dns-query", true, "https://[2001:db8::1]:443/dns-query", "2001:db8::1"},
      {"https://[2001:db8::1]:8443/dns-query", true, "https://[2001:db8::1]:8443/dns-query", "2001:db8::1"},
      {"https://dns.sample.test/dns-query?x=1#top", true, "https://dns.sample.test:443/dns-query", "dns.sample.test"},
      {"https://bücher.sample.test/dns-query", true, "https://xn--bcher-kva.sample.test:443/dns-query",
       "xn--bcher-kva.sample.test"},
      // DNS over TLS: port 853 unless one is written; the host is what the
      // certificate must name.
      {"tls://dns.sample.test", false, "tls://dns.sample.test:853", "dns.sample.test"},
      {"TLS://dns.sample.test:8853", false, "tls://dns.sample.test:8853", "dns.sample.test"},
      {"tls://bücher.sample.test.", false, "tls://xn--bcher-kva.sample.test:853", "xn--bcher-kva.sample.test"},
      {"tls://192.0.2.53", false, "tls://192.0.2.53:853", "192.0.2.53"},
      {"tls://[2001:db8::53]", false, "tls://[2001:db8::53]:853", "2001:db8::53"},
      {"tls://[2001:db8::53]:853", false, "tls://[2001:db8::53]:853", "2001:db8::53"},
      {"tls://2001:db8::53", false, "tls://[2001:db8::53]:853", "2001:db8::53"},
      // A password is no part of any message.
      {"https://user:secret@dns.sample.test/dns-query", true, "https://user:***@dns.sample.test:443/dns-query",
       "dns.sample.test"},
  };
  for (const AddressCase& c : cases) {
    const Result<UpstreamAddress> parsed = parseUpstreamAddress(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().text;
    const AddressCase got = describe(c.text, *parsed);
    EXPECT_EQ(got.https, c.https) << c.text;
    EXPECT_EQ(got.serverText, c.serverText) << c.text;
    EXPECT_EQ(got.host, c.host) << c.text;
  }
  // It still goes to the server.
  const Result<UpstreamAddress> secret = parseUpstreamAddress("https://user:secret@dns.sample.test/dns-query");
  ASSERT_TRUE(secret);
  EXPECT_EQ(std::get<DohServer>(*secret).url.userInfo, "user:secret");
}

TEST(UpstreamAddress, AnIpLiteralIsDialledWithoutResolving) {
  const Result<UpstreamAddress> literal = parseUpstreamAddress("[2001:db8::53]:53");
  ASSERT_TRUE(literal);
  EXPECT_TRUE(std::get<PlainServer>(*literal).ip.has_value());
  // The zone is dialled apart from the address: the socket's interface.
  const Result<UpstreamAddress> zoned = parseUpstreamAddress("[fe80::53%eth0]:53");
  ASSERT_TRUE(zoned);
  EXPECT_EQ(formatIp(std::get<PlainServer>(*zoned).ip.value()), "fe80::53");
  EXPECT_EQ(std::get<PlainServer>(*zoned).zone, "eth0");
  const Result<UpstreamAddress> dropped = parseUpstreamAddress("[2001:db8::53%eth0]:53");
  ASSERT_TRUE(dropped);
  EXPECT_EQ(std::get<PlainServer>(*dropped).zone, "");
  const Result<UpstreamAddress> name = parseUpstreamAddress("dns.sample.test:53");
  ASSERT_TRUE(name);
  EXPECT_FALSE(std::get<PlainServer>(*name).ip.has_value());
}

TEST(UpstreamAddress, CreationFailuresAsTheUserReadsThem) {
  const std::string label64(64, 'a');
  const std::string name254 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                              std::string(62, 'd');  // 254 characters
  const std::pair<std::string, std::string> cases[] = {
      {"tls:", "invalid port : parsing \"\": invalid syntax"},
      {"192.0.2.53:", "invalid port : parsing \"\": invalid syntax"},
      {"[2001:db8::53]:", "invalid port : parsing \"\": invalid syntax"},
      {"192.0.2.53:5x", "invalid port 5x: parsing \"5x\": invalid syntax"},
      {"192.0.2.53:+53", "invalid port +53: parsing \"+53\": invalid syntax"},
      {"192.0.2.53:65536", "invalid port 65536: parsing \"65536\": value out of range"},
      {"192.0.2.53:99999999999999999999999", "invalid port 99999999999999999999999: parsing "
                                             "\"99999999999999999999999\": value out of range"},
      {"https://dns.sample.test:abc/dns-query", "invalid port abc: parsing \"abc\": invalid syntax"},
      // "++" and "+5" on the command line.
      {"https:///dns-query", "invalid address : bad domain name \"\": domain name is empty"},
      {"https://5/dns-query",
       "invalid address 5: bad domain name \"5\": bad top-level domain name label \"5\": all octets are numeric"},
      {"192.0.2.300:53", "invalid address 192.0.2.300: bad domain name \"192.0.2.300\": bad top-level domain "
                         "name label \"300\": all octets are numeric"},
      // Labels before the last one.
      {"a..test:53", "invalid address a..test: bad domain name \"a..test\": bad domain name label \"\": "
                     "domain name label is empty"},
      {".test:53", "invalid address .test: bad domain name \".test\": bad domain name label \"\": "
                   "domain name label is empty"},
      {label64 + ".test:53", "invalid address " + label64 + ".test: bad domain name \"" + label64 +
                                 ".test\": bad domain name label \"" + label64 +
                                 "\": domain name label is too long: got 64, max 63"},
      // The last label; one final dot is allowed, two are not.
      {"dns.sample.test..:53", "invalid address dns.sample.test..: bad domain name \"dns.sample.test..\": "
                               "bad top-level domain name label \"\": top-level domain name label is empty"},
      {".:53", "invalid address .: bad domain name \".\": bad domain name label \"\": "
               "domain name label is empty"},
      {"a." + label64 + ":53", "invalid address a." + label64 + ": bad domain name \"a." + label64 +
                                   "\": bad top-level domain name label \"" + label64 +
                                   "\": top-level domain name label is too long: got 64, max 63"},
      {"dns.sample_test:53", "invalid address dns.sample_test: bad domain name \"dns.sample_test\": bad "
                             "top-level domain name label \"sample_test\": bad top-level domain name label rune '_'"},
      {"dns.-test:53", "invalid address dns.-test: bad domain name \"dns.-test\": bad top-level domain name "
                       "label \"-test\": bad top-level domain name label rune '-'"},
      {"dns.test-:53", "invalid address dns.test-: bad domain name \"dns.test-\": bad top-level domain name "
                       "label \"test-\": bad top-level domain name label rune '-'"},
      // A control character is escaped inside the quotes.
      {"dns.te\x1bst:53", "invalid address dns.te\x1bst: bad domain name \"dns.te\\x1bst\": bad top-level "
                          "domain name label \"te\\x1bst\": bad top-level domain name label rune '\\x1b'"},
      // A zone that is empty, or on an IPv4 address, makes no IP literal.
      {"[fe80::1%]:53", "invalid address fe80::1%: bad domain name \"fe80::1%\": bad top-level "
                        "domain name label \"fe80::1%\": bad top-level domain name label rune ':'"},
      {"[192.0.2.1%eth0]:53", "invalid address 192.0.2.1%eth0: bad domain name \"192.0.2.1%eth0\": bad "
                              "top-level domain name label \"1%eth0\": bad top-level domain name label rune '%'"},
      // A URL would write the zone as "%25" (RFC 6874); a bare "%" in one is no IP literal.
      {"https://[fe80::1%eth0]/dns-query", "invalid address fe80::1%eth0: bad domain name \"fe80::1%eth0\": bad "
                                           "top-level domain name label \"fe80::1%eth0\": bad top-level domain "
                                           "name label rune ':'"},
      // The whole name.
      {name254 + ":53", "invalid address " + name254 + ": bad domain name \"" + name254 +
                            "\": domain name is too long: got 254, max 253"},
      // Texts with "://" go through the URL parser first.
      {"https://dns sample/x", "failed to parse https://dns sample/x: invalid character \" \" in host name"},
      // Plain DNS carries no user: one is refused before the host check,
      // which would quote the password.
      {"udp://user:secret@192.0.2.53:53",
       "failed to parse udp://user:***@192.0.2.53:53: a plain DNS server takes no user"},
      {"user:secret@192.0.2.53:9", "failed to parse user:***@192.0.2.53:9: a plain DNS server takes no user"},
      {"user:secret@dns.sample.test", "failed to parse user:***@dns.sample.test: a plain DNS server takes no user"},
      {"udp://user:p@ss@[2001:db8::53]:53",
       "failed to parse udp://user:***@[2001:db8::53]:53: a plain DNS server takes no user"},
      {"user@192.0.2.53", "failed to parse user@192.0.2.53: a plain DNS server takes no user"},
      // DNS over TLS takes a host and a port alone; a certificate names no zone.
      {"tls://dns.sample.test/dns-query",
       "failed to parse tls://dns.sample.test/dns-query: a DNS-over-TLS server takes no path, query or fragment"},
      {"tls://dns.sample.test?x=1",
       "failed to parse tls://dns.sample.test?x=1: a DNS-over-TLS server takes no path, query or fragment"},
      {"tls://user:secret@dns.sample.test",
       "failed to parse tls://user:***@dns.sample.test: a DNS-over-TLS server takes no user"},
      {"tls://dns.sample.test:99999", "invalid port 99999: parsing \"99999\": value out of range"},
      {"tls://", "invalid address : bad domain name \"\": domain name is empty"},
      {"tls://[fe80::1%eth0]:853", "invalid address fe80::1%eth0: bad domain name \"fe80::1%eth0\": bad "
                                   "top-level domain name label \"fe80::1%eth0\": bad top-level domain "
                                   "name label rune ':'"},
      // Any scheme but https, udp and tls is named, with what is supported.
      {"QUIC://dns.sample.test:853", "\"quic://\" resolvers are not supported; use an https:// URL (DNS over "
                                     "HTTPS), tls://HOST[:PORT] (DNS over TLS) or ADDRESS[:PORT] (plain DNS)"},
      {"sdns://AgcAAAAAAAAA", "\"sdns://\" resolvers are not supported; use an https:// URL (DNS over HTTPS), "
                              "tls://HOST[:PORT] (DNS over TLS) or ADDRESS[:PORT] (plain DNS)"},
      {"ftp://dns.sample.test/", "\"ftp://\" resolvers are not supported; use an https:// URL (DNS over HTTPS), "
                                 "tls://HOST[:PORT] (DNS over TLS) or ADDRESS[:PORT] (plain DNS)"},
      {"://dns.sample.test", "failed to parse ://dns.sample.test: missing protocol scheme"},
      {"https://dns.sample.test/\n", "failed to parse https://dns.sample.test/\n: invalid control character in URL"},
  };
  for (const auto& [text, expected] : cases) {
    const Result<UpstreamAddress> parsed = parseUpstreamAddress(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().text, expected) << text;
    // createUpstream fails the same way, before anything is sent.
    const auto created = createUpstream(text, UpstreamOptions{});
    ASSERT_FALSE(created) << text;
    EXPECT_EQ(created.error().text, expected);
  }
}

TEST(DomainName, LimitsAreInclusive) {
  const std::string label63(63, 'a');
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'd');
  ASSERT_EQ(name253.size(), 253u);
  EXPECT_TRUE(validateDomainName(name253));
  EXPECT_TRUE(validateDomainName(label63 + "." + label63));
  // Labels before the last take any character; the last may hold digits and inner hyphens.
  EXPECT_TRUE(validateDomainName("_dns.*.sample.test"));
  EXPECT_TRUE(validateDomainName("a.x-1"));
  EXPECT_TRUE(validateDomainName("a.1x"));
  EXPECT_TRUE(validateDomainName("localhost"));
}

TEST(DomainName, NonAsciiNamesAreCheckedInTheirAsciiForm) {
  EXPECT_EQ(validateDomainName("bücher.sample.test").value_or(""), "xn--bcher-kva.sample.test");
  EXPECT_EQ(validateDomainName("shop.bücher").value_or(""), "shop.xn--bcher-kva");
  // 60 non-ASCII letters stay under 63 characters only before conversion.
  std::string longLabel;
  for (int i = 0; i < 60; ++i) longLabel += "ü";
  const Result<std::string> tooLong = validateDomainName("a." + longLabel);
  ASSERT_FALSE(tooLong);
  EXPECT_NE(tooLong.error().text.find("bad domain name \"a." + longLabel + "\": "), std::string::npos)
      << tooLong.error().text;
  // Bytes that are not UTF-8 have no ASCII form: the converter's text follows the name.
  const Result<std::string> invalid = validateDomainName("b\xff.test");
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().text.starts_with("bad domain name \"b\\xff.test\": ")) << invalid.error().text;
  EXPECT_GT(invalid.error().text.size(), std::string("bad domain name \"b\\xff.test\": ").size());
}

TEST(PlainUpstream, KeepsTheServerTextAndSendsNothingAtCreation) {
  // Nothing listens on these; creation must not touch the network or resolve.
  const std::pair<std::string, std::string> cases[] = {
      {"192.0.2.53:53", "192.0.2.53:53"},
      {"2001:db8::53", "[2001:db8::53]:53"},
      {"no-such-host.invalid:53", "no-such-host.invalid:53"},
  };
  for (const auto& [text, address] : cases) {
    const auto upstream = createUpstream(text, UpstreamOptions{});
    ASSERT_TRUE(upstream) << upstream.error().text;
    EXPECT_EQ((*upstream)->address(), address);
    EXPECT_TRUE((*upstream)->close());
  }
}

// An interface name that the system does not know fails at the exchange, as
// a dial failure, before anything is sent.
TEST(PlainUpstream, AZoneThatNamesNoInterfaceFailsToDial) {
  dns::Message query;
  query.header.id = 0x1234;
  query.header.recursionDesired = true;
  query.question.push_back({"shop.sample.test.", dns::kTypeA, dns::kClassIN});
  const auto upstream = createUpstream("[fe80::53%qf-no-such0]:53", UpstreamOptions{});
  ASSERT_TRUE(upstream) << upstream.error().text;
  Diagnostics diagnostics;
  const Result<dns::Message> answer = (*upstream)->exchange(query, diagnostics);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(diagnostics.empty());
  EXPECT_EQ(answer.error().text,
            "dialing [fe80::53%qf-no-such0]:53 over udp: dial udp [fe80::53%qf-no-such0]:53: no such network interface");
}

// Copies of a UDP query go out after the first wait, then after doubling
// waits, and only before the attempt's limit: a copy at the limit could not
// be answered within it.
TEST(PlainUpstream, CopiesOfAUdpQueryGoOutAfterDoublingWaitsBeforeTheLimit) {
  using Ms = std::chrono::milliseconds;
  const struct {
    Ms limit;
    std::vector<Ms> times;
  } cases[] = {
      {Ms{2000}, {Ms{400}, Ms{1200}}},  // the default time limit
      {Ms{1200}, {Ms{400}}},
      {Ms{1201}, {Ms{400}, Ms{1200}}},
      {Ms{10000}, {Ms{400}, Ms{1200}, Ms{2800}, Ms{6000}}},
      {Ms{400}, {}},
      {Ms{0}, {}},
  };
  for (const auto& [limit, times] : cases) {
    EXPECT_EQ(udpResendTimes(limit), times) << limit.count() << " ms";
  }
}

TEST(TimeoutLine, QuotesOnlyValuesThatNeedIt) {
  const Error status{"exchanging with 192.0.2.53:53 over udp: read udp 192.0.2.53:53: i/o timeout"};
  EXPECT_EQ(timeoutLine("192.0.2.53:53", "udp", status),
            "ERROR response received addr=192.0.2.53:53 proto=udp status=\"exchanging with 192.0.2.53:53 over udp: "
            "read udp 192.0.2.53:53: i/o timeout\"");
  EXPECT_EQ(timeoutLine("https://dns.sample.test:443/dns-query", "tcp", Error{"x"}),
            "ERROR response received addr=https://dns.sample.test:443/dns-query proto=tcp status=x");
  const std::pair<std::string, std::string> values[] = {
      {"", "\"\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"tab\there", "\"tab\\there\""},
      {"esc\x1b", "\"esc\\x1b\""},
      {"nbsp\xc2\xa0", "\"nbsp\\u00a0\""},
      {"ideographic\xe3\x80\x80space", "\"ideographic\\u3000space\""},
      {"zero\xe2\x80\x8bwidth", "\"zero\\u200bwidth\""},
      {"back\\slash", "back\\slash"},
      {"bücher", "bücher"},
  };
  for (const auto& [value, shown] : values) {
    EXPECT_EQ(timeoutLine(value, "udp", Error{"s"}), "ERROR response received addr=" + shown + " proto=udp status=s")
        << shown;
  }
}

}  // namespace
}  // namespace quillfern
