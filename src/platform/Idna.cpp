#include "platform/Idna.h"

namespace quillfern {

bool hasNonAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

Result<std::string> toAsciiName(std::string_view name) {
  if (!hasNonAscii(name)) return std::string(name);
  // A NUL byte would end the C text early and hide the rest of the name.
  if (name.find('\0') != std::string_view::npos) return fail("string contains a NUL byte");
  return convertToAscii(std::string(name));
}

}  // namespace quillfern
