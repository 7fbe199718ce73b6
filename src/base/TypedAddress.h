// Names and URLs as a user types them on the command line, and as the final
// URL of an RDAP answer is shown: the text is taken apart by "/" alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/IpAddress.h"

namespace quillfern {

// A name or URL to its host text, as a user types or pastes it: blanks
// around it trimmed, then one pair of quotes or angle brackets around all of
// it ("...", '...', <...>, and the typographic quotes), lower case; the
// scheme prefixes it starts with removed ("scheme://" of any scheme, and
// "http:", "https:", "ftp:", "ws:", "wss:" with any number of slashes, as
// browsers read "https:/shop.sample.test"), every "http://" and "https://"
// after them, and a leading "//"; the part before the first "/", and of that
// the host alone: what stands before the first "?" or "#" and after the last
// "@", without a port (a ":" and digits or nothing at the end, outside
// "[...]"; the last group of a bare IPv6 address is no port).
// "https://user@Shop.Sample.TEST:443/?q" gives "shop.sample.test",
// "[2001:db8::1]:443" gives "[2001:db8::1]", "ftp://shop.sample.test/x" and
// "shop.sample.test:" give "shop.sample.test". The result is empty when the
// text names no host ("", "/shop", "https://").
std::string extractDomain(std::string_view url);

// The port of an "http://" or "https://" URL when it names one other than
// its scheme's default (80, 443): "https://shop.sample.test:8443/" gives 8443;
// "https://shop.sample.test:443/", "shop.sample.test:8443" (no scheme) and
// "ftp://shop.sample.test:21" give none. The port is read where
// extractDomain finds the host.
std::optional<std::uint16_t> httpsServicePort(std::string_view url);

// The address that a host text names, when it is one: "198.51.100.7",
// "198.51.100.7." (the final dot of a fully qualified name), "2001:db8::10",
// one with a zone ("fe80::1%eth0", whose zone is dropped), or in brackets as
// a URL writes it, "[2001:db8::10]", "[fe80::1%25eth0]". None for a name.
std::optional<IpAddress> typedAddress(std::string_view host);

}  // namespace quillfern
