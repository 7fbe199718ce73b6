// The system resolver list as Windows gives it, read through the real call.
//
// The machine's adapters are whatever they are, so this checks only what
// holds everywhere: the call succeeds and the list has its form. Under Wine
// (which is where these tests run when cross-built) every adapter carries the
// name servers of the host's resolv.conf in the file's order, and only the
// adapter of the host's default route has a gateway; so the list is either
// those servers, in that order, or, with no default route, the loopback pair.
// Real Windows takes its servers from its own adapter settings, which no test
// can know in advance.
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
  if (*list == loopback) return;  // no adapter with a gateway: no default route
  // The file's servers in the file's order, by address and port: the file
  // names a link-local server's interface, Windows numbers it. Wine may take
  // fewer servers than the file names (the C library's resolver keeps a few),
  // so the list is the file's first ones.
  ASSERT_LE(list->size(), configured.size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    EXPECT_TRUE((*list)[i].ip == configured[i].ip && (*list)[i].port == configured[i].port)
        << i << ": " << resolverText((*list)[i]) << ", the file's " << resolverText(configured[i]);
  }
}

}  // namespace
}  // namespace quillfern
