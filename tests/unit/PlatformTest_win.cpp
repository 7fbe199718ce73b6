// The Windows forms of the small platform pieces: random octets, standard
// error, and the text helpers they share.
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Text.h"
#include "platform/Process.h"
#include "platform/Random.h"
#include "platform/WinApi.h"

namespace quillfern {
namespace {

TEST(WindowsRandom, FillsEveryOctet) {
  std::array<std::uint8_t, 64> first{}, second{};
  ASSERT_TRUE(fillRandom(first));
  ASSERT_TRUE(fillRandom(second));
  EXPECT_NE(first, second);
  EXPECT_TRUE(fillRandom(std::span<std::uint8_t>()));
}

TEST(WindowsText, Utf8AndUtf16) {
  std::wstring wide;
  ASSERT_TRUE(win::widen("b\xC3\xBC" "cher \xF0\x9F\x98\x80", wide));
  EXPECT_EQ(wide, L"b\u00FCcher \U0001F600");
  EXPECT_EQ(win::narrow(wide), "b\xC3\xBC" "cher \xF0\x9F\x98\x80");
  EXPECT_FALSE(win::widen("\xC3", wide));
  EXPECT_FALSE(win::widen("\xED\xA0\x80", wide));  // an encoded surrogate
  EXPECT_TRUE(win::widen("", wide));
  EXPECT_TRUE(wide.empty());
}

TEST(WindowsText, CommandLinesSplitByTheSystemsRules) {
  const std::vector<std::string> expected = {"C:\\Program Files\\quillfern.exe", "+1.1.1.1:53",
                                             "b\xC3\xBC" "cher.example", "two words", "quote\"d", ""};
  EXPECT_EQ(win::splitCommandLine(L"\"C:\\Program Files\\quillfern.exe\" +1.1.1.1:53 b\u00FCcher.example "
                                  L"\"two words\" quote\\\"d \"\""),
            expected);
}

TEST(WindowsText, SystemErrorTexts) {
  const std::string text = win::errorText(ERROR_FILE_NOT_FOUND);
  // "The system cannot find the file specified" on Windows, "File not found" under Wine.
  EXPECT_NE(toLower(text).find("file"), std::string::npos) << text;
  EXPECT_NE(text.back(), '.');
  EXPECT_NE(text.back(), '\n');
}

TEST(WindowsStandardError, BytesArriveUnchanged) {
  testing::internal::CaptureStderr();
  writeStandardError("line one\n");
  writeStandardError("b\xC3\xBC" "cher\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "line one\nb\xC3\xBC" "cher\n");
}

}  // namespace
}  // namespace quillfern
