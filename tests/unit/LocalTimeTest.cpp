// The parts of the local-time conversion that need no operating system: the
// UTC calendar, the offset text, the names of Windows zones and the rules of
// Windows zones.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "platform/LocalTimeShared.h"

namespace quillfern {
namespace {

TEST(LocalTimeUtc, Calendar) {
  struct Case {
    std::int64_t seconds;
    std::int64_t year;
    int month, day, hour, minute, second;
  };
  const Case cases[] = {
      {0, 1970, 1, 1, 0, 0, 0},
      {-1, 1969, 12, 31, 23, 59, 59},
      {1572970831, 2019, 11, 5, 16, 20, 31},
      {951782400, 2000, 2, 29, 0, 0, 0},       // a century that is a leap year
      {-2203891200, 1900, 3, 1, 0, 0, 0},      // one that is not: 28 February came before
      {-62167219200, 0, 1, 1, 0, 0, 0},        // year 0 of the proleptic calendar
      {253402300799, 9999, 12, 31, 23, 59, 59},
  };
  for (const Case& c : cases) {
    const LocalTime t = utcTime(c.seconds);
    EXPECT_EQ(t.year, c.year) << c.seconds;
    EXPECT_EQ(t.month, c.month) << c.seconds;
    EXPECT_EQ(t.day, c.day) << c.seconds;
    EXPECT_EQ(t.hour, c.hour) << c.seconds;
    EXPECT_EQ(t.minute, c.minute) << c.seconds;
    EXPECT_EQ(t.second, c.second) << c.seconds;
    EXPECT_EQ(t.zone, "UTC") << c.seconds;
  }
  // The extremes convert without overflow.
  EXPECT_EQ(utcTime(INT64_MIN).zone, "UTC");
  EXPECT_EQ(utcTime(INT64_MAX).zone, "UTC");
}

TEST(LocalTimeOffset, Text) {
  const std::pair<long, std::string> cases[] = {
      {0, "+0000"},       {3600, "+0100"},     {-18000, "-0500"}, {19800, "+0530"},
      {-34200, "-0930"},  {45900, "+1245"},    {50400, "+1400"},
      {3659, "+0100"},    // seconds are dropped
      {-59, "-0000"},     // and the sign kept
  };
  for (const auto& [offset, text] : cases) EXPECT_EQ(offsetText(offset), text) << offset;
}

// What a Windows zone is called at an instant: its key name (or none, when
// its name matched no key), its own name for the time in force, whether that
// is daylight-saving time, and the offset in force.
TEST(WindowsZoneAbbreviation, AbbreviationElseCapitalsElseOffset) {
  struct Case {
    const char* key;  // null: the name matched no key
    const char* ownName;
    bool daylight;
    long offset;
    const char* shown;
  };
  const Case cases[] = {
      {"W. Europe Standard Time", "W. Europe Standard Time", false, 3600, "CET"},
      {"W. Europe Standard Time", "W. Europe Daylight Time", true, 7200, "CEST"},
      // A localized name matched to its key through the system's list.
      {"W. Europe Standard Time", "Mitteleuropäische Sommerzeit", true, 7200, "CEST"},
      {"Eastern Standard Time", "Eastern Standard Time", false, -18000, "EST"},
      {"Eastern Standard Time", "Eastern Daylight Time", true, -14400, "EDT"},
      {"GMT Standard Time", "GMT Standard Time", false, 0, "GMT"},
      {"GMT Standard Time", "GMT Daylight Time", true, 3600, "BST"},
      {"Tokyo Standard Time", "Tokyo Standard Time", false, 32400, "JST"},
      {"AUS Eastern Standard Time", "AUS Eastern Daylight Time", true, 39600, "AEDT"},
      {"India Standard Time", "India Standard Time", false, 19800, "IST"},
      {"Newfoundland Standard Time", "Newfoundland Daylight Time", true, -9000, "NDT"},
      {"UTC", "Coordinated Universal Time", false, 0, "UTC"},
      // Key names are matched without regard to letter case, as the registry does.
      {"w. europe standard time", "W. Europe Standard Time", false, 3600, "CET"},
      // Zones known only by their offset: not the capitals "AST", "DST" or
      // "UTC" of their names, which would name other zones.
      {"Arabian Standard Time", "Arabian Standard Time", false, 14400, "+0400"},
      {"Dateline Standard Time", "Dateline Standard Time", false, -43200, "-1200"},
      {"UTC-11", "UTC-11", false, -39600, "-1100"},
      {"Marquesas Standard Time", "Marquesas Standard Time", false, -34200, "-0930"},
      {"Chatham Islands Standard Time", "Chatham Islands Daylight Time", true, 49500, "+1345"},
      // A zone with a standard abbreviation but none for daylight-saving time.
      {"US Mountain Standard Time", "US Mountain Daylight Time", true, -21600, "-0600"},
      // Names that match no key: their capitals, else the offset.
      {nullptr, "Fictional Standard Time", false, 7200, "FST"},
      {nullptr, "Fictional Daylight Time", true, 10800, "FDT"},
      {nullptr, "Mitteleuropäische Zeit", false, 3600, "MZ"},
      {nullptr, "東京 (標準時)", false, 32400, "+0900"},
      {nullptr, "lower case only", false, -3600, "-0100"},
      {nullptr, "", false, 0, "+0000"},
  };
  for (const Case& c : cases) {
    const WindowsZone* zone = c.key != nullptr ? findWindowsZone(c.key) : nullptr;
    if (c.key != nullptr) {
      ASSERT_NE(zone, nullptr) << c.key;
    }
    EXPECT_EQ(windowsZoneAbbreviation(zone, c.ownName, c.daylight, c.offset), c.shown) << c.ownName;
  }
  // A name is not a key: "Coordinated Universal Time" is the name of "UTC".
  EXPECT_EQ(findWindowsZone("Coordinated Universal Time"), nullptr);
  EXPECT_EQ(findWindowsZone(""), nullptr);
  EXPECT_EQ(findWindowsZone("W. Europe Standard Time "), nullptr);
}

// Each key once (in any letter case), and every abbreviation three to five capital letters, so
// that a slip in the table cannot print a stray name.
TEST(WindowsZoneAbbreviation, TableIsWellFormed) {
  std::set<std::string> keys;
  const auto wellFormed = [](std::string_view abbreviation) {
    if (abbreviation.empty()) return true;
    return abbreviation.size() >= 3 && abbreviation.size() <= 5 && capitalLetters(abbreviation) == abbreviation;
  };
  for (const WindowsZone& zone : windowsZones()) {
    std::string key(zone.key);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(keys.emplace(key).second) << zone.key;
    EXPECT_TRUE(wellFormed(zone.standard)) << zone.key;
    EXPECT_TRUE(wellFormed(zone.daylight)) << zone.key;
    EXPECT_FALSE(zone.standard.empty() && !zone.daylight.empty()) << zone.key;
  }
}

// ---- the rules of Windows zones ----

// Seconds since 1970 of "yyyy-mm-dd hh:mm:ss" in UTC.
std::int64_t unixSeconds(const char* utc) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  EXPECT_EQ(std::sscanf(utc, "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second), 6) << utc;
  const int y = month <= 2 ? year - 1 : year;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yearOfEra = y - era * 400;
  const int dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t days =
      std::int64_t{era} * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear - 719468;
  return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

// "yyyy-mm-dd hh:mm:ss +hhmm" and "daylight" or "standard"; "none" without an offset.
std::string shownAt(const ZoneRules& rules, const char* utc) {
  const std::int64_t seconds = unixSeconds(utc);
  const std::optional<ZoneOffset> offset = zoneOffsetAt(rules, seconds);
  if (!offset) return "none";
  const LocalTime t = utcTime(seconds + offset->seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d ", static_cast<long long>(t.year), t.month, t.day,
                t.hour, t.minute, t.second);
  return text + offsetText(offset->seconds) + (offset->daylight ? " daylight" : " standard");
}

// Central European rules: from the last Sunday of March at 02:00 standard
// time to the last Sunday of October at 03:00 daylight-saving time.
ZoneRules centralEurope() {
  return {.bias = -60,
          .standardBias = 0,
          .daylightBias = -60,
          .standardDate = {.month = 10, .dayOfWeek = 0, .day = 5, .hour = 3},
          .daylightDate = {.month = 3, .dayOfWeek = 0, .day = 5, .hour = 2}};
}

// Eastern Australian rules, daylight-saving time across New Year: from the
// first Sunday of October at 02:00 to the first Sunday of April at 03:00.
ZoneRules easternAustralia() {
  return {.bias = -600,
          .standardBias = 0,
          .daylightBias = -60,
          .standardDate = {.month = 4, .dayOfWeek = 0, .day = 1, .hour = 3},
          .daylightDate = {.month = 10, .dayOfWeek = 0, .day = 1, .hour = 2}};
}

ZoneRules withoutDates(ZoneRules rules) {
  rules.standardDate = {};
  rules.daylightDate = {};
  return rules;
}

struct ZoneCase {
  const char* utc;
  const char* shown;
};

void expectShown(const ZoneRules& rules, std::span<const ZoneCase> cases, std::string_view zone) {
  for (const ZoneCase& c : cases) EXPECT_EQ(shownAt(rules, c.utc), c.shown) << zone << " at " << c.utc;
}

// A zone whose dynamic daylight-saving time is disabled (set through
// SetTimeZoneInformation, say) keeps its own fixed dates, whatever the rules
// of the year would say; with its dates cleared it keeps standard time.
TEST(WindowsZoneRules, DisabledDynamicTimeKeepsTheSettingsOwnDates) {
  const ZoneRules europe = centralEurope();
  const ZoneRules plain = withoutDates(europe);
  const std::optional<ZoneRules> fixed = zoneRulesInForce(europe, true, plain);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(shownAt(*fixed, "2019-07-01 12:00:00"), "2019-07-01 14:00:00 +0200 daylight");
  EXPECT_EQ(shownAt(*fixed, "2019-01-15 12:00:00"), "2019-01-15 13:00:00 +0100 standard");

  const std::optional<ZoneRules> cleared = zoneRulesInForce(plain, true, europe);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(shownAt(*cleared, "2019-07-01 12:00:00"), "2019-07-01 13:00:00 +0100 standard");

  // Dynamic daylight-saving time takes the rules of the year; there are none
  // when the system gave none.
  const std::optional<ZoneRules> dynamic = zoneRulesInForce(plain, false, europe);
  ASSERT_TRUE(dynamic);
  EXPECT_EQ(shownAt(*dynamic, "2019-07-01 12:00:00"), "2019-07-01 14:00:00 +0200 daylight");
  EXPECT_FALSE(zoneRulesInForce(europe, false, std::nullopt));
}

TEST(WindowsZoneRules, RecurringDatesInTheNorth) {
  const ZoneCase cases[] = {
      {"2019-01-15 12:00:00", "2019-01-15 13:00:00 +0100 standard"},
      {"2019-07-01 12:00:00", "2019-07-01 14:00:00 +0200 daylight"},
      // 31 March 2019 is the fifth Sunday of March, 27 October the fourth and last.
      {"2019-03-31 00:59:59", "2019-03-31 01:59:59 +0100 standard"},
      {"2019-03-31 01:00:00", "2019-03-31 03:00:00 +0200 daylight"},
      {"2019-10-27 00:59:59", "2019-10-27 02:59:59 +0200 daylight"},
      {"2019-10-27 01:00:00", "2019-10-27 02:00:00 +0100 standard"},
      // March 2018 has four Sundays: the "fifth" is the last, the 25th.
      {"2018-03-25 00:59:59", "2018-03-25 01:59:59 +0100 standard"},
      {"2018-03-25 01:00:00", "2018-03-25 03:00:00 +0200 daylight"},
      {"2018-03-31 12:00:00", "2018-03-31 14:00:00 +0200 daylight"},
      // A leap year: 29 March 2020.
      {"2020-03-29 00:59:59", "2020-03-29 01:59:59 +0100 standard"},
      {"2020-03-29 01:00:00", "2020-03-29 03:00:00 +0200 daylight"},
      {"2019-12-31 23:30:00", "2020-01-01 00:30:00 +0100 standard"},
      // The same rules in every year.
      {"1950-07-01 12:00:00", "1950-07-01 14:00:00 +0200 daylight"},
  };
  expectShown(centralEurope(), cases, "central Europe");
}

// Where daylight-saving time spans New Year, the daylight date comes later in
// the year than the standard date.
TEST(WindowsZoneRules, RecurringDatesInTheSouth) {
  const ZoneCase cases[] = {
      {"2019-01-15 00:00:00", "2019-01-15 11:00:00 +1100 daylight"},
      {"2019-07-01 00:00:00", "2019-07-01 10:00:00 +1000 standard"},
      // 7 April 2019, 03:00 daylight-saving time, and 6 October, 02:00 standard time.
      {"2019-04-06 15:59:59", "2019-04-07 02:59:59 +1100 daylight"},
      {"2019-04-06 16:00:00", "2019-04-07 02:00:00 +1000 standard"},
      {"2019-10-05 15:59:59", "2019-10-06 01:59:59 +1000 standard"},
      {"2019-10-05 16:00:00", "2019-10-06 03:00:00 +1100 daylight"},
      // Local New Year while UTC is still in the old year.
      {"2019-12-31 13:30:00", "2020-01-01 00:30:00 +1100 daylight"},
  };
  expectShown(easternAustralia(), cases, "eastern Australia");
}

TEST(WindowsZoneRules, DatesThatOccurOnce) {
  ZoneRules rules = centralEurope();
  rules.daylightDate = {.year = 2019, .month = 3, .day = 31, .hour = 2};
  rules.standardDate = {.year = 2019, .month = 10, .day = 27, .hour = 3};
  const ZoneCase cases[] = {
      {"2019-03-31 00:59:59", "2019-03-31 01:59:59 +0100 standard"},
      {"2019-03-31 01:00:00", "2019-03-31 03:00:00 +0200 daylight"},
      {"2019-10-27 00:59:59", "2019-10-27 02:59:59 +0200 daylight"},
      {"2019-10-27 01:00:00", "2019-10-27 02:00:00 +0100 standard"},
      // Not in the years before or after.
      {"2018-07-01 12:00:00", "2018-07-01 13:00:00 +0100 standard"},
      {"2020-07-01 12:00:00", "2020-07-01 13:00:00 +0100 standard"},
  };
  expectShown(rules, cases, "once");

  // In the south the first change is to standard time: daylight-saving time
  // is in force before it, and again for good after the second.
  ZoneRules south = easternAustralia();
  south.standardDate = {.year = 2019, .month = 4, .day = 7, .hour = 3};
  south.daylightDate = {.year = 2019, .month = 10, .day = 6, .hour = 2};
  const ZoneCase southCases[] = {
      {"2018-07-01 00:00:00", "2018-07-01 11:00:00 +1100 daylight"},
      {"2019-07-01 00:00:00", "2019-07-01 10:00:00 +1000 standard"},
      {"2021-07-01 00:00:00", "2021-07-01 11:00:00 +1100 daylight"},
  };
  expectShown(south, southCases, "once in the south");
}

TEST(WindowsZoneRules, EdgesOfTheRules) {
  // A change at 23:59:59.999 (as Windows gives for changes at midnight) is
  // in force from midnight, not at 23:59:59.
  ZoneRules midnight = centralEurope();
  midnight.bias = -120;
  midnight.daylightDate = {.month = 3, .dayOfWeek = 4, .day = 5, .hour = 23, .minute = 59, .second = 59,
                           .milliseconds = 999};
  EXPECT_EQ(shownAt(midnight, "2019-03-28 21:59:59"), "2019-03-28 23:59:59 +0200 standard");
  EXPECT_EQ(shownAt(midnight, "2019-03-28 22:00:00"), "2019-03-29 01:00:00 +0300 daylight");

  // A change just after local New Year, while UTC is still in the old year:
  // 02:00 on Wednesday 1 January 2020 at +1300.
  ZoneRules newYear = centralEurope();
  newYear.bias = -780;
  newYear.daylightDate = {.month = 1, .dayOfWeek = 3, .day = 1, .hour = 2};
  EXPECT_EQ(shownAt(newYear, "2019-12-31 12:59:59"), "2020-01-01 01:59:59 +1300 standard");
  EXPECT_EQ(shownAt(newYear, "2019-12-31 13:00:00"), "2020-01-01 03:00:00 +1400 daylight");

  // Without dates the zone keeps its bias, whatever its other biases say.
  ZoneRules greenwich = withoutDates(centralEurope());
  greenwich.bias = 0;
  greenwich.standardBias = 30;
  EXPECT_EQ(shownAt(greenwich, "2019-07-01 12:00:00"), "2019-07-01 12:00:00 +0000 standard");

  // Daylight-saving time at the offset of standard time is not told apart.
  ZoneRules same = centralEurope();
  same.daylightBias = 0;
  EXPECT_EQ(shownAt(same, "2019-07-01 12:00:00"), "2019-07-01 13:00:00 +0100 standard");

  // The years that Windows' calendar holds.
  EXPECT_EQ(shownAt(centralEurope(), "1601-01-01 00:00:00"), "1601-01-01 01:00:00 +0100 standard");
  EXPECT_EQ(shownAt(centralEurope(), "30827-12-31 22:00:00"), "30827-12-31 23:00:00 +0100 standard");
  EXPECT_EQ(shownAt(centralEurope(), "1600-12-31 23:59:59"), "none");
  EXPECT_EQ(shownAt(centralEurope(), "30828-01-01 00:00:00"), "none");
  EXPECT_FALSE(zoneOffsetAt(centralEurope(), INT64_MIN));
  EXPECT_FALSE(zoneOffsetAt(centralEurope(), INT64_MAX));
}

// Rules that Windows would refuse give no offset, so that the time is shown in
// UTC rather than by a guess.
TEST(WindowsZoneRules, InvalidRulesGiveNoOffset) {
  struct Case {
    const char* fault;
    void (*spoil)(ZoneRules&);
  };
  const Case cases[] = {
      {"month 13", [](ZoneRules& r) { r.daylightDate.month = 13; }},
      {"occurrence 0", [](ZoneRules& r) { r.standardDate.day = 0; }},
      {"occurrence 6", [](ZoneRules& r) { r.daylightDate.day = 6; }},
      {"weekday 7", [](ZoneRules& r) { r.standardDate.dayOfWeek = 7; }},
      {"hour 24", [](ZoneRules& r) { r.daylightDate.hour = 24; }},
      {"minute 60", [](ZoneRules& r) { r.daylightDate.minute = 60; }},
      {"1000 ms", [](ZoneRules& r) { r.standardDate.milliseconds = 1000; }},
      {"negative hour", [](ZoneRules& r) { r.standardDate.hour = -1; }},
      {"daylight date alone", [](ZoneRules& r) { r.standardDate = {}; }},
      {"standard date alone", [](ZoneRules& r) { r.daylightDate = {}; }},
      {"31 April", [](ZoneRules& r) { r.daylightDate = {.year = 2019, .month = 4, .day = 31}; }},
      {"29 February 2019", [](ZoneRules& r) { r.daylightDate = {.year = 2019, .month = 2, .day = 29}; }},
      {"year 1600", [](ZoneRules& r) { r.daylightDate = {.year = 1600, .month = 3, .day = 1}; }},
      {"bias of a day", [](ZoneRules& r) { r.bias = 1440; }},
      {"daylight bias of a day", [](ZoneRules& r) { r.daylightBias = -1440 + 60 - 1; }},
      {"huge biases", [](ZoneRules& r) { r.standardBias = r.daylightBias = 2'000'000'000; }},
  };
  for (const Case& c : cases) {
    ZoneRules rules = centralEurope();
    c.spoil(rules);
    EXPECT_FALSE(zoneOffsetAt(rules, unixSeconds("2019-07-01 12:00:00"))) << c.fault;
  }
  // A bias of a day is refused without dates too.
  ZoneRules far = withoutDates(centralEurope());
  far.bias = -1440;
  EXPECT_FALSE(zoneOffsetAt(far, 0));
}

}  // namespace
}  // namespace quillfern
