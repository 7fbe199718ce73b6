// The report of a registration record, as the run sequence prints it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/LocalTime.h"
#include "rdap/Whois.h"

namespace quillfern {

// The report lines of a record and its source.
void printWhoisReport(const std::string& _whoSource, const whoisRecord& _who);

// The display form of an RDAP event date in the local time zone.
std::string parseTime(std::string_view t);

// The same in the view of an instant that `toLocal` gives: utcTime
// (platform/LocalTimeShared.h) shows it in UTC whatever the system's zone.
std::string parseTime(std::string_view t, LocalTime (*toLocal)(std::int64_t));

}  // namespace quillfern
