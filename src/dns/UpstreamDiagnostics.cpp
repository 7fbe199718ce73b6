#include "dns/UpstreamDiagnostics.h"

#include "base/Text.h"

namespace quillfern {
namespace {

bool needsQuoting(std::string_view value) {
  if (value.empty()) return true;
  while (!value.empty()) {
    const DecodedRune d = decodeRune(value);
    value.remove_prefix(d.size);
    if (!d.valid || d.rune == U'=' || d.rune == U'"') return true;
    // Anything that quote() would escape, and every blank or other space.
    if (d.rune <= U' ' || (d.rune >= 0x7F && d.rune <= 0xA0)) return true;
    const std::string one = quoteRune(d.rune);
    if (d.rune != U'\\' && d.rune != U'\'' && one.size() > 2 && one[1] == '\\') return true;
    if (d.rune == 0x1680 || (d.rune >= 0x2000 && d.rune <= 0x200A) || d.rune == 0x2028 || d.rune == 0x2029 ||
        d.rune == 0x202F || d.rune == 0x205F || d.rune == 0x3000) {
      return true;
    }
  }
  return false;
}

void appendValue(std::string& line, std::string_view value) {
  if (needsQuoting(value)) {
    line += quote(value);
  } else {
    line += value;
  }
}

}  // namespace

std::string timeoutLine(std::string_view serverText, std::string_view transport, const Error& error) {
  std::string line = "ERROR response received addr=";
  appendValue(line, serverText);
  line += " proto=";
  appendValue(line, transport);
  line += " status=";
  appendValue(line, error.text);
  return line;
}

}  // namespace quillfern
