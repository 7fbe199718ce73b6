// Names and URLs as a user types them on the command line, and as the final
// URL of an RDAP answer is shown: the text is taken apart by "/" alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/IpAddress.h"

namespace quillfern {

// A name or URL to its host text: blanks around it trimmed, lower case, the
// "scheme://" prefixes it starts with removed (any scheme) and every
// "http://" and "https://" after them, the part before the first "/", and of
// that the host alone: what
// stands before the first "?" or "#" and after the last "@", without a port
// (a ":" and digits at the end, outside "[...]"; the last group of a bare
// IPv6 address is no port). "https://user@Shop.Sample.TEST:443/?q" gives
// "shop.sample.test", "[2001:db8::1]:443" gives "[2001:db8::1]", and
// "ftp://shop.sample.test/x" gives "shop.sample.test".
std::string extractDomain(std::string_view url);

// The port of an "http://" or "https://" URL when it names one other than
// its scheme's default (80, 443): "https://shop.sample.test:8443/" gives 8443;
// "https://shop.sample.test:443/", "shop.sample.test:8443" (no scheme) and
// "ftp://shop.sample.test:21" give none. The port is read where
// extractDomain finds the host.
std::optional<std::uint16_t> httpsServicePort(std::string_view url);

// The address that a host text names, when it is one: "198.51.100.7",
// "2001:db8::10", or in brackets as a URL writes it, "[2001:db8::10]". None
// for a name.
std::optional<IpAddress> typedAddress(std::string_view host);

}  // namespace quillfern
