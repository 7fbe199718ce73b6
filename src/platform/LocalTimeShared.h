// The parts of the local-time conversion that need no operating system: the
// calendar in UTC, the offset text, and the abbreviations of Windows time
// zones. Pure functions, so that both builds test them.
#pragma once

#include <cstdint>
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

}  // namespace quillfern
