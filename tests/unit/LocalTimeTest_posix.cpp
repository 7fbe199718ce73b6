// The local time from TZ on POSIX systems: a TZ that names a zone file or a
// POSIX rule gives that zone's time and abbreviation; one that names neither
// gives UTC labelled "UTC", never UTC under the name that TZ holds.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "LocalTimeTestZone.h"
#include "platform/LocalTime.h"

namespace quillfern {
namespace {

constexpr std::int64_t kNovember = 1572970831;  // 2019-11-05 16:20:31 UTC
constexpr std::int64_t kJuly = 1562343631;      // 2019-07-05 16:20:31 UTC

std::string shown(std::int64_t unixSeconds) {
  const LocalTime t = toLocalTime(unixSeconds);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d %02d:%02d:%02d ", static_cast<long long>(t.year), t.month,
                t.day, t.hour, t.minute, t.second);
  return text + t.zone;
}

// TZDIR for one test (unset for null), restored after.
class ZoneDirectorySetting {
 public:
  explicit ZoneDirectorySetting(const char* directory) {
    if (const char* old = std::getenv("TZDIR")) previous_ = old;
    set(directory);
  }
  ~ZoneDirectorySetting() { set(previous_ ? previous_->c_str() : nullptr); }
  ZoneDirectorySetting(const ZoneDirectorySetting&) = delete;
  ZoneDirectorySetting& operator=(const ZoneDirectorySetting&) = delete;

 private:
  static void set(const char* directory) {
    if (directory != nullptr) {
      ::setenv("TZDIR", directory, 1);
    } else {
      ::unsetenv("TZDIR");
    }
  }
  std::optional<std::string> previous_;
};

// A directory of zone files: Berlin's rules under a name that the system's
// zone directory does not have, and a file that is no zone file.
class ZoneDirectory {
 public:
  ZoneDirectory() {
    char pattern[] = "/tmp/quillfern-zones-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    path_ = pattern;
    std::filesystem::create_directories(path_ / "Sample");
    std::error_code error;
    std::filesystem::copy_file("/usr/share/zoneinfo/Europe/Berlin", path_ / "Sample" / "Berlin", error);
    std::ofstream(path_ / "Sample" / "Text") << "CET-1CEST,M3.5.0,M10.5.0/3\n";
  }
  ~ZoneDirectory() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  ZoneDirectory(const ZoneDirectory&) = delete;
  ZoneDirectory& operator=(const ZoneDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(LocalTimePosix, ZoneFromTz) {
  ASSERT_TRUE(std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) << "tzdata is missing";
  const ZoneDirectory directory;
  ASSERT_FALSE(directory.path().empty());
  const ZoneDirectorySetting tzdir(directory.path().c_str());
  struct Case {
    std::string tz;
    const char* november;
    const char* july;
  };
  const std::string berlinFile = (directory.path() / "Sample" / "Berlin").string();
  const Case cases[] = {
      // Zone files: by name under TZDIR, by path, with or without ":".
      {"Sample/Berlin", "2019-11-05 17:20:31 CET", "2019-07-05 18:20:31 CEST"},
      {":Sample/Berlin", "2019-11-05 17:20:31 CET", "2019-07-05 18:20:31 CEST"},
      {berlinFile, "2019-11-05 17:20:31 CET", "2019-07-05 18:20:31 CEST"},
      {":" + berlinFile, "2019-11-05 17:20:31 CET", "2019-07-05 18:20:31 CEST"},
      // POSIX rules, which glibc reads without a file.
      {"CET-1CEST,M3.5.0,M10.5.0/3", "2019-11-05 17:20:31 CET", "2019-07-05 18:20:31 CEST"},
      {"<+03>-3", "2019-11-05 19:20:31 +03", "2019-07-05 19:20:31 +03"},
      {"XYZ-5:30", "2019-11-05 21:50:31 XYZ", "2019-07-05 21:50:31 XYZ"},
      {"EST+5", "2019-11-05 11:20:31 EST", "2019-07-05 11:20:31 EST"},
      {"UTC0", "2019-11-05 16:20:31 UTC", "2019-07-05 16:20:31 UTC"},
      // Names of nothing: UTC, labelled so. glibc would show "Foo", "Sample",
      // "Europe" or "EST" as if they were zones in force.
      {"Foo", "2019-11-05 16:20:31 UTC", "2019-07-05 16:20:31 UTC"},
      {":Foo", "2019-11-05 16:20:31 UTC", "2019-07-05 16:20:31 UTC"},
      {"Foo/Bar", "2019-11-05 16:20:31 UTC", "2019-07-05 16:20:31 UTC"},
      {"Sample", "2019-11-05 16:20:31 UTC", "2019-07-05 16:20:31 UTC"},        // a directory
      {"Sample/Text", "2019-11-05 16:20:31 UTC", "2019-07-05 16:20:31 UTC"},   // a rule in a file is no zone file
      {"Europe/Berlin", "2019-11-05 16:20:31 UTC", "2019-07-05 16:20:31 UTC"}, // not under this TZDIR
      {"EST", "2019-11-05 16:20:31 UTC", "2019-07-05 16:20:31 UTC"},           // a rule without its offset
      {"EST+", "2019-11-05 16:20:31 UTC", "2019-07-05 16:20:31 UTC"},
      {"AB1", "2019-11-05 16:20:31 UTC", "2019-07-05 16:20:31 UTC"},           // a name too short
      {"<+03-3", "2019-11-05 16:20:31 UTC", "2019-07-05 16:20:31 UTC"},
      {"<+3>-3", "2019-11-05 16:20:31 UTC", "2019-07-05 16:20:31 UTC"},
      {directory.path().string() + "/missing", "2019-11-05 16:20:31 UTC", "2019-07-05 16:20:31 UTC"},
      // Empty means UTC to glibc.
      {"", "2019-11-05 16:20:31 UTC", "2019-07-05 16:20:31 UTC"},
      {":", "2019-11-05 16:20:31 UTC", "2019-07-05 16:20:31 UTC"},
  };
  for (const Case& c : cases) {
    const TestZone zone(c.tz.c_str());
    EXPECT_EQ(shown(kNovember), c.november) << "TZ=" << c.tz;
    EXPECT_EQ(shown(kJuly), c.july) << "TZ=" << c.tz;
  }
}

// Without TZDIR the names are those of the system's zone directory.
TEST(LocalTimePosix, ZoneFromTheSystemDirectory) {
  ASSERT_TRUE(std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")) << "tzdata is missing";
  const std::pair<const char*, const char*> cases[] = {
      {"Europe/Berlin", "2019-11-05 17:20:31 CET"},
      {":Europe/Berlin", "2019-11-05 17:20:31 CET"},
      {"UTC", "2019-11-05 16:20:31 UTC"},
      {"America/New_York", "2019-11-05 11:20:31 EST"},
      {"Europe/Nowhere", "2019-11-05 16:20:31 UTC"},
  };
  const ZoneDirectorySetting tzdir(nullptr);
  for (const auto& [tz, expected] : cases) {
    const TestZone zone(tz);
    EXPECT_EQ(shown(kNovember), expected) << "TZ=" << tz;
  }
}

}  // namespace
}  // namespace quillfern
