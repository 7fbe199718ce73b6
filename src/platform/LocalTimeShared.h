// The parts of the local-time conversion that need no operating system: the
// calendar in UTC, the offset text, and the abbreviations and rules of
// Windows time zones. Pure functions, so that both builds test them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/LocalTime.h"

namespace quillfern {

// The instant in UTC by the proleptic Gregorian calendar, with the zone "UTC".
// Defined for every 64-bit instant.
LocalTime utcTime(std::int64_t unixSeconds);

// "+hhmm" or "-hhmm" for an offset east of UTC in seconds; seconds are
// dropped, and hours beyond 99 wrap.
std::string offsetText(long offsetSeconds);

// A Windows time zone, by the name of its key in the system's list of zones
// ("W. Europe Standard Time"), with the abbreviations in common use for its
// standard and daylight-saving time. An empty abbreviation means there is
// none in common use: such a zone is shown by its offset from UTC.
struct WindowsZone {
  std::string_view key;
  std::string_view standard;
  std::string_view daylight;
};

// Every zone of the Windows list.
std::span<const WindowsZone> windowsZones();

// The zone whose key name is `key`, ignoring ASCII letter case as the
// registry does; null when the list has no such zone.
const WindowsZone* findWindowsZone(std::string_view key);

// The ASCII capital letters of a zone's name: "Fictional Standard Time" gives
// "FST". Empty when the name has none (a name in another script, say).
std::string capitalLetters(std::string_view name);

// The text that names a Windows zone at an instant. `zone` is the zone found
// for its key name, or null when the name could not be matched to a key;
// `ownName` is the zone's own name for the time in force (standard or
// daylight, as the system gives it, perhaps localized); `offsetSeconds` is
// the offset east of UTC in force.
//   - a zone of the list gives its abbreviation for the time in force, or the
//     offset text when it has none;
//   - an unmatched zone gives the capital letters of its own name, or the
//     offset text when there are none.
std::string windowsZoneAbbreviation(const WindowsZone* zone, std::string_view ownName, bool daylight,
                                    long offsetSeconds);

// A date on which a Windows zone changes between standard and daylight-saving
// time: the fields of SYSTEMTIME that TIME_ZONE_INFORMATION uses, at the
// local time of the change. With `year` 0 the date recurs every year: `day`
// 1 to 4 is that occurrence of `dayOfWeek` (0 Sunday to 6 Saturday) in
// `month`, 5 the last one. With `year` set it is one date, which occurs once.
// A `month` of 0 means no date.
struct ZoneDate {
  int year = 0;
  int month = 0;
  int dayOfWeek = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int milliseconds = 0;
};

// The rules of a Windows zone as TIME_ZONE_INFORMATION and
// DYNAMIC_TIME_ZONE_INFORMATION hold them. Biases are in minutes, with
// UTC = local time + bias (+ standardBias or daylightBias). `daylightDate`
// is the change to daylight-saving time, at local standard time;
// `standardDate` the change back, at local daylight-saving time. Without
// both dates the zone keeps `bias` all year.
struct ZoneRules {
  long bias = 0;
  long standardBias = 0;
  long daylightBias = 0;
  ZoneDate standardDate;
  ZoneDate daylightDate;
};

// The rules by which the system's zone setting (GetDynamicTimeZoneInformation)
// converts times. With dynamic daylight-saving time disabled (a zone set
// through SetTimeZoneInformation, or the automatic adjustment switched off)
// the system keeps the setting's own fixed dates, which are both empty when
// the zone keeps no daylight-saving time; otherwise the rules of the year,
// `yearRules` (GetTimeZoneInformationForYear), and none when the system gave
// none.
std::optional<ZoneRules> zoneRulesInForce(const ZoneRules& setting, bool dynamicDaylightTimeDisabled,
                                          const std::optional<ZoneRules>& yearRules);

// The offset east of UTC in force at an instant under a zone's rules, and
// whether it is daylight-saving time. A recurring date applies to every year.
// Daylight-saving time with the same offset as standard time counts as
// standard time. None when the rules are not valid (a month, weekday,
// occurrence, day or time out of range, only one of the two dates, an offset
// of a day or more) or the instant is outside the years 1601 to 30827 that
// Windows' calendar holds.
struct ZoneOffset {
  long seconds = 0;
  bool daylight = false;
};
std::optional<ZoneOffset> zoneOffsetAt(const ZoneRules& rules, std::int64_t unixSeconds);

}  // namespace quillfern
