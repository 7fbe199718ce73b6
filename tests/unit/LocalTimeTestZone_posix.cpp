/*
 * Swaps the process-wide TZ, calling tzset after each change so the C library rereads it; a TZ
 * that was unset becomes unset again.
 */
#include <time.h>

#include <cstdlib>

#include "LocalTimeTestZone.h"

namespace quillfern {
namespace {

void setZone(const char* zone) {
  if (zone != nullptr) {
    ::setenv("TZ", zone, 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace

TestZone::TestZone(const char* name) {
  // Copied before setZone runs, as setenv may invalidate the pointer from getenv.
  if (const char* old = std::getenv("TZ")) previous_ = old;
  setZone(name);
  inForce_ = true;
}

TestZone::~TestZone() { setZone(previous_ ? previous_->c_str() : nullptr); }

}  // namespace quillfern
