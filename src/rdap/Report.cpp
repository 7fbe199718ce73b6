#include "rdap/Whois.h"

namespace quillfern {

Status decodeWhoisRecord(std::string_view, whoisRecord&) { return fail("the JSON reader is not built yet"); }

void printWhoisReport(const std::string&, const whoisRecord&) {}

std::string parseTime(std::string_view t) { return std::string(t.substr(0, 19)); }

}  // namespace quillfern
