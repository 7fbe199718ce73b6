// The system resolver list as read from a resolv.conf text or made from the
// network adapters: which entries count, and the order that decides the
// default resolver (the system's own: the first entry is the one it asks
// first).
#include <gtest/gtest.h>

#include <cstdint>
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

TEST(ResolvConf, NameserverLinesInTheFilesOrder) {
  const std::vector<std::string> loopback = {"127.0.0.1:53", "[::1]:53"};
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"as listed, not by address", "nameserver 198.51.100.7\nnameserver 192.0.2.53\n",
       {"198.51.100.7:53", "192.0.2.53:53"}},
      {"an internal server before a public one", "nameserver 10.0.0.2\nnameserver 8.8.8.8\n",
       {"10.0.0.2:53", "8.8.8.8:53"}},
      {"IPv6 first when listed first", "nameserver 2001:db8::53\nnameserver 203.0.113.1\n",
       {"[2001:db8::53]:53", "203.0.113.1:53"}},
      {"IPv6 only", "nameserver 2001:db8::53\nnameserver 2001:db8::5\n", {"[2001:db8::53]:53", "[2001:db8::5]:53"}},
      {"a link-local address keeps its zone", "nameserver febf::1%eth0\nnameserver fe80::1%eth0\n",
       {"[febf::1%eth0]:53", "[fe80::1%eth0]:53"}},
      {"one address on two links is two servers",
       "nameserver fe80::2%eth0\nnameserver fe80::1%eth1\nnameserver fe80::1%eth0\nnameserver fe80::1%eth1\n"
       "nameserver fe80::1\n",
       {"[fe80::2%eth0]:53", "[fe80::1%eth1]:53", "[fe80::1%eth0]:53", "[fe80::1]:53"}},
      {"the zone of any other address dropped", "nameserver fec1::1%eth0\nnameserver ::1%lo\n",
       {"[fec1::1]:53", "[::1]:53"}},
      {"no zone on IPv4, none empty, none with a bracket",
       "nameserver 192.0.2.1%eth0\nnameserver fe80::1%\nnameserver fe80::1%eth0]\n", loopback},
      {"site-local fec0::/16 left out, the next server first",
       "nameserver fec0:0:0:ffff::1\nnameserver fec1::1\nnameserver 192.0.2.1\n", {"[fec1::1]:53", "192.0.2.1:53"}},
      {"only site-local", "nameserver fec0::1\n", loopback},
      {"duplicates dropped, each where it came first",
       "nameserver 192.0.2.54\nnameserver 2001:DB8::53\nnameserver 192.0.2.53\nnameserver 192.0.2.54\n"
       "nameserver 2001:db8:0::53%eth0\n",
       {"192.0.2.54:53", "[2001:db8::53]:53", "192.0.2.53:53"}},
      {"comments", "# nameserver 192.0.2.1\n; nameserver 192.0.2.2\nnameserver 192.0.2.4 # primary\n"
                   "nameserver 192.0.2.3;backup\n",
       {"192.0.2.4:53", "192.0.2.3:53"}},
      {"tabs, CRLF and a last line without its end",
       "nameserver\t192.0.2.6\r\nsearch sample.test\nnameserver 192.0.2.5",
       {"192.0.2.6:53", "192.0.2.5:53"}},
      {"the keyword starts the line and stands alone",
       " nameserver 192.0.2.7\nnameservers 192.0.2.8\nnameserver192.0.2.9\nNAMESERVER 192.0.2.10\n", loopback},
      {"no IP address, no entry", "nameserver dns.sample.test\nnameserver 192.0.2.53:5353\nnameserver\n"
                                  "nameserver 192.0.2.256\nnameserver 192.0.2.57\n",
       {"192.0.2.57:53"}},
      {"no entries at all", "", loopback},
      {"mapped address stays IPv6", "nameserver ::ffff:192.0.2.1\n", {"[::ffff:c000:201]:53"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(parseResolvConf(c.text)), c.expected) << c.what;
}

TEST(ResolvConf, EveryEntryGetsThePort) {
  EXPECT_EQ(texts(parseResolvConf("nameserver 192.0.2.53\n", 5353)), std::vector<std::string>{"192.0.2.53:5353"});
  EXPECT_EQ(texts(parseResolvConf("", 5353)), (std::vector<std::string>{"127.0.0.1:5353", "[::1]:5353"}));
}

TEST(ResolverAddress, OneServerIsOneAddressPortAndZoneText) {
  const auto entry = [](const char* ip, std::uint16_t port, const char* zone) {
    return ResolverAddress{*parseIp(ip), port, zone};
  };
  EXPECT_EQ(entry("fe80::1", 53, "7"), entry("fe80::1", 53, "7"));
  EXPECT_NE(entry("fe80::1", 53, "7"), entry("fe80::2", 53, "7"));
  EXPECT_NE(entry("fe80::1", 53, "7"), entry("fe80::1", 54, "7"));
  EXPECT_NE(entry("fe80::1", 53, "7"), entry("fe80::1", 53, ""));
  // One interface written two ways stays two entries: the texts differ.
  EXPECT_NE(entry("fe80::1", 53, "7"), entry("fe80::1", 53, "007"));
}

// An adapter from address texts, a zone written as the interface number the
// adapter description gives ("fe80::1%12").
NetworkAdapter adapter(bool up, bool hasGateway, const std::vector<std::string>& servers,
                       std::uint32_t ipv4Metric = 0, std::uint32_t ipv6Metric = 0) {
  NetworkAdapter a{up, hasGateway, {}, ipv4Metric, ipv6Metric};
  for (const std::string& text : servers) a.dnsServers.push_back(*parseZonedIp(text));
  return a;
}

// An adapter that is up with a gateway, with its IPv4 and IPv6 metrics.
NetworkAdapter ranked(std::uint32_t ipv4Metric, std::uint32_t ipv6Metric, const std::vector<std::string>& servers) {
  return adapter(true, true, servers, ipv4Metric, ipv6Metric);
}

TEST(Adapters, ServersOfAdaptersThatAreUpWithAGateway) {
  const std::vector<std::string> loopback = {"127.0.0.1:53", "[::1]:53"};
  const struct {
    const char* what;
    std::vector<NetworkAdapter> adapters;
    std::vector<std::string> expected;
  } cases[] = {
      {"an adapter's servers in their order, not by address",
       {adapter(true, true, {"198.51.100.7", "192.0.2.53"})}, {"198.51.100.7:53", "192.0.2.53:53"}},
      {"servers of several adapters together, in the adapters' order",
       {adapter(true, true, {"2001:db8::53"}), adapter(true, true, {"203.0.113.1"})},
       {"[2001:db8::53]:53", "203.0.113.1:53"}},
      {"IPv6 only", {adapter(true, true, {"2001:db8::53", "2001:db8::5"})}, {"[2001:db8::53]:53", "[2001:db8::5]:53"}},
      {"one server on two adapters is listed once, where it came first",
       {adapter(true, true, {"192.0.2.54"}), adapter(true, true, {"192.0.2.53", "192.0.2.54"})},
       {"192.0.2.54:53", "192.0.2.53:53"}},
      {"an adapter that is down is passed over",
       {adapter(false, true, {"192.0.2.1"}), adapter(true, true, {"192.0.2.2"})}, {"192.0.2.2:53"}},
      {"an adapter without a gateway is passed over",
       {adapter(true, false, {"192.0.2.1"}), adapter(true, true, {"192.0.2.2"})}, {"192.0.2.2:53"}},
      {"an adapter passed over ranks nowhere, whatever its metric",
       {adapter(false, true, {"192.0.2.1"}, 1, 1), adapter(true, false, {"192.0.2.2"}, 1, 1),
        adapter(true, true, {"192.0.2.3"}, 50, 50)},
       {"192.0.2.3:53"}},
      {"no adapter up with a gateway", {adapter(false, true, {"192.0.2.1"}), adapter(true, false, {"192.0.2.2"})},
       loopback},
      {"up with a gateway but no servers", {adapter(true, true, {})}, loopback},
      {"no adapters at all", {}, loopback},
      {"site-local fec0::/16 left out", {adapter(true, true, {"fec0:0:0:ffff::1", "fec0::2", "fe80::1"})},
       {"[fe80::1]:53"}},
      {"only site-local", {adapter(true, true, {"fec0:0:0:ffff::1"})}, loopback},
      {"a link-local server keeps its interface, any other drops it",
       {adapter(true, true, {"fe80::1%12", "2001:db8::53%12"})}, {"[fe80::1%12]:53", "[2001:db8::53]:53"}},
      {"one link-local server on two adapters is two servers",
       {adapter(true, true, {"fe80::1%12"}), adapter(true, true, {"fe80::1%7", "fe80::1%12"})},
       {"[fe80::1%12]:53", "[fe80::1%7]:53"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(adapterResolvers(c.adapters)), c.expected) << c.what;
  EXPECT_EQ(texts(adapterResolvers({adapter(true, true, {"192.0.2.53"})}, 5353)),
            std::vector<std::string>{"192.0.2.53:5353"});
}

TEST(Adapters, LowestInterfaceMetricFirst) {
  const struct {
    const char* what;
    std::vector<NetworkAdapter> adapters;
    std::vector<std::string> expected;
  } cases[] = {
      {"the lower metric first, whatever the system's order",
       {ranked(25, 25, {"192.0.2.1"}), ranked(10, 10, {"192.0.2.2"})}, {"192.0.2.2:53", "192.0.2.1:53"}},
      {"equal metrics keep the system's order",
       {ranked(10, 10, {"192.0.2.1"}), ranked(5, 5, {"192.0.2.3"}), ranked(10, 10, {"192.0.2.2"}),
        ranked(10, 10, {"192.0.2.4"})},
       {"192.0.2.3:53", "192.0.2.1:53", "192.0.2.2:53", "192.0.2.4:53"}},
      {"an adapter's servers stay together, in their order",
       {ranked(20, 20, {"192.0.2.1", "2001:db8::1"}), ranked(10, 10, {"192.0.2.3", "192.0.2.2"})},
       {"192.0.2.3:53", "192.0.2.2:53", "192.0.2.1:53", "[2001:db8::1]:53"}},
      {"IPv4 servers go by the IPv4 metric",
       {ranked(30, 5, {"192.0.2.1"}), ranked(10, 50, {"192.0.2.2"})}, {"192.0.2.2:53", "192.0.2.1:53"}},
      {"IPv6 servers go by the IPv6 metric",
       {ranked(5, 40, {"2001:db8::1"}), ranked(40, 10, {"2001:db8::2"})}, {"[2001:db8::2]:53", "[2001:db8::1]:53"}},
      {"an adapter with servers of both families goes by the lower metric",
       {ranked(10, 10, {"192.0.2.2"}), ranked(30, 5, {"192.0.2.1", "2001:db8::1"})},
       {"192.0.2.1:53", "[2001:db8::1]:53", "192.0.2.2:53"}},
      {"a site-local server lends its family's metric nothing",
       {ranked(30, 5, {"fec0:0:0:ffff::1", "192.0.2.1"}), ranked(10, 50, {"192.0.2.2"})},
       {"192.0.2.2:53", "192.0.2.1:53"}},
      {"a server on two adapters counts where the lower metric lists it",
       {ranked(20, 20, {"192.0.2.1", "192.0.2.2"}), ranked(10, 10, {"192.0.2.2"})},
       {"192.0.2.2:53", "192.0.2.1:53"}},
      {"the highest metric there is still counts",
       {ranked(0xFFFFFFFF, 0xFFFFFFFF, {"192.0.2.1"}), ranked(0xFFFFFFFE, 0xFFFFFFFE, {"192.0.2.2"})},
       {"192.0.2.2:53", "192.0.2.1:53"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(adapterResolvers(c.adapters)), c.expected) << c.what;
}

}  // namespace
}  // namespace quillfern
