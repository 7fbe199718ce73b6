// The report on any record: the input's first line is the record source, the
// rest the RDAP body. The record is printed whether or not the body decoded
// without a misfit, since a misfit leaves a partly filled record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "FuzzSupport.h"
#include "base/IpAddress.h"
#include "rdap/Report.h"
#include "rdap/Whois.h"

using namespace quillfern;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Event dates are shown in the local zone; one with summer time unless the
  // run chose another.
  ::setenv("TZ", "Europe/Berlin", 0);
  return 0;
}

// The prefix's address with its host bits set to `one`.
IpAddress withHostBits(const IpPrefix& prefix, bool one) {
  IpAddress address = prefix.address;
  const std::size_t bits = address.isV4() ? 32 : 128;
  for (std::size_t bit = prefix.length; bit < bits; ++bit) {
    const auto mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
    address.bytes[bit / 8] = static_cast<std::uint8_t>(one ? address.bytes[bit / 8] | mask : address.bytes[bit / 8] & ~mask);
  }
  return address;
}

// The prefixes that cover a range hold exactly it: each a true prefix, the
// first at its start, each right after the one before, the last at its end,
// and no more than two for each bit.
void checkRange(const whoisRecord& record) {
  const std::optional<IpAddress> start = parseRegistryIp(record.StartAddress);
  const std::optional<IpAddress> end = parseRegistryIp(record.EndAddress);
  if (!start || !end || start->family != end->family || *end < *start) return;
  const std::vector<IpPrefix> prefixes = coveringPrefixes(*start, *end);
  if (prefixes.empty() || prefixes.size() > 2 * (start->isV4() ? 32u : 128u)) fuzz::broken("a wrong number of prefixes");
  IpAddress next = *start;
  for (const IpPrefix& prefix : prefixes) {
    if (prefix.address != next || withHostBits(prefix, false) != next) fuzz::broken("a prefix out of place");
    next = withHostBits(prefix, true);
    if (&prefix == &prefixes.back()) break;
    if (!(next < *end)) fuzz::broken("a prefix past the range");
    // The address after it.
    for (std::size_t i = next.view().size(); i-- > 0;) {
      if (++next.bytes[i] != 0) break;
    }
  }
  if (next != *end) fuzz::broken("the prefixes end before the range");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::textOf(data, size);
  const std::size_t newline = input.find('\n');
  const std::string source(input.substr(0, newline));
  const std::string_view body = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  whoisRecord record;
  (void)decodeWhoisRecord(body, record);
  checkRange(record);
  const fuzz::QuietStderr quiet;
  printWhoisReport(source, record);
  return 0;
}
