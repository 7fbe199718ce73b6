// The ECH configuration list of an HTTPS record's ech parameter, as any
// server may send it: the decoder and the report's lines for it. Every line
// is one "ECH config:" line without a control character, a malformed list
// gives exactly one, a decoded one one per configuration, and a list that
// decodes no longer does with an octet after it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "dns/EchConfig.h"

using namespace quillfern;

namespace {

bool isControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 && c != '\t';
}

// A C1 control character in UTF-8: 0xc2 0x80 to 0xc2 0x9f.
bool hasC1(const std::string& line) {
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const auto next = static_cast<unsigned char>(line[i + 1]);
    if (static_cast<unsigned char>(line[i]) == 0xc2 && next >= 0x80 && next <= 0x9f) return true;
  }
  return false;
}

void checkLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (!line.starts_with("ECH config:\t")) fuzz::broken("a line without its label:", line);
    // The label's tab is the only control character a line may hold.
    if (std::count(line.begin(), line.end(), '\t') != 1 || std::ranges::any_of(line, isControl) ||
        line.find('\x7f') != std::string::npos || hasC1(line))
      fuzz::broken("a control character in a line:", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> value(data, size);
  const Result<std::vector<EchConfig>> configs = decodeEchConfigList(value);
  const std::vector<std::string> lines = echConfigLines(configs);
  checkLines(lines);
  if (!configs) {
    if (lines.size() != 1 || configs.error().text.empty()) fuzz::broken("a malformed list's line");
    return 0;
  }
  if (configs->empty() || lines.size() != configs->size()) fuzz::broken("one line per configuration");
  for (const EchConfig& config : *configs) {
    if (config.version != kEchVersion) continue;
    if (config.suites.empty() || config.publicName.empty()) fuzz::broken("a configuration without its fields");
  }
  std::vector<std::uint8_t> longer(value.begin(), value.end());
  longer.push_back(0);
  if (decodeEchConfigList(longer)) fuzz::broken("an octet after the list was taken");
  return 0;
}
