// The parts of the local-time conversion that need no operating system: the
// UTC calendar, the offset text and the names of Windows zones.
#include <gtest/gtest.h>

#include <cctype>
#include <set>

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

}  // namespace
}  // namespace quillfern
