#include "dns/Records.h"

namespace quillfern {

Status readDnsResponse(std::string_view, dnsResponse&) { return fail("the JSON reader is not built yet"); }

Status readDnsResponseHTTPS(std::string_view, dnsResponseHTTPS&) { return fail("the JSON reader is not built yet"); }

}  // namespace quillfern
