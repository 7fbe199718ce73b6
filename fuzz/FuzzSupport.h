// Helpers shared by the fuzz targets.
#pragma once

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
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

// Standard error as it was at start, for AddressSanitizer's reports (set the
// first time) and to be put back when a redirection ends; -1 when it could
// not be kept.
inline int originalStderr() {
  static const int original = [] {
    const int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd >= 0) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    return fd;
  }();
  return original;
}

// Sends standard error (the program's console) to /dev/null while it lives.
// AddressSanitizer keeps reporting to the original stream, which libFuzzer
// also writes to once the object is gone.
class QuietStderr {
 public:
  QuietStderr() {
    static const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    original_ = originalStderr();
    if (devNull >= 0) ::dup2(devNull, STDERR_FILENO);
  }
  ~QuietStderr() {
    if (original_ >= 0) ::dup2(original_, STDERR_FILENO);
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int original_ = -1;
};

// Keeps what is written to standard error while it lives, in a file in
// memory, in place of showing it; text() gives what was written so far.
class CapturedStderr {
 public:
  CapturedStderr() : original_(originalStderr()), file_(::memfd_create("captured-stderr", MFD_CLOEXEC)) {
    if (original_ < 0 || file_ < 0) broken("standard error cannot be captured");
    ::dup2(file_, STDERR_FILENO);
  }
  ~CapturedStderr() {
    ::dup2(original_, STDERR_FILENO);
    ::close(file_);
  }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  std::string text() const {
    const off_t size = ::lseek(file_, 0, SEEK_END);
    if (size < 0) broken("the captured standard error cannot be read");
    std::string out(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::pread(file_, out.data() + done, out.size() - done, static_cast<off_t>(done));
      if (n <= 0) broken("the captured standard error cannot be read");
      done += static_cast<std::size_t>(n);
    }
    return out;
  }

 private:
  int original_;
  int file_;
};

}  // namespace quillfern::fuzz
