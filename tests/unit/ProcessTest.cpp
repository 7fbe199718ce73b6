// How the process ends: the status, and output still held by stdio.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/Process.h"

namespace quillfern {
namespace {

TEST(ProcessDeathTest, TheStatusIsKeptAndBufferedOutputIsWritten) {
  EXPECT_EXIT(
      {
        static char buffer[256];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
        std::fputs("held by stdio", stderr);
        exitProcess(3);
      },
      ::testing::ExitedWithCode(3), "held by stdio");
}

}  // namespace
}  // namespace quillfern
