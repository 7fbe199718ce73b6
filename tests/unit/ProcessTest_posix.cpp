// How the process ends, in the sanitizer build: the leak check that exit
// handlers would otherwise run still runs.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "platform/Process.h"

namespace quillfern {
namespace {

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
