// The report on any record: the input's first line is the record source, the
// rest the RDAP body. The record is printed whether or not the body decoded
// without a misfit, since a misfit leaves a partly filled record. What it
// prints is valid UTF-8 without a control character from the server, each
// line is one the report writes, in its place, and no list has more lines
// than the report's limits allow.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "base/IpAddress.h"
#include "base/Text.h"
#include "platform/Console.h"
#include "rdap/Report.h"
#include "rdap/Whois.h"

using namespace quillfern;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Event dates are shown in the local zone; one with summer time unless the
  // run chose another.
  ::setenv("TZ", "Europe/Berlin", 0);
  // The report's lines as a run prints them, without the date in front.
  console::setHeader(false);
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

namespace {

// A list's lines: the first ten and one that counts the rest.
constexpr std::size_t kListLines = 10 + 1;
// Nested entities shown after the top-level ones.
constexpr std::size_t kNestedEntities = 50;
constexpr std::size_t kEvery = std::numeric_limits<std::size_t>::max();

// A line of the report: its label, after which comes server text (escaped),
// and how often it may come in the network's part or in one entity's block,
// top-level and nested.
struct Label {
  std::string_view text;
  std::size_t most = 1;
  std::size_t mostNested = 1;
};

constexpr std::array<Label, 10> kNetworkLabels = {{
    {"Handle:\t\t"},
    {"Name:\t\t"},
    {"Net Type:\t"},
    {"Country:\t"},
    {"Registration:\t"},
    {"Range:\t\t"},
    {"CIDR:\t\t"},
    {"Parent:\t\t"},
    {"Status:\t\t"},
    {"Abuse:\t\t", kListLines},
}};

// A top-level entity shows every card line it has, as the report always did.
constexpr std::array<Label, 7> kEntityLabels = {{
    {"\tHandle:\t\t"},
    {"\tFull Name:\t", kEvery, kListLines},
    {"\tOrganization:\t", kEvery, kListLines},
    {"\tRoles:\t\t"},
    {"\tEmail:\t\t", kListLines, kListLines},
    {"\tPhone:\t\t", kListLines, kListLines},
    {"\tWithin:\t\t", 0, 1},
}};

constexpr std::string_view kSource = "Whois record source: ";

// A byte that drives a terminal: C0 but the tab and the line end, and DEL.
bool isControlByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f;
}

// Valid UTF-8 without a C1 control; a control byte of any kind would have
// been escaped.
void checkBytes(const std::string& text) {
  if (std::ranges::any_of(text, isControlByte)) fuzz::broken("a control byte in the report:", text);
  for (std::string_view rest = text; !rest.empty();) {
    const DecodedRune rune = decodeRune(rest);
    if (!rune.valid || (rune.rune >= 0x80 && rune.rune <= 0x9f)) {
      fuzz::broken("a C1 control or a byte that is not UTF-8 in the report:", text);
    }
    rest.remove_prefix(rune.size);
  }
}

// The report's lines, without their line ends.
std::vector<std::string_view> linesOf(const std::string& text) {
  if (text.empty() || text.back() != '\n') fuzz::broken("a report that does not end its last line:", text);
  std::vector<std::string_view> lines;
  for (std::string_view rest(text.data(), text.size() - 1);;) {
    const std::size_t end = rest.find('\n');
    lines.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) return lines;
    rest.remove_prefix(end + 1);
  }
}

void checkServerText(std::string_view text, std::string_view line) {
  // The report's own tabs end with the label.
  if (text.find('\t') != std::string_view::npos) fuzz::broken("a tab in server text:", line);
}

// The lines from `at` on that carry one of `labels`, each label no more often
// than it may come; returns where they end.
template <std::size_t N>
std::size_t checkBlock(const std::vector<std::string_view>& lines, std::size_t at, const std::array<Label, N>& labels,
                       bool nested) {
  std::array<std::size_t, N> counts{};
  for (; at < lines.size(); ++at) {
    const auto label = std::ranges::find_if(labels, [&](const Label& l) { return lines[at].starts_with(l.text); });
    if (label == labels.end()) return at;
    std::size_t& count = counts[static_cast<std::size_t>(label - labels.begin())];
    if (++count > (nested ? label->mostNested : label->most)) {
      fuzz::broken("more lines than the report's limits allow:", lines[at]);
    }
    checkServerText(lines[at].substr(label->text.size()), lines[at]);
  }
  return at;
}

// The report's shape: the source and an empty line, the network's lines,
// every top-level entity and at most fifty nested ones, numbered from 0, each
// with its lines, and the line that counts the nested entities not shown.
void checkReport(const std::string& text, const whoisRecord& record) {
  checkBytes(text);
  const std::vector<std::string_view> lines = linesOf(text);
  if (lines.size() < 2 || !lines[0].starts_with(kSource) || !lines[1].empty()) {
    fuzz::broken("a report that does not start with its source:", text);
  }
  checkServerText(lines[0].substr(kSource.size()), lines[0]);
  std::size_t at = checkBlock(lines, 2, kNetworkLabels, false);
  std::size_t shown = 0;
  for (; at < lines.size() && lines[at] == "Entity " + std::to_string(shown) + ":"; ++shown) {
    at = checkBlock(lines, at + 1, kEntityLabels, shown >= record.Entities.size());
  }
  if (shown < record.Entities.size()) fuzz::broken("a top-level entity not shown:", text);
  if (shown > record.Entities.size() + kNestedEntities) fuzz::broken("more nested entities than the report shows");
  if (shown == record.Entities.size() + kNestedEntities && at < lines.size() && lines[at].starts_with("... and ") &&
      lines[at].ends_with(" more nested entities")) {
    ++at;
  }
  if (at != lines.size()) fuzz::broken("a line the report does not write:", lines[at]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::textOf(data, size);
  const std::size_t newline = input.find('\n');
  const std::string source(input.substr(0, newline));
  const std::string_view body = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  whoisRecord record;
  (void)decodeWhoisRecord(body, record);
  checkRange(record);
  std::string text;
  {
    const fuzz::CapturedStderr captured;
    printWhoisReport(source, record);
    text = captured.text();
  }
  checkReport(text, record);
  return 0;
}
