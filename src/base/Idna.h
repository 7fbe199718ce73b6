// Internationalized domain names (IDNA, UTS #46): the ASCII-compatible form
// of a name with non-ASCII characters, as DNS carries it. Both builds convert
// with libidn2 (the system's on Linux, linked into the Windows program), so a
// name reaches the same host from either.
#pragma once

#include <string>
#include <string_view>

#include "base/Error.h"

namespace quillfern {

// True when the text holds a byte outside ASCII.
bool hasNonAscii(std::string_view text);

// The ASCII form of a name ("Bücher.sample.test" -> "xn--bcher-kva.sample.test"),
// by the nontransitional rules of UTS #46 ("faß.de" -> "xn--fa-hia.de"), then
// by the transitional ones for a name that only those convert; dots and a
// final dot kept. The result of a conversion has no upper-case letter; a name
// that is already ASCII comes back unchanged. Fails with libidn2's text for a
// name that has no ASCII form (invalid UTF-8, characters that IDNA2008
// disallows, a label that becomes too long).
Result<std::string> toAsciiName(std::string_view name);

}  // namespace quillfern
