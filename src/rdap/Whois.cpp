#include "rdap/Whois.h"

namespace quillfern {

Result<whoisAnswer> doWhois(const std::string&) { return fail("the RDAP client is not built yet"); }

void printWhoisReport(const std::string&, const whoisRecord&) {}

std::string parseTime(std::string_view t) { return std::string(t.substr(0, 19)); }

}  // namespace quillfern
