#include <time.h>

#include <limits>

#include "platform/LocalTime.h"
#include "platform/LocalTimeShared.h"

namespace quillfern {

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
