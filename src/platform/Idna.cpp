#include "platform/Idna.h"

namespace quillfern {

bool hasNonAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

std::string idnaErrorText(unsigned long code, std::string_view systemText) {
  // Windows error codes, named as in winerror.h.
  constexpr unsigned long kErrorInvalidName = 123;
  constexpr unsigned long kErrorNoUnicodeTranslation = 1113;
  switch (code) {
    case kErrorNoUnicodeTranslation: return "string encoding error";
    case kErrorInvalidName: return "string violates the IDNA rules";
    default: break;
  }
  return std::string(systemText);
}

std::string transitionalForm(std::string_view name) {
  // UTS #46 section 4, the deviation characters, in UTF-8.
  struct Deviation {
    std::string_view from, to;
  };
  constexpr Deviation kDeviations[] = {
      {"\xC3\x9F", "ss"},        // U+00DF LATIN SMALL LETTER SHARP S
      {"\xCF\x82", "\xCF\x83"},  // U+03C2 GREEK SMALL LETTER FINAL SIGMA -> U+03C3
      {"\xE2\x80\x8C", ""},      // U+200C ZERO WIDTH NON-JOINER
      {"\xE2\x80\x8D", ""},      // U+200D ZERO WIDTH JOINER
  };
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    const Deviation* found = nullptr;
    for (const Deviation& d : kDeviations) {
      if (name.starts_with(d.from)) found = &d;
    }
    if (found == nullptr) {
      out.push_back(name.front());
      name.remove_prefix(1);
      continue;
    }
    out.append(found->to);
    name.remove_prefix(found->from.size());
  }
  return out;
}

Result<std::string> toAsciiName(std::string_view name) {
  if (!hasNonAscii(name)) return std::string(name);
  // A NUL byte would end the C text early and hide the rest of the name.
  if (name.find('\0') != std::string_view::npos) return fail("string contains a NUL byte");
  return convertToAscii(std::string(name));
}

}  // namespace quillfern
