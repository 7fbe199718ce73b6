// Helpers shared by the fuzz targets.
#pragma once

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quillfern::fuzz {

inline std::string_view textOf(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A broken promise of the code under test: reported, then a crash that
// libFuzzer records with its input.
[[noreturn]] inline void broken(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %.*s %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Sends standard error (the program's console) to /dev/null while it lives.
// AddressSanitizer keeps reporting to the original stream, which libFuzzer
// also writes to once the object is gone.
class QuietStderr {
 public:
  QuietStderr() {
    static const int original = keepOriginal();
    static const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    original_ = original;
    if (devNull >= 0) ::dup2(devNull, STDERR_FILENO);
  }
  ~QuietStderr() {
    if (original_ >= 0) ::dup2(original_, STDERR_FILENO);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  static int keepOriginal() {
    const int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd >= 0) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    return fd;
  }

  int original_ = -1;
};

}  // namespace quillfern::fuzz
