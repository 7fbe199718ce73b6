#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_LEAK__)
#include <sanitizer/lsan_interface.h>
#define QUILLFERN_LEAK_CHECK 1
#endif

#include "platform/Process.h"

namespace quillfern {
namespace {

// False when standard error was closed at start and /dev/null could not take
// its place: descriptor 2 may then be any file or socket of the program.
bool standardErrorIsOurs = true;
// The same for standard output and descriptor 1.
bool standardOutputIsOurs = true;

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Opens /dev/null on a closed standard descriptor (the usual practice for a
// program that may be started with one closed); false when that fails. open()
// takes the lowest free descriptor, which is `fd` once those below it are open.
bool fillWithNull(int fd) {
  int opened = -1;
  do {
    opened = ::open("/dev/null", O_RDWR);
  } while (opened < 0 && errno == EINTR);
  if (opened == fd) return true;
  if (opened >= 0) ::close(opened);
  return false;
}

}  // namespace

void prepareProcess() {
  // A reader that goes away makes write() fail with EPIPE, which the console
  // ignores; the signal's default would end the run before its report. This
  // covers the HTTP library's sockets too.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);

  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (isOpen(fd) || fillWithNull(fd)) continue;
    if (fd == STDERR_FILENO) standardErrorIsOurs = false;
    if (fd == STDOUT_FILENO) standardOutputIsOurs = false;
  }
}

static void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void writeStandardError(std::string_view bytes) {
  if (standardErrorIsOurs) writeAll(STDERR_FILENO, bytes);
}

void writeStandardOutput(std::string_view bytes) {
  if (standardOutputIsOurs) writeAll(STDOUT_FILENO, bytes);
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
