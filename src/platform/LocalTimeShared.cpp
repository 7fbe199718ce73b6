#include "platform/LocalTimeShared.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/Ascii.h"
#include "base/Calendar.h"

namespace quillfern {
namespace {

// The Windows zones by key name. The abbreviations are those in common use
// at each zone's main location (the ones the tz database keeps); a zone known
// only by its offset there ("+04" for Arabian Standard Time) has none, and is
// shown by its offset. The last five keys are older ones that some systems
// still list.
constexpr WindowsZone kWindowsZones[] = {
    {"Afghanistan Standard Time", "", ""},
    {"Alaskan Standard Time", "AKST", "AKDT"},
    {"Aleutian Standard Time", "HST", "HDT"},
    {"Altai Standard Time", "", ""},
    {"Arab Standard Time", "", ""},
    {"Arabian Standard Time", "", ""},
    {"Arabic Standard Time", "", ""},
    {"Argentina Standard Time", "", ""},
    {"Astrakhan Standard Time", "", ""},
    {"Atlantic Standard Time", "AST", "ADT"},
    {"AUS Central Standard Time", "ACST", "ACDT"},
    {"Aus Central W. Standard Time", "", ""},
    {"AUS Eastern Standard Time", "AEST", "AEDT"},
    {"Azerbaijan Standard Time", "", ""},
    {"Azores Standard Time", "", ""},
    {"Bahia Standard Time", "", ""},
    {"Bangladesh Standard Time", "", ""},
    {"Belarus Standard Time", "", ""},
    {"Bougainville Standard Time", "", ""},
    {"Canada Central Standard Time", "CST", "CDT"},
    {"Cape Verde Standard Time", "", ""},
    {"Caucasus Standard Time", "", ""},
    {"Cen. Australia Standard Time", "ACST", "ACDT"},
    {"Central America Standard Time", "CST", "CDT"},
    {"Central Asia Standard Time", "", ""},
    {"Central Brazilian Standard Time", "", ""},
    {"Central Europe Standard Time", "CET", "CEST"},
    {"Central European Standard Time", "CET", "CEST"},
    {"Central Pacific Standard Time", "", ""},
    {"Central Standard Time", "CST", "CDT"},
    {"Central Standard Time (Mexico)", "CST", "CDT"},
    {"Chatham Islands Standard Time", "", ""},
    {"China Standard Time", "CST", "CDT"},
    {"Cuba Standard Time", "CST", "CDT"},
    {"Dateline Standard Time", "", ""},
    {"E. Africa Standard Time", "EAT", ""},
    {"E. Australia Standard Time", "AEST", "AEDT"},
    {"E. Europe Standard Time", "EET", "EEST"},
    {"E. South America Standard Time", "", ""},
    {"Easter Island Standard Time", "", ""},
    {"Eastern Standard Time", "EST", "EDT"},
    {"Eastern Standard Time (Mexico)", "EST", "EDT"},
    {"Egypt Standard Time", "EET", "EEST"},
    {"Ekaterinburg Standard Time", "", ""},
    {"Fiji Standard Time", "", ""},
    {"FLE Standard Time", "EET", "EEST"},
    {"Georgian Standard Time", "", ""},
    {"GMT Standard Time", "GMT", "BST"},
    {"Greenland Standard Time", "", ""},
    {"Greenwich Standard Time", "GMT", ""},
    {"GTB Standard Time", "EET", "EEST"},
    {"Haiti Standard Time", "EST", "EDT"},
    {"Hawaiian Standard Time", "HST", "HDT"},
    {"India Standard Time", "IST", ""},
    {"Iran Standard Time", "", ""},
    {"Israel Standard Time", "IST", "IDT"},
    {"Jordan Standard Time", "", ""},
    {"Kaliningrad Standard Time", "EET", "EEST"},
    {"Korea Standard Time", "KST", "KDT"},
    {"Libya Standard Time", "EET", "EEST"},
    {"Line Islands Standard Time", "", ""},
    {"Lord Howe Standard Time", "", ""},
    {"Magadan Standard Time", "", ""},
    {"Magallanes Standard Time", "", ""},
    {"Marquesas Standard Time", "", ""},
    {"Mauritius Standard Time", "", ""},
    {"Middle East Standard Time", "EET", "EEST"},
    {"Montevideo Standard Time", "", ""},
    {"Morocco Standard Time", "", ""},
    {"Mountain Standard Time", "MST", "MDT"},
    {"Mountain Standard Time (Mexico)", "MST", "MDT"},
    {"Myanmar Standard Time", "", ""},
    {"N. Central Asia Standard Time", "", ""},
    {"Namibia Standard Time", "CAT", ""},
    {"Nepal Standard Time", "", ""},
    {"New Zealand Standard Time", "NZST", "NZDT"},
    {"Newfoundland Standard Time", "NST", "NDT"},
    {"Norfolk Standard Time", "", ""},
    {"North Asia East Standard Time", "", ""},
    {"North Asia Standard Time", "", ""},
    {"North Korea Standard Time", "KST", ""},
    {"Omsk Standard Time", "", ""},
    {"Pacific SA Standard Time", "", ""},
    {"Pacific Standard Time", "PST", "PDT"},
    {"Pacific Standard Time (Mexico)", "PST", "PDT"},
    {"Pakistan Standard Time", "PKT", "PKST"},
    {"Paraguay Standard Time", "", ""},
    {"Qyzylorda Standard Time", "", ""},
    {"Romance Standard Time", "CET", "CEST"},
    {"Russia Time Zone 10", "", ""},
    {"Russia Time Zone 11", "", ""},
    {"Russia Time Zone 3", "", ""},
    {"Russian Standard Time", "MSK", "MSD"},
    {"SA Eastern Standard Time", "", ""},
    {"SA Pacific Standard Time", "", ""},
    {"SA Western Standard Time", "", ""},
    {"Saint Pierre Standard Time", "", ""},
    {"Sakhalin Standard Time", "", ""},
    {"Samoa Standard Time", "", ""},
    {"Sao Tome Standard Time", "GMT", ""},
    {"Saratov Standard Time", "", ""},
    {"SE Asia Standard Time", "", ""},
    {"Singapore Standard Time", "", ""},
    {"South Africa Standard Time", "SAST", ""},
    {"South Sudan Standard Time", "CAT", ""},
    {"Sri Lanka Standard Time", "", ""},
    {"Sudan Standard Time", "CAT", ""},
    {"Syria Standard Time", "", ""},
    {"Taipei Standard Time", "CST", "CDT"},
    {"Tasmania Standard Time", "AEST", "AEDT"},
    {"Tocantins Standard Time", "", ""},
    {"Tokyo Standard Time", "JST", "JDT"},
    {"Tomsk Standard Time", "", ""},
    {"Tonga Standard Time", "", ""},
    {"Transbaikal Standard Time", "", ""},
    {"Turkey Standard Time", "", ""},
    {"Turks And Caicos Standard Time", "EST", "EDT"},
    {"Ulaanbaatar Standard Time", "", ""},
    {"US Eastern Standard Time", "EST", "EDT"},
    {"US Mountain Standard Time", "MST", ""},
    {"UTC", "UTC", ""},
    {"UTC+12", "", ""},
    {"UTC+13", "", ""},
    {"UTC-02", "", ""},
    {"UTC-08", "", ""},
    {"UTC-09", "", ""},
    {"UTC-11", "", ""},
    {"Venezuela Standard Time", "", ""},
    {"Vladivostok Standard Time", "", ""},
    {"Volgograd Standard Time", "MSK", ""},
    {"W. Australia Standard Time", "AWST", "AWDT"},
    {"W. Central Africa Standard Time", "WAT", ""},
    {"W. Europe Standard Time", "CET", "CEST"},
    {"W. Mongolia Standard Time", "", ""},
    {"West Asia Standard Time", "", ""},
    {"West Bank Standard Time", "EET", "EEST"},
    {"West Pacific Standard Time", "", ""},
    {"Yakutsk Standard Time", "", ""},
    {"Yukon Standard Time", "MST", ""},
    // Older keys.
    {"Kamchatka Standard Time", "", ""},
    {"Mexico Standard Time", "CST", "CDT"},
    {"Mexico Standard Time 2", "MST", "MDT"},
    {"Mid-Atlantic Standard Time", "", ""},
    {"Armenian Standard Time", "", ""},
};

constexpr std::int64_t kMillisecondsPerMinute = 60'000;
// The years that SYSTEMTIME holds.
constexpr std::int64_t kFirstYear = 1601;
constexpr std::int64_t kLastYear = 30827;
// Every zone is less than a day from UTC; a bias beyond that is not a zone's.
constexpr std::int64_t kMaxBiasMinutes = 24 * 60 - 1;

// 0 for Sunday to 6 for Saturday; 1970-01-01 was a Thursday.
int weekday(std::int64_t days) { return static_cast<int>(((days + 4) % 7 + 7) % 7); }

bool isValid(const ZoneDate& date) {
  if (date.month < 1 || date.month > 12) return false;
  if (date.hour < 0 || date.hour > 23 || date.minute < 0 || date.minute > 59) return false;
  if (date.second < 0 || date.second > 59 || date.milliseconds < 0 || date.milliseconds > 999) return false;
  if (date.year == 0) return date.dayOfWeek >= 0 && date.dayOfWeek <= 6 && date.day >= 1 && date.day <= 5;
  return date.year >= kFirstYear && date.year <= kLastYear && date.day >= 1 &&
         date.day <= daysInMonth(date.year, date.month);
}

// The local time of a valid date in `year` (in its own year when it has
// one), in milliseconds since 1970 as if that time were UTC.
std::int64_t localMilliseconds(const ZoneDate& date, std::int64_t year) {
  int day = date.day;
  if (date.year != 0) {
    year = date.year;
  } else {
    const int first = weekday(daysFromCivil(year, date.month, 1));
    day = 1 + (date.dayOfWeek - first + 7) % 7 + 7 * (date.day - 1);
    // The fifth occurrence in a month that has four is the fourth.
    if (day > daysInMonth(year, date.month)) day -= 7;
  }
  const std::int64_t minutes = (daysFromCivil(year, date.month, day) * 24 + date.hour) * 60 + date.minute;
  return minutes * kMillisecondsPerMinute + date.second * 1000 + date.milliseconds;
}

// One change of a zone's time, as an instant in UTC.
struct ZoneChange {
  std::int64_t milliseconds;
  bool toDaylight;
};

// Whether daylight-saving time is in force at `instant`: the time that the
// last change at or before it began; before every change (dates that occur
// once), the time that the first change ends.
bool daylightInForce(std::span<const ZoneChange> changes, std::int64_t instant) {
  const ZoneChange* last = nullptr;
  const ZoneChange* first = nullptr;
  for (const ZoneChange& change : changes) {
    if (change.milliseconds <= instant && (last == nullptr || change.milliseconds >= last->milliseconds)) {
      last = &change;
    }
    if (first == nullptr || change.milliseconds < first->milliseconds) first = &change;
  }
  if (last != nullptr) return last->toDaylight;
  return first != nullptr && !first->toDaylight;
}

}  // namespace

LocalTime utcTime(std::int64_t unixSeconds) {
  std::int64_t days = unixSeconds / 86400;
  std::int64_t rest = unixSeconds % 86400;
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

std::string offsetText(long offsetSeconds) {
  const char sign = offsetSeconds < 0 ? '-' : '+';
  const long minutes = std::labs(offsetSeconds) / 60;
  const long hours = minutes / 60 % 100;
  std::string text(1, sign);
  text += static_cast<char>('0' + hours / 10);
  text += static_cast<char>('0' + hours % 10);
  text += static_cast<char>('0' + minutes % 60 / 10);
  text += static_cast<char>('0' + minutes % 60 % 10);
  return text;
}

std::span<const WindowsZone> windowsZones() { return kWindowsZones; }

const WindowsZone* findWindowsZone(std::string_view key) {
  const auto sameKey = [key](const WindowsZone& zone) { return ascii::equalFold(zone.key, key); };
  const auto found = std::ranges::find_if(kWindowsZones, sameKey);
  return found == std::ranges::end(kWindowsZones) ? nullptr : &*found;
}

std::string capitalLetters(std::string_view name) {
  std::string capitals;
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') capitals += c;
  }
  return capitals;
}

std::string windowsZoneAbbreviation(const WindowsZone* zone, std::string_view ownName, bool daylight,
                                    long offsetSeconds) {
  const std::string abbreviation =
      zone != nullptr ? std::string(daylight ? zone->daylight : zone->standard) : capitalLetters(ownName);
  return abbreviation.empty() ? offsetText(offsetSeconds) : abbreviation;
}

std::optional<ZoneRules> zoneRulesInForce(const ZoneRules& setting, bool dynamicDaylightTimeDisabled,
                                          const std::optional<ZoneRules>& yearRules) {
  // DYNAMIC_TIME_ZONE_INFORMATION: "Setting this member to TRUE disables
  // dynamic daylight saving time, causing the system to use a fixed set of
  // transition dates"; a zone without daylight-saving time has both dates
  // cleared.
  if (dynamicDaylightTimeDisabled) return setting;
  return yearRules;
}

std::optional<ZoneOffset> zoneOffsetAt(const ZoneRules& rules, std::int64_t unixSeconds) {
  const std::int64_t year = utcTime(unixSeconds).year;
  if (year < kFirstYear || year > kLastYear) return std::nullopt;
  const auto withinADay = [](std::int64_t minutes) { return std::abs(minutes) <= kMaxBiasMinutes; };
  const std::int64_t bias = rules.bias;
  if (!withinADay(bias)) return std::nullopt;
  const bool hasStandardDate = rules.standardDate.month != 0;
  const bool hasDaylightDate = rules.daylightDate.month != 0;
  // Without dates the biases of the two times are not used
  // (TIME_ZONE_INFORMATION); one date alone is not valid.
  if (!hasStandardDate && !hasDaylightDate) return ZoneOffset{.seconds = static_cast<long>(-bias * 60)};
  if (!isValid(rules.standardDate) || !isValid(rules.daylightDate)) return std::nullopt;
  const std::int64_t standardBias = bias + rules.standardBias;
  const std::int64_t daylightBias = bias + rules.daylightBias;
  if (!withinADay(standardBias) || !withinADay(daylightBias)) return std::nullopt;

  // The changes of the instant's year and of the years either side, since
  // the local year can differ from the UTC one. Each date is a local time of
  // the time in force before it: the change to daylight-saving time is at
  // standard time, the change back at daylight-saving time.
  std::array<ZoneChange, 6> changes;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t y = year - 1 + static_cast<std::int64_t>(i);
    changes[2 * i] = {localMilliseconds(rules.daylightDate, y) + standardBias * kMillisecondsPerMinute, true};
    changes[2 * i + 1] = {localMilliseconds(rules.standardDate, y) + daylightBias * kMillisecondsPerMinute, false};
  }
  const bool daylight = daylightInForce(changes, unixSeconds * 1000);
  const std::int64_t minutes = daylight ? daylightBias : standardBias;
  return ZoneOffset{.seconds = static_cast<long>(-minutes * 60), .daylight = daylight && daylightBias != standardBias};
}

}  // namespace quillfern
