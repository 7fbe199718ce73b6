// The local time on Windows, from the system's time-zone setting.
//
// The zone's present rules for daylight-saving time (those of the current
// year) are applied to every year within a hundred years of the current one;
// the rules that a zone had in the past are not used, so a date before a
// zone changed its rules is shown by today's rules. Outside that span the
// result is in UTC, labelled "UTC", as it is when the setting cannot be read:
// a century away today's rules say nothing about the time kept there, and an
// honest UTC label is better than a guessed local one.
#include <windows.h>

#include <cwchar>
#include <iterator>
#include <optional>
#include <string>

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

// 100-nanosecond intervals since 1601, the unit of FILETIME.
std::optional<std::int64_t> ticks(const SYSTEMTIME& time) {
  FILETIME file;
  if (!::SystemTimeToFileTime(&time, &file)) return std::nullopt;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime);
}

// The zone of the built-in list that the system's zone is, by its key name,
// which is the same in every language; the names in TIME_ZONE_INFORMATION
// are in the user's language and several zones can share them.
const WindowsZone* knownZone(const DYNAMIC_TIME_ZONE_INFORMATION& zone) {
  const std::wstring_view key = zoneName(zone.TimeZoneKeyName);
  return key.empty() ? nullptr : findWindowsZone(win::narrow(key));
}

// With "adjust for daylight saving time automatically" switched off the
// system keeps standard time all year; a zone without a daylight date has
// no daylight time (TIME_ZONE_INFORMATION).
void keepStandardTime(TIME_ZONE_INFORMATION& zone) {
  zone.Bias += zone.StandardBias;
  zone.StandardBias = 0;
  zone.DaylightBias = 0;
  zone.StandardDate = SYSTEMTIME{};
  zone.DaylightDate = SYSTEMTIME{};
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

  TIME_ZONE_INFORMATION zone{};
  if (!::GetTimeZoneInformationForYear(now.wYear, &dynamic, &zone)) return utc;
  if (dynamic.DynamicDaylightTimeDisabled) keepStandardTime(zone);
  // The names, when the call for the year leaves them out.
  if (zoneName(zone.StandardName).empty() && zoneName(zone.DaylightName).empty()) {
    std::wmemcpy(zone.StandardName, dynamic.StandardName, std::size(zone.StandardName));
    std::wmemcpy(zone.DaylightName, dynamic.DaylightName, std::size(zone.DaylightName));
  }

  SYSTEMTIME instant{};
  instant.wYear = static_cast<WORD>(utc.year);
  instant.wMonth = static_cast<WORD>(utc.month);
  instant.wDay = static_cast<WORD>(utc.day);
  instant.wHour = static_cast<WORD>(utc.hour);
  instant.wMinute = static_cast<WORD>(utc.minute);
  instant.wSecond = static_cast<WORD>(utc.second);
  SYSTEMTIME local;
  if (!::SystemTimeToTzSpecificLocalTime(&zone, &instant, &local)) return utc;
  const std::optional<std::int64_t> utcTicks = ticks(instant);
  const std::optional<std::int64_t> localTicks = ticks(local);
  if (!utcTicks || !localTicks) return utc;

  const long offset = static_cast<long>((*localTicks - *utcTicks) / 10'000'000);
  const long daylightOffset = -60L * (zone.Bias + zone.DaylightBias);
  const long standardOffset = -60L * (zone.Bias + zone.StandardBias);
  const bool daylight = zone.DaylightDate.wMonth != 0 && offset == daylightOffset && offset != standardOffset;

  LocalTime t;
  t.year = local.wYear;
  t.month = local.wMonth;
  t.day = local.wDay;
  t.hour = local.wHour;
  t.minute = local.wMinute;
  t.second = local.wSecond;
  const std::string ownName = win::narrow(daylight ? zoneName(zone.DaylightName) : zoneName(zone.StandardName));
  t.zone = windowsZoneAbbreviation(knownZone(dynamic), ownName, daylight, offset);
  return t;
}

}  // namespace quillfern
