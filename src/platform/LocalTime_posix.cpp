#include <time.h>

#include <cstdlib>
#include <limits>

#include "platform/LocalTime.h"

namespace quillfern {
namespace {

// "+hhmm" or "-hhmm" for an offset east of UTC in seconds.
std::string offsetText(long offset) {
  const char sign = offset < 0 ? '-' : '+';
  const long minutes = std::labs(offset) / 60;
  const long hours = minutes / 60 % 100;
  std::string text(1, sign);
  text += static_cast<char>('0' + hours / 10);
  text += static_cast<char>('0' + hours % 10);
  text += static_cast<char>('0' + minutes % 60 / 10);
  text += static_cast<char>('0' + minutes % 60 % 10);
  return text;
}

// The instant in UTC, by the proleptic Gregorian calendar.
LocalTime utcTime(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  LocalTime t;
  t.day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  t.month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  t.year = yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0);
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  t.zone = "UTC";
  return t;
}

}  // namespace

LocalTime toLocalTime(std::int64_t unixSeconds) {
  if (unixSeconds < std::numeric_limits<time_t>::min() || unixSeconds > std::numeric_limits<time_t>::max()) {
    return utcTime(unixSeconds);
  }
  ::tzset();
  const time_t instant = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (::localtime_r(&instant, &local) == nullptr) return utcTime(unixSeconds);
  LocalTime t;
  t.year = static_cast<std::int64_t>(local.tm_year) + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  const bool named = local.tm_zone != nullptr && local.tm_zone[0] != '\0';
  t.zone = named ? std::string(local.tm_zone) : offsetText(local.tm_gmtoff);
  return t;
}

}  // namespace quillfern
