#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_LEAK__)
#include <sanitizer/lsan_interface.h>
#define QUILLFERN_LEAK_CHECK 1
#endif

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

// The process ends without running exit handlers and destructors: what they
// would release (the TLS library's tables, connections, caches) goes with the
// process anyway. Standard error is written unbuffered; stdio is flushed in
// case anything used it.
void exitProcess(int status) {
  static_cast<void>(std::fflush(nullptr));
#ifdef QUILLFERN_LEAK_CHECK
  // The leak check would run from an exit handler.
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}

std::vector<std::string> startArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool localTime(std::time_t instant, std::tm& out) { return ::localtime_r(&instant, &out) != nullptr; }

}  // namespace quillfern
