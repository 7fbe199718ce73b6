// The proleptic Gregorian calendar, counted in days from 1970-01-01.
#pragma once

#include <cstdint>
#include <string>

namespace quillfern {

bool isLeapYear(std::int64_t year);

// The days of a month (1 to 12) of a year.
int daysInMonth(std::int64_t year, int month);

// Days from 1970-01-01 to a date; negative before it.
std::int64_t daysFromCivil(std::int64_t year, int month, int day);

// An instant in seconds from 1970-01-01T00:00:00Z as RFC 3339 writes it in
// UTC: "2019-11-05T16:20:31Z". Years outside 0 to 9999 are written with as
// many digits as they take.
std::string utcTimestamp(std::int64_t seconds);

}  // namespace quillfern
