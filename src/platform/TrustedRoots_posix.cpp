#include "platform/TrustedRoots.h"

#include <cctype>
#include <cstddef>
#include <string_view>

#include "platform/Directory.h"

namespace quillfern {
namespace {

// OpenSSL's lookup names a root "<8 hex digits of the subject hash>.<n>".
bool isHashedName(std::string_view name) {
  constexpr std::size_t kHashDigits = 8;
  if (name.size() < kHashDigits + 2 || name[kHashDigits] != '.') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (i == kHashDigits) continue;
    const auto c = static_cast<unsigned char>(name[i]);
    if (i < kHashDigits ? !std::isxdigit(c) : !std::isdigit(c)) return false;
  }
  return true;
}

}  // namespace

bool holdsHashedRoots(const char* directory) { return anyEntryNamed(directory, isHashedName); }

}  // namespace quillfern
