// The local time on Windows: fixed instants in the zone that the program runs
// in. Under Wine that zone comes from TZ as Wine starts (tests/CMakeLists.txt
// runs these tests in several zones); a zone without cases here is skipped.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/LocalTime.h"
#include "platform/LocalTimeShared.h"

namespace quillfern {
namespace {

struct Case {
  const char* utc;    // "yyyy-mm-dd hh:mm:ss", in UTC
  const char* shown;  // the same instant in the local zone, with its abbreviation
};

struct ZoneCases {
  std::vector<std::wstring_view> keys;  // the Windows zones these cases hold for
  std::vector<Case> cases;
};

const ZoneCases kZoneCases[] = {
    // Wine turns every zone at UTC without daylight-saving time, TZ=UTC
    // included, into Greenwich Standard Time; Windows has a zone "UTC" of its own.
    {{L"Greenwich Standard Time"},
     {
         {"2019-11-05 16:20:31", "2019-11-05 16:20:31 GMT"},
         {"2019-07-05 16:20:31", "2019-07-05 16:20:31 GMT"},
     }},
    {{L"UTC"},
     {
         {"2019-11-05 16:20:31", "2019-11-05 16:20:31 UTC"},
         {"2019-07-05 16:20:31", "2019-07-05 16:20:31 UTC"},
     }},
    // Wine gives Central Europe Standard Time for Europe/Berlin, Windows
    // W. Europe Standard Time; both keep the same rules and names.
    {{L"W. Europe Standard Time", L"Central Europe Standard Time", L"Central European Standard Time",
      L"Romance Standard Time"},
     {
         {"2019-11-05 16:20:31", "2019-11-05 17:20:31 CET"},
         {"2019-07-05 16:20:31", "2019-07-05 18:20:31 CEST"},
         // Around both changes: the last Sundays of March and October, 01:00 UTC.
         {"2019-03-31 00:59:59", "2019-03-31 01:59:59 CET"},
         {"2019-03-31 01:00:00", "2019-03-31 03:00:00 CEST"},
         {"2019-10-27 00:59:59", "2019-10-27 02:59:59 CEST"},
         {"2019-10-27 01:00:00", "2019-10-27 02:00:00 CET"},
         {"2019-12-31 23:30:00", "2020-01-01 00:30:00 CET"},
         // Today's rules in a year that kept no summer time there.
         {"1950-07-01 12:00:00", "1950-07-01 14:00:00 CEST"},
     }},
    {{L"Eastern Standard Time", L"US Eastern Standard Time"},
     {
         {"2019-11-05 16:20:31", "2019-11-05 11:20:31 EST"},
         {"2019-07-04 16:20:31", "2019-07-04 12:20:31 EDT"},
         {"2020-01-01 00:00:00", "2019-12-31 19:00:00 EST"},
         // Today's rules (summer time from the second Sunday in March) for a
         // year whose own rules began it on the first Sunday in April.
         {"2000-04-01 12:00:00", "2000-04-01 08:00:00 EDT"},
         {"2000-03-12 06:59:59", "2000-03-12 01:59:59 EST"},
         {"2000-03-12 07:00:00", "2000-03-12 03:00:00 EDT"},
     }},
};

std::wstring currentKey() {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (::GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return {};
  return std::wstring(zone.TimeZoneKeyName, ::wcsnlen(zone.TimeZoneKeyName, std::size(zone.TimeZoneKeyName)));
}

std::int64_t unixSeconds(const SYSTEMTIME& time) {
  FILETIME file;
  EXPECT_TRUE(::SystemTimeToFileTime(&time, &file));
  const std::uint64_t ticks = (static_cast<std::uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10'000'000) - 11'644'473'600;  // from 1601 to 1970
}

std::int64_t unixSeconds(const char* utc) {
  SYSTEMTIME time{};
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  EXPECT_EQ(std::sscanf(utc, "%u-%u-%u %u:%u:%u", &year, &month, &day, &hour, &minute, &second), 6) << utc;
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  time.wHour = static_cast<WORD>(hour);
  time.wMinute = static_cast<WORD>(minute);
  time.wSecond = static_cast<WORD>(second);
  return unixSeconds(time);
}

std::string shown(const LocalTime& t) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d %02d:%02d:%02d ", static_cast<long long>(t.year), t.month,
                t.day, t.hour, t.minute, t.second);
  return buffer + t.zone;
}

TEST(LocalTimeWin, FixedInstantsInTheProgramsZone) {
  const std::wstring key = currentKey();
  for (const ZoneCases& zone : kZoneCases) {
    if (std::ranges::find(zone.keys, key) == zone.keys.end()) continue;
    for (const Case& c : zone.cases) EXPECT_EQ(shown(toLocalTime(unixSeconds(c.utc))), c.shown) << c.utc;
    return;
  }
  GTEST_SKIP() << "no cases for the zone this program runs in";
}

// 1 July, 12:00 UTC, the given number of years from this one.
std::int64_t julyNoon(int yearsFromNow) {
  SYSTEMTIME now;
  ::GetSystemTime(&now);
  SYSTEMTIME day{};
  day.wYear = static_cast<WORD>(now.wYear + yearsFromNow);
  day.wMonth = 7;
  day.wDay = 1;
  day.wHour = 12;
  return unixSeconds(day);
}

// Today's rules hold for a hundred years either side of this one; beyond
// that the time is given in UTC, in any zone.
TEST(LocalTimeWin, UtcOutsideTheSpanOfTodaysRules) {
  for (const int years : {-101, 101}) {
    const LocalTime t = toLocalTime(julyNoon(years));
    EXPECT_EQ(t.zone, "UTC") << years;
    EXPECT_EQ(t.hour, 12) << years;
  }
  // Far outside what the system's calendar holds.
  EXPECT_EQ(shown(toLocalTime(-62167219200)), "0000-01-01 00:00:00 UTC");
  EXPECT_EQ(shown(toLocalTime(253402300799)), "9999-12-31 23:59:59 UTC");
}

// Within the span the zone's own view holds at both ends, so the edges are
// where today's rules are applied, not where the system's calendar stops.
TEST(LocalTimeWin, ZoneAppliesAtTheEdgesOfTheSpan) {
  const std::string today = toLocalTime(julyNoon(0)).zone;
  for (const int years : {-100, 100}) EXPECT_EQ(toLocalTime(julyNoon(years)).zone, today) << years;
}

SYSTEMTIME systemTime(const ZoneDate& date) {
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(date.year);
  time.wMonth = static_cast<WORD>(date.month);
  time.wDayOfWeek = static_cast<WORD>(date.dayOfWeek);
  time.wDay = static_cast<WORD>(date.day);
  time.wHour = static_cast<WORD>(date.hour);
  time.wMinute = static_cast<WORD>(date.minute);
  time.wSecond = static_cast<WORD>(date.second);
  time.wMilliseconds = static_cast<WORD>(date.milliseconds);
  return time;
}

TIME_ZONE_INFORMATION systemZone(const ZoneRules& rules) {
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = rules.bias;
  zone.StandardBias = rules.standardBias;
  zone.DaylightBias = rules.daylightBias;
  zone.StandardDate = systemTime(rules.standardDate);
  zone.DaylightDate = systemTime(rules.daylightDate);
  return zone;
}

// The offset that the system's own conversion gives at an instant.
std::optional<long> systemOffset(const TIME_ZONE_INFORMATION& zone, std::int64_t seconds) {
  const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + 11'644'473'600) * 10'000'000;
  const FILETIME file{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc, local;
  if (!::FileTimeToSystemTime(&file, &utc) || !::SystemTimeToTzSpecificLocalTime(&zone, &utc, &local)) {
    return std::nullopt;
  }
  return static_cast<long>(unixSeconds(local) - seconds);
}

// The rules of a zone converted here agree with the system's conversion of
// the same rules, in zones that the program does not run in: every quarter
// of an hour of two years, and the second before each, so that every change
// (on the hour, or a second before it) is met from both sides. Dates that
// occur once are not compared: Wine applies them to every year.
TEST(LocalTimeWin, ZoneRulesAgreeWithTheSystem) {
  struct Zone {
    const char* name;
    ZoneRules rules;
  };
  const Zone zones[] = {
      {"central Europe",
       {.bias = -60,
        .daylightBias = -60,
        .standardDate = {.month = 10, .dayOfWeek = 0, .day = 5, .hour = 3},
        .daylightDate = {.month = 3, .dayOfWeek = 0, .day = 5, .hour = 2}}},
      {"eastern Australia",
       {.bias = -600,
        .daylightBias = -60,
        .standardDate = {.month = 4, .dayOfWeek = 0, .day = 1, .hour = 3},
        .daylightDate = {.month = 10, .dayOfWeek = 0, .day = 1, .hour = 2}}},
      // Wine's conversion drops the milliseconds of a change (one at
      // 23:59:59.999 counts from 23:59:59.000): they are left to
      // WindowsZoneRules.EdgesOfTheRules.
      {"a change at 23:59:59",
       {.bias = -120,
        .daylightBias = -60,
        .standardDate = {.month = 10, .dayOfWeek = 5, .day = 5, .hour = 1},
        .daylightDate = {.month = 3, .dayOfWeek = 4, .day = 5, .hour = 23, .minute = 59, .second = 59}}},
      {"no dates", {.bias = 300, .standardBias = 0, .daylightBias = -60, .standardDate = {}, .daylightDate = {}}},
  };
  const std::int64_t from = unixSeconds("2019-01-01 00:00:00");
  const std::int64_t to = unixSeconds("2021-01-01 00:00:00");
  for (const Zone& zone : zones) {
    const TIME_ZONE_INFORMATION system = systemZone(zone.rules);
    int disagreements = 0;
    for (std::int64_t seconds = from; seconds < to && disagreements < 5; seconds += 900) {
      for (const std::int64_t instant : {seconds - 1, seconds}) {
        const std::optional<ZoneOffset> ours = zoneOffsetAt(zone.rules, instant);
        const std::optional<long> theirs = systemOffset(system, instant);
        ASSERT_TRUE(ours && theirs) << zone.name;
        if (ours->seconds == *theirs) continue;
        ++disagreements;
        ADD_FAILURE() << zone.name << " at " << shown(utcTime(instant)) << ": " << ours->seconds << " here, "
                      << *theirs << " by the system";
      }
    }
  }
}

}  // namespace
}  // namespace quillfern
