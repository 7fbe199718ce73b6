#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <string_view>
#include <utility>

#include "LocalTimeTestZone.h"

namespace quillfern {
namespace {

// The Windows zones that keep the same time, under the same abbreviations, as
// the tz database's zones that the tests use. Wine chooses one of them from
// the TZ it starts with, not always the one that Windows would choose
// (Europe/Berlin gives Central Europe Standard Time); Wine has no process zone
// that is Windows' "UTC": every zone at UTC without daylight-saving time
// becomes Greenwich Standard Time, which is GMT.
const std::pair<std::string_view, std::wstring_view> kZoneKeys[] = {
    {"UTC", L"UTC"},
    {"Europe/Berlin", L"W. Europe Standard Time"},
    {"Europe/Berlin", L"Central Europe Standard Time"},
    {"Europe/Berlin", L"Central European Standard Time"},
    {"Europe/Berlin", L"Romance Standard Time"},
    {"America/New_York", L"Eastern Standard Time"},
    {"America/New_York", L"US Eastern Standard Time"},
};

std::wstring_view currentKey(const DYNAMIC_TIME_ZONE_INFORMATION& zone) {
  return std::wstring_view(zone.TimeZoneKeyName, ::wcsnlen(zone.TimeZoneKeyName, std::size(zone.TimeZoneKeyName)));
}

}  // namespace

TestZone::TestZone(const char* name) {
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (::GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return;
  const std::wstring_view key = currentKey(zone);
  const auto sameZone = [&](const auto& zoneKey) { return zoneKey.first == name && zoneKey.second == key; };
  inForce_ = std::ranges::any_of(kZoneKeys, sameZone);
}

TestZone::~TestZone() = default;

}  // namespace quillfern
