// The local time zone's view of an instant, from the operating system's
// time-zone setting.
#pragma once

#include <cstdint>
#include <string>

namespace quillfern {

struct LocalTime {
  std::int64_t year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
  // The zone's abbreviation in force at that instant ("CET", "CEST", "EST"),
  // or its offset from UTC as "+hhmm"/"-hhmm" when the zone has none.
  std::string zone;
};

// The instant, in seconds since 1970-01-01T00:00:00Z, in the local zone. The
// zone setting is read again on each call. When it names no zone that the
// system can read (on POSIX systems a TZ that is neither a zone file nor a
// rule, "Foo" say), or the instant is outside what the system can convert,
// the result is in UTC, with the zone "UTC".
LocalTime toLocalTime(std::int64_t unixSeconds);

}  // namespace quillfern
