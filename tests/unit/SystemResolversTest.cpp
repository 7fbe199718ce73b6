// The system resolver list as read from a resolv.conf text or made from the
// network adapters: which entries count, and the order that decides the
// default resolver.
#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <vector>

#include "platform/SystemResolvers.h"

namespace quillfern {
namespace {

std::vector<std::string> texts(const std::vector<ResolverAddress>& list) {
  std::vector<std::string> out;
  for (const ResolverAddress& r : list) out.push_back(resolverText(r));
  return out;
}

TEST(ResolvConf, NameserverLinesInTheListsOrder) {
  const std::vector<std::string> loopback = {"127.0.0.1:53", "[::1]:53"};
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"sorted by address, not as listed", "nameserver 198.51.100.7\nnameserver 192.0.2.53\n",
       {"192.0.2.53:53", "198.51.100.7:53"}},
      {"by number, not by text", "nameserver 192.0.2.10\nnameserver 192.0.2.9\n", {"192.0.2.9:53", "192.0.2.10:53"}},
      {"IPv4 before IPv6", "nameserver 2001:db8::53\nnameserver 203.0.113.1\n", {"203.0.113.1:53", "[2001:db8::53]:53"}},
      {"IPv6 only", "nameserver 2001:db8::53\nnameserver 2001:db8::5\n", {"[2001:db8::5]:53", "[2001:db8::53]:53"}},
      {"a link-local address keeps its zone", "nameserver fe80::1%eth0\nnameserver febf::1%eth0\n",
       {"[fe80::1%eth0]:53", "[febf::1%eth0]:53"}},
      {"one address on two links is two servers, by zone after the address",
       "nameserver fe80::2%eth0\nnameserver fe80::1%eth1\nnameserver fe80::1%eth0\nnameserver fe80::1%eth1\n"
       "nameserver fe80::1\n",
       {"[fe80::1]:53", "[fe80::1%eth0]:53", "[fe80::1%eth1]:53", "[fe80::2%eth0]:53"}},
      {"the zone of any other address dropped", "nameserver fec1::1%eth0\nnameserver ::1%lo\n",
       {"[::1]:53", "[fec1::1]:53"}},
      {"no zone on IPv4, none empty, none with a bracket",
       "nameserver 192.0.2.1%eth0\nnameserver fe80::1%\nnameserver fe80::1%eth0]\n", loopback},
      {"site-local fec0::/16 left out", "nameserver fec0:0:0:ffff::1\nnameserver fec1::1\n", {"[fec1::1]:53"}},
      {"only site-local", "nameserver fec0::1\n", loopback},
      {"duplicates dropped", "nameserver 192.0.2.53\nnameserver 2001:DB8::53\nnameserver 192.0.2.53\n"
                             "nameserver 2001:db8:0::53%eth0\n",
       {"192.0.2.53:53", "[2001:db8::53]:53"}},
      {"comments", "# nameserver 192.0.2.1\n; nameserver 192.0.2.2\nnameserver 192.0.2.3 # primary\n"
                   "nameserver 192.0.2.4;backup\n",
       {"192.0.2.3:53", "192.0.2.4:53"}},
      {"tabs, CRLF and a last line without its end", "nameserver\t192.0.2.5\r\nsearch sample.test\nnameserver 192.0.2.6",
       {"192.0.2.5:53", "192.0.2.6:53"}},
      {"the keyword starts the line and stands alone",
       " nameserver 192.0.2.7\nnameservers 192.0.2.8\nnameserver192.0.2.9\nNAMESERVER 192.0.2.10\n", loopback},
      {"no IP address, no entry", "nameserver dns.sample.test\nnameserver 192.0.2.53:5353\nnameserver\n"
                                  "nameserver 192.0.2.256\n",
       loopback},
      {"no entries at all", "", loopback},
      {"mapped address stays IPv6", "nameserver ::ffff:192.0.2.1\n", {"[::ffff:c000:201]:53"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(parseResolvConf(c.text)), c.expected) << c.what;
}

TEST(ResolvConf, EveryEntryGetsThePort) {
  EXPECT_EQ(texts(parseResolvConf("nameserver 192.0.2.53\n", 5353)), std::vector<std::string>{"192.0.2.53:5353"});
  EXPECT_EQ(texts(parseResolvConf("", 5353)), (std::vector<std::string>{"127.0.0.1:5353", "[::1]:5353"}));
}

// An adapter from address texts, a zone written as the interface number the
// adapter description gives ("fe80::1%12").
NetworkAdapter adapter(bool up, bool hasGateway, std::vector<std::string> servers) {
  NetworkAdapter a{up, hasGateway, {}};
  for (const std::string& text : servers) a.dnsServers.push_back(*parseZonedIp(text));
  return a;
}

TEST(Adapters, ServersOfAdaptersThatAreUpWithAGateway) {
  const std::vector<std::string> loopback = {"127.0.0.1:53", "[::1]:53"};
  const struct {
    const char* what;
    std::vector<NetworkAdapter> adapters;
    std::vector<std::string> expected;
  } cases[] = {
      {"sorted whichever order the system lists them in",
       {adapter(true, true, {"198.51.100.7", "192.0.2.53"})}, {"192.0.2.53:53", "198.51.100.7:53"}},
      {"servers of several adapters together, IPv4 first",
       {adapter(true, true, {"2001:db8::53"}), adapter(true, true, {"203.0.113.1"})},
       {"203.0.113.1:53", "[2001:db8::53]:53"}},
      {"IPv6 only", {adapter(true, true, {"2001:db8::53", "2001:db8::5"})}, {"[2001:db8::5]:53", "[2001:db8::53]:53"}},
      {"one server on two adapters is listed once",
       {adapter(true, true, {"192.0.2.53"}), adapter(true, true, {"192.0.2.53", "192.0.2.54"})},
       {"192.0.2.53:53", "192.0.2.54:53"}},
      {"an adapter that is down is passed over",
       {adapter(false, true, {"192.0.2.1"}), adapter(true, true, {"192.0.2.2"})}, {"192.0.2.2:53"}},
      {"an adapter without a gateway is passed over",
       {adapter(true, false, {"192.0.2.1"}), adapter(true, true, {"192.0.2.2"})}, {"192.0.2.2:53"}},
      {"no adapter up with a gateway", {adapter(false, true, {"192.0.2.1"}), adapter(true, false, {"192.0.2.2"})},
       loopback},
      {"up with a gateway but no servers", {adapter(true, true, {})}, loopback},
      {"no adapters at all", {}, loopback},
      {"site-local fec0::/16 left out", {adapter(true, true, {"fec0:0:0:ffff::1", "fec0::2", "fe80::1"})},
       {"[fe80::1]:53"}},
      {"only site-local", {adapter(true, true, {"fec0:0:0:ffff::1"})}, loopback},
      {"a link-local server keeps its interface, any other drops it",
       {adapter(true, true, {"fe80::1%12", "2001:db8::53%12"})}, {"[2001:db8::53]:53", "[fe80::1%12]:53"}},
      {"one link-local server on two adapters is two servers, interfaces by number",
       {adapter(true, true, {"fe80::1%12"}), adapter(true, true, {"fe80::1%7", "fe80::1%12"})},
       {"[fe80::1%7]:53", "[fe80::1%12]:53"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(adapterResolvers(c.adapters)), c.expected) << c.what;
  EXPECT_EQ(texts(adapterResolvers({adapter(true, true, {"192.0.2.53"})}, 5353)),
            std::vector<std::string>{"192.0.2.53:5353"});
}

TEST(ResolverOrder, AddressThenPortThenZone) {
  const auto entry = [](const char* ip, std::uint16_t port, const char* zone) {
    return ResolverAddress{*parseIp(ip), port, zone};
  };
  // Each row sorts before the next.
  const std::vector<ResolverAddress> sorted = {
      entry("192.0.2.53", 53, ""),   entry("192.0.2.53", 5353, ""), entry("fe80::1", 53, ""),
      entry("fe80::1", 53, "2"),     entry("fe80::1", 53, "10"),    entry("fe80::1", 53, "eth0"),
      entry("fe80::1", 53, "eth1"),  entry("fe80::1", 54, "1"),     entry("fe80::2", 53, "1"),
  };
  for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
    EXPECT_LT(sorted[i], sorted[i + 1]) << resolverText(sorted[i]) << " < " << resolverText(sorted[i + 1]);
    EXPECT_NE(sorted[i], sorted[i + 1]) << resolverText(sorted[i]);
  }
  // One interface written two ways stays two entries: the texts differ.
  EXPECT_NE(entry("fe80::1", 53, "7"), entry("fe80::1", 53, "007"));
  EXPECT_TRUE(std::is_neq(entry("fe80::1", 53, "7") <=> entry("fe80::1", 53, "007")));
}

}  // namespace
}  // namespace quillfern
