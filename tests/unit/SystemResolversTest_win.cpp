// The system resolver list as Windows gives it, read through the real call.
//
// The machine's adapters are whatever they are, so this checks only what
// holds everywhere: the call succeeds and the list has its form. Under Wine
// (which is where these tests run when cross-built) every adapter carries the
// name servers of the host's resolv.conf, and only the adapter of the host's
// default route has a gateway; so the list is either those servers or, with
// no default route, the loopback pair. Real Windows takes its servers from its
// own adapter settings, which no test can know in advance.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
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

TEST(WinSystemResolvers, TheListHasItsForm) {
  const auto list = systemResolvers(5353);
  ASSERT_TRUE(list) << list.error().text;
  ASSERT_FALSE(list->empty());
  EXPECT_TRUE(std::is_sorted(list->begin(), list->end()));
  EXPECT_EQ(std::adjacent_find(list->begin(), list->end()), list->end());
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
  if (*list == loopback) return;  // no adapter with a gateway: no default route
  // By address and port: the file names a link-local server's interface,
  // Windows numbers it.
  for (const ResolverAddress& resolver : *list) {
    const auto sameServer = [&](const ResolverAddress& entry) {
      return entry.ip == resolver.ip && entry.port == resolver.port;
    };
    EXPECT_NE(std::find_if(configured.begin(), configured.end(), sameServer), configured.end())
        << resolverText(resolver);
  }
}

}  // namespace
}  // namespace quillfern
