// The local time from TZ, read the way glibc reads it (tzset(3)).
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <string_view>

#include "base/Ascii.h"
#include "platform/LocalTime.h"
#include "platform/LocalTimeShared.h"

namespace quillfern {
namespace {

constexpr const char* kDefaultZoneFile = "/etc/localtime";
constexpr const char* kDefaultZoneDirectory = "/usr/share/zoneinfo";

// A zone file (TZif, RFC 8536 section 3.1) starts with these four octets.
constexpr std::string_view kZoneFileMagic = "TZif";

bool isZoneFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char magic[kZoneFileMagic.size()] = {};
  return file.read(magic, sizeof magic) && std::string_view(magic, sizeof magic) == kZoneFileMagic;
}

// Where glibc looks for the file that TZ names: the path itself when it is
// absolute, else the name under $TZDIR or the system's zone directory.
std::string zoneFilePath(std::string_view name) {
  if (name.starts_with('/')) return std::string(name);
  const char* directory = std::getenv("TZDIR");
  if (directory == nullptr || *directory == '\0') directory = kDefaultZoneDirectory;
  return std::string(directory) + "/" + std::string(name);
}

bool isQuotedNameChar(char c) { return ascii::isLetter(c) || ascii::isDigit(c) || c == '+' || c == '-'; }

// The start of a POSIX TZ rule (POSIX.1-2017 section 8.3) that glibc takes:
// a zone name of three or more letters, or of three or more letters, digits,
// "+" and "-" between "<" and ">", then an offset with at least one digit.
// glibc reads the rest (daylight-saving name, offset and rules) itself.
bool startsPosixRule(std::string_view rule) {
  std::size_t nameLength = 0;
  while (nameLength < rule.size() && ascii::isLetter(rule[nameLength])) ++nameLength;
  if (nameLength < 3) {
    if (!rule.starts_with('<')) return false;
    const std::size_t close = rule.find('>');
    if (close == std::string_view::npos) return false;
    const std::string_view quoted = rule.substr(1, close - 1);
    if (quoted.size() < 3 || !std::ranges::all_of(quoted, isQuotedNameChar)) return false;
    nameLength = close + 1;
  }
  rule.remove_prefix(nameLength);
  if (rule.starts_with('+') || rule.starts_with('-')) rule.remove_prefix(1);
  return !rule.empty() && ascii::isDigit(rule.front());
}

// True when TZ names a zone that glibc can read: unset, the zone file
// /etc/localtime; set, after one optional ":", a zone file by path or name,
// failing that a POSIX rule. Where glibc can read none, it keeps UTC but
// labels it with the leading letters of TZ ("Foo" for TZ=Foo), the name of
// a zone that is not in force; and an empty TZ means UTC to glibc.
bool canReadZone() {
  const char* tz = std::getenv("TZ");
  if (tz == nullptr) return isZoneFile(kDefaultZoneFile);
  std::string_view setting(tz);
  if (setting.starts_with(':')) setting.remove_prefix(1);
  if (setting.empty()) return false;
  return isZoneFile(zoneFilePath(setting)) || startsPosixRule(setting);
}

}  // namespace

LocalTime toLocalTime(std::int64_t unixSeconds) {
  if (unixSeconds < std::numeric_limits<time_t>::min() || unixSeconds > std::numeric_limits<time_t>::max()) {
    return utcTime(unixSeconds);
  }
  if (!canReadZone()) return utcTime(unixSeconds);
  ::tzset();
  const time_t instant = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (::localtime_r(&instant, &local) == nullptr) return utcTime(unixSeconds);
  LocalTime t;
  t.year = static_cast<std::int64_t>(local.tm_year) + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  const bool named = local.tm_zone != nullptr && local.tm_zone[0] != '\0';
  t.zone = named ? std::string(local.tm_zone) : offsetText(local.tm_gmtoff);
  return t;
}

}  // namespace quillfern
