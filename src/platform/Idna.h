// Internationalized domain names (IDNA, UTS #46): the ASCII-compatible form
// of a name with non-ASCII characters, as DNS carries it.
#pragma once

#include <string>
#include <string_view>

#include "base/Error.h"

namespace quillfern {

// True when the text holds a byte outside ASCII.
bool hasNonAscii(std::string_view text);

// The ASCII form of a name ("bücher.sample.test" -> "xn--bcher-kva.sample.test"),
// dots and a final dot kept. A name that is already ASCII comes back unchanged.
// Fails with the converter's text for a name that has no ASCII form (invalid
// UTF-8, disallowed characters, a label that becomes too long).
Result<std::string> toAsciiName(std::string_view name);

// The text for a failure of a converter that reports only a system error code
// (IdnToAscii on Windows). The codes for a name without an ASCII form read as
// IDNA errors, in libidn2's words where it has them, so that both builds read
// alike: ERROR_NO_UNICODE_TRANSLATION (1113) as "string encoding error",
// ERROR_INVALID_NAME (123, whose system text is about file names) as
// "string violates the IDNA rules". Any other code is a failure of the
// system, not of the name, and keeps `systemText`.
std::string idnaErrorText(unsigned long code, std::string_view systemText);

// The name with the four deviation characters of UTS #46 mapped as the
// transitional rules map them (section 4): U+00DF to "ss", U+03C2 to U+03C3,
// U+200C and U+200D removed; every other byte unchanged. For a converter that
// offers only one kind of processing (IdnToAscii), its result is what a
// second, transitional try converts.
std::string transitionalForm(std::string_view name);

// The platform's converter behind toAsciiName, for a name that has non-ASCII
// bytes and no NUL byte.
Result<std::string> convertToAscii(const std::string& name);

}  // namespace quillfern
