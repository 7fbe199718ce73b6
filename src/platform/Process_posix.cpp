#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Process.h"

namespace quillfern {

void writeStandardError(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void exitProcess(int status) { std::exit(status); }

bool localTime(std::time_t instant, std::tm& out) { return ::localtime_r(&instant, &out) != nullptr; }

}  // namespace quillfern
