// The command line: what each argument is, what a set of them asks for,
// the host and resolver texts, and the program's base name.
#include <gtest/gtest.h>

#include "Quillfern.h"
#include "base/TypedAddress.h"
#include "platform/Process.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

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
      // Not a scheme: "1x" starts with a digit, so "1x:" is a host and an
      // empty port.
      {"1x://shop.sample.test", "1x"},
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
      // More than digits after the colon: no port.
      {"shop.sample.test:https", "shop.sample.test:https"},
      {"shop.sample.test:44x", "shop.sample.test:44x"},
      {"shop.sample.test:+443", "shop.sample.test:+443"},
      {"https://:443", ""},
      {"user@", ""},
      {"?q=1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractDomain(c.input), c.expected) << c.input;
}

// Hosts as people paste them, which must not become a query for the root or
// for a name that does not exist; and texts that name no host at all, which
// the command line refuses.
TEST(ExtractDomain, TakesTheHostAsPeoplePasteIt) {
  const TextCase cases[] = {
      // As HTML writes a link without its scheme.
      {"//shop.sample.test/x", "shop.sample.test"},
      {"//Shop.Sample.TEST:8443", "shop.sample.test"},
      // One slash, or three, after a web scheme, as browsers take it.
      {"https:/shop.sample.test", "shop.sample.test"},
      {"HTTP:/Shop.Sample.TEST/page", "shop.sample.test"},
      {"https:///shop.sample.test/", "shop.sample.test"},
      {"ftp:/shop.sample.test", "shop.sample.test"},
      // Any other scheme needs both slashes: "localhost:/x" is a host, an
      // empty port and a path.
      {"localhost:/x", "localhost"},
      // An empty port.
      {"shop.sample.test:", "shop.sample.test"},
      {"https://shop.sample.test:/page", "shop.sample.test"},
      {"[2001:db8::1]:", "[2001:db8::1]"},
      // One pair of quotes or angle brackets around the whole text.
      {"\"https://shop.sample.test/\"", "shop.sample.test"},
      {"<https://shop.sample.test/>", "shop.sample.test"},
      {"'shop.sample.test'", "shop.sample.test"},
      {" \" https://shop.sample.test/ \" ", "shop.sample.test"},
      {"\u201chttps://shop.sample.test/\u201d", "shop.sample.test"},
      {"\u2018shop.sample.test\u2019", "shop.sample.test"},
      // Only a pair, and only one.
      {"\"shop.sample.test", "\"shop.sample.test"},
      {"<shop.sample.test\"", "<shop.sample.test\""},
      {"<<shop.sample.test>>", "<shop.sample.test>"},
      // No host.
      {"", ""},
      {" \t", ""},
      {"https://", ""},
      {"https:", ""},
      {"https:/", ""},
      {"//", ""},
      {"\"\"", ""},
      {"< >", ""},
      {"?", ""},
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
      // Pasted forms keep their port.
      {"<https://shop.sample.test:8443/>", 8443},
      {"https:/shop.sample.test:8443", 8443},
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
      // A zone names the link, not another address; a final dot is a fully
      // qualified name's, and an address is no name.
      {"fe80::1%eth0", "fe80::1"},
      {"[fe80::1%25eth0]", "fe80::1"},
      {"[fe80::1%eth0]", "fe80::1"},
      {"fe80::1%12", "fe80::1"},
      {"198.51.100.7.", "198.51.100.7"},
      // Names, and what only looks like an address, are looked up.
      {"shop.sample.test", ""},
      {"shop.sample.test.", ""},
      {"198.51.100", ""},
      {"198.51.100.256", ""},
      {"[198.51.100.7", ""},
      {"198.51.100.7..", ""},
      {"198.51.100.7%eth0", ""},
      {"2001:db8::10.", ""},
      {"fe80::1%", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::optional<IpAddress> ip = typedAddress(c.input);
    EXPECT_EQ(ip ? formatIp(*ip) : "", c.expected) << c.input;
  }
}

// What each argument is, whatever their number.
TEST(ArgumentKind, KnownWordsResolversHostsAndUnknownOptions) {
  const std::pair<std::string, ArgumentKind> cases[] = {
      {"+4", ArgumentKind::ipv4},
      {"+6", ArgumentKind::ipv6},
      // dig's "-4" and "-6" mean the same.
      {"-4", ArgumentKind::ipv4},
      {"-6", ArgumentKind::ipv6},
      {" -6 ", ArgumentKind::ipv6},
      {"?", ArgumentKind::help},
      {"-?", ArgumentKind::help},
      {"-h", ArgumentKind::help},
      {"-help", ArgumentKind::help},
      {"--help", ArgumentKind::help},
      {"--version", ArgumentKind::version},
      {"-V", ArgumentKind::version},
      // Any other "-" word is a mistake, never a host: no host name starts
      // with "-". Letter case counts.
      {"--6", ArgumentKind::unknownOption},
      {"-x", ArgumentKind::unknownOption},
      {"--verbose", ArgumentKind::unknownOption},
      {"-H", ArgumentKind::unknownOption},
      {"-v", ArgumentKind::unknownOption},
      {"-5", ArgumentKind::unknownOption},
      {"-", ArgumentKind::unknownOption},
      {"--json", ArgumentKind::json},
      {"-j", ArgumentKind::json},
      {"--JSON", ArgumentKind::unknownOption},
      {"-json", ArgumentKind::unknownOption},
      // "+" and anything but 4 or 6 is a resolver, "+v6" too.
      {"+5", ArgumentKind::resolver},
      {"+v6", ArgumentKind::resolver},
      {"+ipv6", ArgumentKind::resolver},
      {"+192.0.2.53", ArgumentKind::resolver},
      {"++", ArgumentKind::resolver},
      {"+", ArgumentKind::host},
      {"/?", ArgumentKind::host},
      {"help", ArgumentKind::host},
      {"shop.sample.test", ArgumentKind::host},
      {"", ArgumentKind::host},
  };
  for (const auto& [argument, kind] : cases) EXPECT_EQ(argumentKind(argument), kind) << argument;
}

struct CommandLineCase {
  std::vector<std::string> arguments;
  CommandLine::Action action;
  // The usage error's line; or, for a run, the host.
  std::string text;
};

std::string describe(const std::vector<std::string>& arguments) {
  std::string out;
  for (const std::string& argument : arguments) out.append("[").append(argument).append("]");
  return out;
}

void expectCommandLines(std::span<const CommandLineCase> cases) {
  for (const CommandLineCase& c : cases) {
    const CommandLine line = readCommandLine(c.arguments);
    EXPECT_EQ(line.action, c.action) << describe(c.arguments);
    const std::string& text = line.action == CommandLine::Action::run ? line.host : line.problem;
    EXPECT_EQ(text, c.text) << describe(c.arguments);
  }
}

using Action = CommandLine::Action;

// Without a host there is no report: not one about a host nobody named.
TEST(ReadCommandLine, NoHostNoReport) {
  const CommandLineCase cases[] = {
      {{}, Action::help, ""},
      {{"+6"}, Action::usageError, ""},
      {{"+4"}, Action::usageError, ""},
      {{"-6"}, Action::usageError, ""},
      {{"-4"}, Action::usageError, ""},
      {{"+system"}, Action::usageError, ""},
      {{"+6", "+1.1.1.1"}, Action::usageError, ""},
      {{"+4", "+6", "+dns.sample.test"}, Action::usageError, ""},
      {{"a", "b", "c", "d"}, Action::usageError, ""},
      // A single argument is read as any other: a host when it is one.
      {{"shop.sample.test"}, Action::run, "shop.sample.test"},
      {{"help"}, Action::run, "help"},
      {{"+"}, Action::run, "+"},
  };
  expectCommandLines(cases);
}

// --json comes on top of the three arguments, anywhere among them, and asks
// for nothing else: without a host it is a usage error as any other.
TEST(ReadCommandLine, JsonOnTopOfTheArguments) {
  const CommandLineCase cases[] = {
      {{"--json"}, Action::usageError, ""},
      {{"-j", "--json"}, Action::usageError, ""},
      {{"--json", "+6", "+1.1.1.1", "shop.sample.test"}, Action::run, "shop.sample.test"},
      {{"+6", "-j", "+1.1.1.1", "shop.sample.test", "--json"}, Action::run, "shop.sample.test"},
      {{"--json", "a", "b", "c", "d"}, Action::usageError, ""},
      {{"--json", "--version"}, Action::version, ""},
  };
  expectCommandLines(cases);
  EXPECT_TRUE(readCommandLine(std::vector<std::string>{"shop.sample.test", "-j"}).json);
  EXPECT_FALSE(readCommandLine(std::vector<std::string>{"shop.sample.test"}).json);
}

TEST(ReadCommandLine, OneHostPerRun) {
  const CommandLineCase cases[] = {
      {{"shop.example", "plain.example"}, Action::usageError, R"(one host per run; got "shop.example" and "plain.example")"},
      {{"+6", "https://Shop.Example/", "plain.example"}, Action::usageError,
       R"(one host per run; got "https://Shop.Example/" and "plain.example")"},
      {{"a.example", "b.example", "c.example"}, Action::usageError,
       R"(one host per run; got "a.example", "b.example" and "c.example")"},
      // A bare "+" is a host too.
      {{"+", "shop.sample.test"}, Action::usageError, R"(one host per run; got "+" and "shop.sample.test")"},
      {{"+127.0.0.1:9", "+", "shop.sample.test"}, Action::usageError,
       R"(one host per run; got "+" and "shop.sample.test")"},
      {{"+6", "+127.0.0.1:9", "shop.sample.test"}, Action::run, "shop.sample.test"},
  };
  expectCommandLines(cases);
}

// A "-" word that the program does not know is never dropped; the first word
// that ends the reading wins.
TEST(ReadCommandLine, UnknownOptionsHelpAndVersion) {
  const CommandLineCase cases[] = {
      {{"--6", "shop.sample.test"}, Action::usageError, R"(unknown option "--6")"},
      {{"shop.sample.test", "-x"}, Action::usageError, R"(unknown option "-x")"},
      {{"--verbose", "shop.sample.test"}, Action::usageError, R"(unknown option "--verbose")"},
      {{"-H"}, Action::usageError, R"(unknown option "-H")"},
      {{"-"}, Action::usageError, R"(unknown option "-")"},
      {{"--jason", "shop.sample.test"}, Action::usageError, R"(unknown option "--jason")"},
      // Shown as typed, escaped.
      {{"--\x1b[31m"}, Action::usageError, R"(unknown option "--\x1b[31m")"},
      {{"--6", "--help"}, Action::usageError, R"(unknown option "--6")"},
      {{"--help", "--6"}, Action::help, ""},
      {{"--help", "shop.sample.test"}, Action::help, ""},
      {{"shop.sample.test", "?"}, Action::help, ""},
      {{"-V", "shop.sample.test"}, Action::version, ""},
      {{"+6", "--version"}, Action::version, ""},
      {{"--version"}, Action::version, ""},
      {{"-h"}, Action::help, ""},
      // More than three arguments are refused before any is read.
      {{"--help", "a", "b", "c"}, Action::usageError, ""},
  };
  expectCommandLines(cases);
}

// A text that leaves no host is refused rather than sent to DNS as the root.
TEST(ReadCommandLine, NoHostInText) {
  const CommandLineCase cases[] = {
      {{""}, Action::usageError, R"(no host in "")"},
      {{" "}, Action::usageError, R"(no host in " ")"},
      {{"+6", "\t"}, Action::usageError, R"(no host in "\t")"},
      {{"/shop"}, Action::usageError, R"(no host in "/shop")"},
      {{"https://"}, Action::usageError, R"(no host in "https://")"},
      {{"/?"}, Action::usageError, R"(no host in "/?")"},
      {{"\"\""}, Action::usageError, R"(no host in "\"\"")"},
      // Before the count of hosts: the empty one is the mistake.
      {{"", "shop.sample.test"}, Action::usageError, R"(no host in "")"},
      {{"//shop.sample.test/x"}, Action::run, "shop.sample.test"},
      {{"<https://Shop.Sample.TEST/>"}, Action::run, "shop.sample.test"},
  };
  expectCommandLines(cases);
}

// "+v6" stays a resolver, but a failed lookup says that "+v6" was read as
// one: only a server named by one label alone is so named.
TEST(ReadCommandLine, KeepsAResolverOfOneLabelAsTyped) {
  const TextCase cases[] = {
      {"+v6", "+v6"},
      {"+ipv6", "+ipv6"},
      {"+5", "+5"},
      {"++", "++"},
      {"+ V6 ", "+ V6 "},
      {"+dns.sample.test", ""},
      {"+192.0.2.53", ""},
      {"+dns:53", ""},
      {"+[2001:db8::53]", ""},
      {"+v6/dns-query", ""},
      {"+https://v6", ""},
      {"+System", ""},
  };
  for (const TextCase& c : cases) {
    const CommandLine line = readCommandLine(std::vector<std::string>{c.input, "shop.sample.test"});
    ASSERT_EQ(line.action, Action::run) << c.input;
    EXPECT_EQ(line.resolverArgument, c.expected) << c.input;
  }
}

TEST(ReadCommandLine, ARunSetsWhatItWasGiven) {
  const std::vector<std::string> arguments{" -6 ", "+DNS.Sample.TEST", "https://shop.sample.test:8443/x"};
  const CommandLine line = readCommandLine(arguments);
  ASSERT_EQ(line.action, Action::run);
  EXPECT_EQ(line.ipv, 6);
  EXPECT_EQ(line.resolver, "https://dns.sample.test/dns-query");
  EXPECT_EQ(line.host, "shop.sample.test");
  EXPECT_EQ(line.httpsPort, 8443);

  // What is not given keeps its default.
  const CommandLine bare = readCommandLine(std::vector<std::string>{"shop.sample.test"});
  EXPECT_EQ(bare.ipv, std::nullopt);
  EXPECT_EQ(bare.resolver, std::nullopt);
  EXPECT_EQ(bare.httpsPort, std::nullopt);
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
      // DNS over TLS shows its port, 853 unless written.
      {"+tls://DNS.Sample.TEST", "tls://dns.sample.test:853"},
      {"+TLS://dns.sample.test:8853", "tls://dns.sample.test:8853"},
      {"+tls://192.0.2.53", "tls://192.0.2.53:853"},
      {"+tls://2001:DB8::53", "tls://[2001:db8::53]:853"},
      {"+tls://[2001:db8::53]", "tls://[2001:db8::53]:853"},
      {"+tls://[2001:db8::53]:8853", "tls://[2001:db8::53]:8853"},
      {"+tls://", "tls://"},
      // A user part stays for the upstream client to refuse, and the port
      // is the host's, not the password's.
      {"+tls://user:pw@dns.sample.test:853", "tls://user:pw@dns.sample.test:853"},
      {"+tls://user:pw@DNS.Sample.TEST", "tls://user:pw@dns.sample.test:853"},
      {"+tls://user@2001:db8::53", "tls://user@[2001:db8::53]:853"},
      {"+https://system", "https://system/dns-query"},
      {"+5", "https://5/dns-query"},
      {"++", "https:///dns-query"},
      // Port 853 is the one of DNS over TLS.
      {"+dns.sample.test:853", "tls://dns.sample.test:853"},
      // A server named with an explicit web scheme stays a DNS-over-HTTPS
      // server when it carries a port.
      {"+https://dns.sample.test:8443/dns-query", "https://dns.sample.test:8443/dns-query"},
      {"+https://dns.sample.test:8443", "https://dns.sample.test:8443/dns-query"},
      {"+https://dns.sample.test:443/dns-query", "https://dns.sample.test:443/dns-query"},
      {"+HTTP://DNS.Sample.TEST:8443", "https://dns.sample.test:8443/dns-query"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanDnsURL(c.input), c.expected) << c.input;
}

// Port 443 is the one of HTTPS, port 853 the one of DNS over TLS: who
// writes them means DNS over HTTPS and DNS over TLS. A query goes after
// the path, and blanks around the resolver go, as around the host.
TEST(CleanDnsURL, TakesTheResolverAsTyped) {
  const TextCase cases[] = {
      {"+dns.sample.test:443", "https://dns.sample.test/dns-query"},
      {"+DNS.Sample.TEST:0443", "https://dns.sample.test/dns-query"},
      {"+[2001:db8::53]:443", "https://[2001:db8::53]/dns-query"},
      {"+192.0.2.53:443", "https://192.0.2.53/dns-query"},
      {"+user:secret@dns.sample.test:443", "https://user:secret@dns.sample.test/dns-query"},
      {"+DNS.Sample.TEST:853", "tls://dns.sample.test:853"},
      {"+[2001:db8::53]:853", "tls://[2001:db8::53]:853"},
      {"+192.0.2.53:853", "tls://192.0.2.53:853"},
      {"+dns.sample.test:0853", "tls://dns.sample.test:0853"},
      // A user part goes with the server, for the upstream client to refuse.
      {"+user:secret@dns.sample.test:853", "tls://user:secret@dns.sample.test:853"},
      // Other ports, a bare IPv6 address's last group, and a scheme that
      // says the protocol stay plain DNS.
      {"+dns.sample.test:4430", "dns.sample.test:4430"},
      {"+dns.sample.test:53", "dns.sample.test:53"},
      {"+2001:db8::443", "2001:db8::443"},
      {"+2001:db8::853", "2001:db8::853"},
      {"+udp://dns.sample.test:443", "udp://dns.sample.test:443"},
      {"+udp://192.0.2.53:853", "udp://192.0.2.53:853"},
      {"+dns.sample.test?x=1", "https://dns.sample.test/dns-query?x=1"},
      {"+dns.sample.test#top", "https://dns.sample.test/dns-query#top"},
      {"+dns.sample.test:8443?x=1", "https://dns.sample.test:8443/dns-query?x=1"},
      {"+dns.sample.test/Path?x=1", "https://dns.sample.test/Path?x=1"},
      {"+ 127.0.0.1", "127.0.0.1"},
      {" +127.0.0.1 ", "127.0.0.1"},
      {"+127.0.0.1:53\t", "127.0.0.1:53"},
      {"+ System ", "system"},
      {"+ https://dns.sample.test/ ", "https://dns.sample.test/dns-query"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanDnsURL(c.input), c.expected) << c.input;
}

// The DNS line shows what the user typed without its password and without
// a control character that could drive the terminal.
TEST(ShownResolver, HidesThePasswordAndEscapesControls) {
  const TextCase cases[] = {
      {"https://user:secret@dns.sample.test/dns-query", "https://user:***@dns.sample.test/dns-query"},
      {"https://user@dns.sample.test/dns-query", "https://user@dns.sample.test/dns-query"},
      {"https://user:p@ss@dns.sample.test/dns-query", "https://user:***@dns.sample.test/dns-query"},
      {"https://dns.sample.test/dns-query?mail=a:b@c", "https://dns.sample.test/dns-query?mail=a:b@c"},
      {"https://dns.sample.test/\x1b[2J", "https://dns.sample.test/\\x1b[2J"},
      {"https://dns.sample.test/a\nb", "https://dns.sample.test/a\\nb"},
      {"https://u:\x1b]0;x\a@dns.sample.test/", "https://u:***@dns.sample.test/"},
      {"tls://user:secret@dns.sample.test:853", "tls://user:***@dns.sample.test:853"},
      {"udp://user:secret@192.0.2.53:53", "udp://user:***@192.0.2.53:53"},
      {"user:secret@192.0.2.53:9", "user:***@192.0.2.53:9"},
      {"192.0.2.53:53", "192.0.2.53:53"},
      {"system", "system"},
  };
  for (const auto& c : cases) EXPECT_EQ(shownResolver(c.input), c.expected) << c.input;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(start, text.size()) << "the help ends in a line end";
  return lines;
}

// The help's first lines are the ones people and scripts have always read,
// with the name the program was started by. The forms of each argument
// follow, each on the line that names it, then the manual page.
TEST(HelpText, KeepsItsFirstLinesAndNamesEveryForm) {
  const std::vector<std::string> lines = linesOf(helpText("lookup.exe"));
  ASSERT_GE(lines.size(), 7U);
  const std::vector<std::string> head{"\tQuillfern v" + VERSION + " by Brask", "",
                                      "\tUSAGE: lookup.exe [+4|+6] [+RESOLVER] ADDRESS",
                                      "\tEXAMPLE 1: lookup.exe +6 +cloudflare-dns.com example.com",
                                      "\tEXAMPLE 2: lookup.exe +1.1.1.1:53 https://example.com/", ""};
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6), head);
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_EQ(lines.back(), "\tSee quillfern(1) for more.");

  // The form, and what its line must say about it.
  const TextCase forms[] = {
      {"ADDRESS ", "a name, an IP address or a URL"},
      {"RESOLVER  system ", "the system's first DNS server (the default)"},
      {"ADDRESS[:PORT] ", "plain DNS, port 53 unless given; also udp://ADDRESS[:PORT]"},
      {"HOST:PORT ", "plain DNS; HOST:443 is DNS over HTTPS, HOST:853 DNS over TLS"},
      {"HOST[:PORT]/PATH ", "DNS over HTTPS; HOST alone asks https://HOST/dns-query"},
      {"https://URL ", "DNS over HTTPS"},
      {"tls://HOST[:PORT] ", "DNS over TLS, port 853 unless given"},
      {"+4, -4 ", "an IPv4 address (the default); +6, -6 an IPv6 address"},
      {"--version, -V ", "the version alone"},
      {"--json, -j ", "the result as one JSON document on standard output"},
  };
  for (const auto& form : forms) {
    const auto named = std::ranges::find_if(lines, [&](const std::string& line) {
      const std::size_t at = line.find_first_not_of("\t ");
      return at != std::string::npos && line.compare(at, form.input.size(), form.input) == 0;
    });
    ASSERT_NE(named, lines.end()) << form.input;
    EXPECT_TRUE(named->ends_with(form.expected)) << *named;
  }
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
