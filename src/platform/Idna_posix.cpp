// The conversion through libidn2.
#include <idn2.h>

#include "platform/Idna.h"

namespace quillfern {
namespace {

// One conversion; the converter's text on failure.
Result<std::string> convert(const std::string& name, int flags) {
  char* out = nullptr;
  const int rc = idn2_to_ascii_8z(name.c_str(), &out, flags);
  if (rc != IDN2_OK) return fail(idn2_strerror(rc));
  std::string ascii(out);
  idn2_free(out);
  return ascii;
}

}  // namespace

Result<std::string> convertToAscii(const std::string& name) {
  Result<std::string> ascii = convert(name, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (ascii) return ascii;
  // Some names (deviation characters in older forms) convert only under the
  // transitional rules; the first error is the one worth showing.
  Result<std::string> transitional = convert(name, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
  if (transitional) return transitional;
  return ascii;
}

}  // namespace quillfern
