// The proleptic Gregorian calendar, counted in days from 1970-01-01.
#pragma once

#include <cstdint>

namespace quillfern {

bool isLeapYear(std::int64_t year);

// The days of a month (1 to 12) of a year.
int daysInMonth(std::int64_t year, int month);

// Days from 1970-01-01 to a date; negative before it.
std::int64_t daysFromCivil(std::int64_t year, int month, int day);

}  // namespace quillfern
