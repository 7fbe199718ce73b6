#include "rdap/Whois.h"

namespace quillfern {

Result<whoisAnswer> doWhois(const std::string&) { return fail("the RDAP client is not built yet"); }

}  // namespace quillfern
