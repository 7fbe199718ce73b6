// How the process ends: output held by stdio is written, and in the sanitizer
// build the leak check that exit handlers would otherwise run still runs. And
// a standard error that is closed, or whose reader goes away, as the process
// meets it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/Process.h"

namespace quillfern {
namespace {

// Output still held by stdio is written: the POSIX end flushes the C streams
// (Windows uses none and does not, see Process_win.cpp).
TEST(ProcessDeathTest, BufferedOutputIsWritten) {
  EXPECT_EXIT(
      {
        static char buffer[256];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
        std::fputs("held by stdio", stderr);
        exitProcess(3);
      },
      ::testing::ExitedWithCode(3), "held by stdio");
}

// A reader that has gone: the write fails and the run goes on to its own
// status, where the signal's default would end it with SIGPIPE.
TEST(ProcessDeathTest, AStandardErrorWithoutReaderDoesNotEndTheRun) {
  EXPECT_EXIT(
      {
        std::signal(SIGPIPE, SIG_DFL);
        prepareProcess();
        int ends[2];
        if (::pipe(ends) != 0 || ::dup2(ends[1], STDERR_FILENO) != STDERR_FILENO) exitProcess(2);
        ::close(ends[0]);
        ::close(ends[1]);
        writeStandardError("a line nobody reads\n");
        exitProcess(7);
      },
      ::testing::ExitedWithCode(7), "");
}

bool isNullDevice(int fd) {
  struct stat opened {};
  struct stat null {};
  return ::fstat(fd, &opened) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(opened.st_mode) &&
         opened.st_rdev == null.st_rdev;
}

// Started with all three closed: they become /dev/null, so that a socket
// opened later cannot be descriptor 2 and receive console lines.
TEST(ProcessDeathTest, ClosedStandardStreamsAreTakenByTheNullDevice) {
  EXPECT_EXIT(
      {
        ::close(STDIN_FILENO);
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
        prepareProcess();
        const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        writeStandardError("into the null device\n");
        const bool filled = isNullDevice(STDIN_FILENO) && isNullDevice(STDOUT_FILENO) && isNullDevice(STDERR_FILENO);
        exitProcess(filled && socket > STDERR_FILENO ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_LEAK__)
// Blocks whose last pointer is overwritten at once; at most the last one can
// still be seen in a register or on the stack.
__attribute__((noinline)) void loseBlocks() {
  for (int i = 0; i < 100; ++i) {
    void* block = std::malloc(64);
    asm volatile("" : : "r"(block) : "memory");
  }
}

TEST(ProcessDeathTest, LeaksAreStillReportedWithoutExitHandlers) {
  EXPECT_EXIT(
      {
        loseBlocks();
        exitProcess(0);
      },
      // The sanitizer ends the process with its exit code, or aborts when
      // told to (abort_on_error).
      [](int status) { return WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0); },
      "LeakSanitizer: detected memory leaks");
}
#endif

}  // namespace
}  // namespace quillfern
