// The system resolver list as Windows gives it, read through the real call.
//
// The machine's adapters are whatever they are, so this checks only what
// holds everywhere: the call succeeds and the list has its form. Under Wine
// (which is where these tests run when cross-built) every adapter carries the
// name servers of the host's resolv.conf in the file's order, and only the
// adapter of the host's default route has a gateway; so with a default route
// the list is those servers, in that order. Without one it is the loopback
// pair, which is also what a reader that passed over every adapter would
// give: that case proves nothing and is skipped. The ctest entry
// unit-resolvers-gateway runs these tests again in a private network whose
// one link has the default route (tests/unit/run-with-gateway), so that the
// adapters are read on every machine where that network can be made.
// Real Windows takes its servers from its own adapter settings, which no test
// can know in advance.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/SystemResolvers.h"

namespace quillfern {
namespace {

bool underWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Whether the host (whose files Wine shows as drive Z:) has a default route
// through a gateway, IPv4 or IPv6, in the kernel's tables of the network
// that the program runs in.
bool hostHasDefaultRoute() {
  // Iface Destination Gateway ..., in hexadecimal.
  std::ifstream v4("Z:\\proc\\net\\route");
  std::string line;
  while (std::getline(v4, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway;
    if (fields >> iface >> destination >> gateway && destination == "00000000" && gateway != "00000000") return true;
  }
  // Destination, its prefix length, source, its prefix length, next hop ...
  std::ifstream v6("Z:\\proc\\net\\ipv6_route");
  const std::string none(32, '0');
  while (std::getline(v6, line)) {
    std::istringstream fields(line);
    std::string destination, length, source, sourceLength, nextHop;
    if (fields >> destination >> length >> source >> sourceLength >> nextHop && destination == none &&
        length == "00" && nextHop != none) {
      return true;
    }
  }
  return false;
}

TEST(WinSystemResolvers, TheListHasItsForm) {
  const auto list = systemResolvers(5353);
  ASSERT_TRUE(list) << list.error().text;
  ASSERT_FALSE(list->empty());
  for (auto it = list->begin(); it != list->end(); ++it) {
    EXPECT_EQ(std::find(list->begin(), it, *it), it) << "listed twice: " << resolverText(*it);
  }
  for (const ResolverAddress& resolver : *list) {
    EXPECT_EQ(resolver.port, 5353);
    EXPECT_FALSE(!resolver.ip.isV4() && resolver.ip.bytes[0] == 0xFE && resolver.ip.bytes[1] == 0xC0)
        << resolverText(resolver);
  }
}

TEST(WinSystemResolvers, UnderWineTheHostsNameServers) {
  if (!underWine()) GTEST_SKIP() << "the host's resolv.conf is Wine's source only";
  // Wine shows the host's file system as drive Z:.
  std::ifstream file("Z:\\etc\\resolv.conf");
  if (!file) GTEST_SKIP() << "the host has no resolv.conf";
  std::stringstream text;
  text << file.rdbuf();
  const std::vector<ResolverAddress> configured = parseResolvConf(text.str());
  const std::vector<ResolverAddress> loopback = parseResolvConf("");

  const auto list = systemResolvers();
  ASSERT_TRUE(list) << list.error().text;
  if (!hostHasDefaultRoute()) {
    // tests/unit/run-with-gateway made one: not finding it is a fault.
    if (std::getenv("QUILLFERN_EXPECT_GATEWAY") != nullptr) FAIL() << "no default route found in Z:\\proc\\net";
    EXPECT_EQ(*list, loopback);
    GTEST_SKIP() << "the host has no default route, so Wine gives no adapter a gateway, and the loopback pair "
                    "it gives then is also what a reader that passed over every adapter would give "
                    "(the ctest entry unit-resolvers-gateway makes a network with one)";
  }
  if (configured == loopback) GTEST_SKIP() << "the host's resolv.conf gives the loopback pair, which tells nothing";
  // The file's servers in the file's order, by address and port: the file
  // names a link-local server's interface, Windows numbers it. Wine may take
  // fewer servers than the file names (the C library's resolver keeps a few),
  // so the list is the file's first ones.
  ASSERT_FALSE(list->empty());
  ASSERT_LE(list->size(), configured.size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    EXPECT_TRUE((*list)[i].ip == configured[i].ip && (*list)[i].port == configured[i].port)
        << i << ": " << resolverText((*list)[i]) << ", the file's " << resolverText(configured[i]);
  }
}

}  // namespace
}  // namespace quillfern
