// The report of a registration record, as the run sequence prints it.
#pragma once

#include <string>
#include <string_view>

#include "rdap/Whois.h"

namespace quillfern {

// The report lines of a record and its source.
void printWhoisReport(const std::string& _whoSource, const whoisRecord& _who);

// The display form of an RDAP event date in the local time zone.
std::string parseTime(std::string_view t);

}  // namespace quillfern
