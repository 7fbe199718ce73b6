// Internationalized domain names (IDNA, UTS #46): the ASCII-compatible form
// of a name with non-ASCII characters, as DNS carries it.
#pragma once

#include <string>
#include <string_view>

#include "platform/Error.h"

namespace quillfern {

// True when the text holds a byte outside ASCII.
bool hasNonAscii(std::string_view text);

// The ASCII form of a name ("bücher.sample.test" -> "xn--bcher-kva.sample.test"),
// dots and a final dot kept. A name that is already ASCII comes back unchanged.
// Fails with the converter's text for a name that has no ASCII form (invalid
// UTF-8, disallowed characters, a label that becomes too long).
Result<std::string> toAsciiName(std::string_view name);

// The platform's converter behind toAsciiName, for a name that has non-ASCII
// bytes and no NUL byte.
Result<std::string> convertToAscii(const std::string& name);

}  // namespace quillfern
