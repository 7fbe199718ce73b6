#include "base/Idna.h"

#include <idn2.h>

namespace quillfern {
namespace {

// One conversion through libidn2; its text on failure.
Result<std::string> convert(const std::string& name, int flags) {
  char* out = nullptr;
  const int rc = idn2_to_ascii_8z(name.c_str(), &out, flags);
  if (rc != IDN2_OK) return fail(idn2_strerror(rc));
  std::string ascii(out);
  idn2_free(out);
  return ascii;
}

}  // namespace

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
  const std::string text(name);
  Result<std::string> ascii = convert(text, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (ascii) return ascii;
  // Some names (deviation characters in older forms) convert only under the
  // transitional rules; the first error is the one worth showing.
  Result<std::string> transitional = convert(text, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
  if (transitional) return transitional;
  return ascii;
}

}  // namespace quillfern
