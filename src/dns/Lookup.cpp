#include "dns/Lookup.h"

namespace quillfern {

Result<std::string> chooseSystemResolver() { return fail("system resolver list is not built yet"); }

Result<dnsResponse> dnsLookup() { return fail("the address lookup is not built yet"); }

Result<dnsResponseHTTPS> dnsLookupHTTPS() { return fail("the HTTPS-type lookup is not built yet"); }

}  // namespace quillfern
