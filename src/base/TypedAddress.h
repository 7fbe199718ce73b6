// Names and URLs as a user types them on the command line, and as the final
// URL of an RDAP answer is shown: only "http://" and "https://" count as
// schemes, and the text is taken apart by "/" alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillfern {

// Whether the text starts with "http://" or "https://".
bool startsWithWebScheme(std::string_view text);

// The text without any "http://" or "https://", wherever they stand, dropped
// in one left-to-right pass that never reads its own output again.
std::string removeWebSchemes(std::string_view text);

// The pieces between the "/" of a text; one piece when it has none.
std::vector<std::string_view> splitAtSlash(std::string_view text);

// A name or URL to its host text: lower case, "http://" and "https://"
// removed, the part before the first "/", and of that the host alone: what
// stands before the first "?" or "#" and after the last "@", without a port
// (a ":" and digits at the end, outside "[...]"; the last group of a bare
// IPv6 address is no port). "https://user@Shop.Sample.TEST:443/?q" gives
// "shop.sample.test", "[2001:db8::1]:443" gives "[2001:db8::1]"; another
// scheme stays as its name and ":", so "ftp://shop.sample.test" gives "ftp:".
std::string extractDomain(std::string_view url);

}  // namespace quillfern
