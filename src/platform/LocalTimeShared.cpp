#include "platform/LocalTimeShared.h"

#include <algorithm>
#include <cstdlib>

#include "base/Ascii.h"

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

}  // namespace quillfern
