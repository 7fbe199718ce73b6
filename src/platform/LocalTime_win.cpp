// The local time on Windows, from the system's time-zone setting.
//
// The zone's present rules for daylight-saving time (those of the current
// year, or the setting's fixed dates when dynamic daylight-saving time is
// disabled) are applied to every year within a hundred years of the current
// one; the rules that a zone had in the past are not used, so a date before a
// zone changed its rules is shown by today's rules. Outside that span the
// result is in UTC, labelled "UTC", as it is when the setting cannot be read:
// a century away today's rules say nothing about the time kept there, and an
// honest UTC label is better than a guessed local one.
#include <windows.h>

#include <cwchar>
#include <optional>
#include <string>
#include <string_view>

#include "platform/LocalTime.h"
#include "platform/LocalTimeShared.h"
#include "platform/WinApi.h"

namespace quillfern {
namespace {

constexpr std::int64_t kRulesSpanYears = 100;

// Names in TIME_ZONE_INFORMATION are fixed arrays that need not end in NUL.
template <std::size_t N>
std::wstring_view zoneName(const WCHAR (&name)[N]) {
  return std::wstring_view(name, ::wcsnlen(name, N));
}

ZoneDate zoneDate(const SYSTEMTIME& date) {
  return {.year = date.wYear,
          .month = date.wMonth,
          .dayOfWeek = date.wDayOfWeek,
          .day = date.wDay,
          .hour = date.wHour,
          .minute = date.wMinute,
          .second = date.wSecond,
          .milliseconds = date.wMilliseconds};
}

// TIME_ZONE_INFORMATION, or the same fields of DYNAMIC_TIME_ZONE_INFORMATION.
template <class Zone>
ZoneRules zoneRules(const Zone& zone) {
  return {.bias = zone.Bias,
          .standardBias = zone.StandardBias,
          .daylightBias = zone.DaylightBias,
          .standardDate = zoneDate(zone.StandardDate),
          .daylightDate = zoneDate(zone.DaylightDate)};
}

// The zone of the built-in list that the system's zone is, by its key name,
// which is the same in every language; the names in TIME_ZONE_INFORMATION
// are in the user's language and several zones can share them.
const WindowsZone* knownZone(const DYNAMIC_TIME_ZONE_INFORMATION& zone) {
  const std::wstring_view key = zoneName(zone.TimeZoneKeyName);
  return key.empty() ? nullptr : findWindowsZone(win::narrow(key));
}

}  // namespace

LocalTime toLocalTime(std::int64_t unixSeconds) {
  const LocalTime utc = utcTime(unixSeconds);
  DYNAMIC_TIME_ZONE_INFORMATION dynamic{};
  if (::GetDynamicTimeZoneInformation(&dynamic) == TIME_ZONE_ID_INVALID) return utc;
  // Today's rules are the rules of the local year: around New Year UTC can
  // be in a year whose rules differ.
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  if (utc.year < now.wYear - kRulesSpanYears || utc.year > now.wYear + kRulesSpanYears) return utc;

  // With dynamic daylight-saving time disabled the system keeps the
  // setting's own dates, not the rules of the year (see zoneRulesInForce).
  TIME_ZONE_INFORMATION year{};
  std::optional<ZoneRules> yearRules;
  if (!dynamic.DynamicDaylightTimeDisabled && ::GetTimeZoneInformationForYear(now.wYear, &dynamic, &year)) {
    yearRules = zoneRules(year);
  }
  const std::optional<ZoneRules> rules =
      zoneRulesInForce(zoneRules(dynamic), dynamic.DynamicDaylightTimeDisabled != FALSE, yearRules);
  if (!rules) return utc;
  const std::optional<ZoneOffset> offset = zoneOffsetAt(*rules, unixSeconds);
  if (!offset) return utc;

  // The zone's own names: those of the year's rules, or the setting's when
  // the call for the year leaves them out or was not made.
  std::wstring_view standardName = zoneName(year.StandardName);
  std::wstring_view daylightName = zoneName(year.DaylightName);
  if (standardName.empty() && daylightName.empty()) {
    standardName = zoneName(dynamic.StandardName);
    daylightName = zoneName(dynamic.DaylightName);
  }
  const std::string ownName = win::narrow(offset->daylight ? daylightName : standardName);
  LocalTime t = utcTime(unixSeconds + offset->seconds);
  t.zone = windowsZoneAbbreviation(knownZone(dynamic), ownName, offset->daylight, offset->seconds);
  return t;
}

}  // namespace quillfern
