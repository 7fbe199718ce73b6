// The display form of an RDAP event date, from any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "rdap/Report.h"

using namespace quillfern;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TZ", "America/New_York", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::textOf(data, size);
  const std::string shown = parseTime(text);
  if (shown.empty() && !text.empty()) fuzz::broken("a date shown as nothing");
  return 0;
}
