// The local time zone for one test, by its name in the tz database
// ("Europe/Berlin").
#pragma once

#include <optional>
#include <string>

namespace quillfern {

// On POSIX systems the holder sets TZ for its lifetime and restores it after.
// Windows takes the zone from the system setting, which a running program
// cannot change for itself alone: there the holder only tells whether the
// program runs in that zone, and a test for another zone is skipped. The
// Windows test entries start the program under Wine once for each zone that
// the tests use (tests/CMakeLists.txt).
class TestZone {
 public:
  explicit TestZone(const char* name);
  ~TestZone();
  TestZone(const TestZone&) = delete;
  TestZone& operator=(const TestZone&) = delete;

  bool inForce() const { return inForce_; }

 private:
  std::optional<std::string> previous_;
  bool inForce_ = false;
};

}  // namespace quillfern
