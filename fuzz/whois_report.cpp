// The report on any record: the input's first line is the record source, the
// rest the RDAP body. The record is printed whether or not the body decoded
// without a misfit, since a misfit leaves a partly filled record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "rdap/Report.h"
#include "rdap/Whois.h"

using namespace quillfern;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Event dates are shown in the local zone; one with summer time unless the
  // run chose another.
  ::setenv("TZ", "Europe/Berlin", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::textOf(data, size);
  const std::size_t newline = input.find('\n');
  const std::string source(input.substr(0, newline));
  const std::string_view body = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  whoisRecord record;
  (void)decodeWhoisRecord(body, record);
  const fuzz::QuietStderr quiet;
  printWhoisReport(source, record);
  return 0;
}
