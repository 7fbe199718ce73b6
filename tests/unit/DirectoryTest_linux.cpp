// Finding one name among a directory's entries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/Directory.h"

namespace quillfern {
namespace {

class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillfern-dir-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void touch(const std::string& name) { std::ofstream(root_ / name).put('x'); }
  const char* path() const { return root_.c_str(); }

  std::filesystem::path root_;
};

TEST_F(DirectoryTest, FindsOneMatchAmongManyEntriesWhereverItLies) {
  // Long names, so that the entries fill many reads of the directory.
  const std::string filler(120, 'f');
  for (int i = 0; i < 600; ++i) touch(filler + std::to_string(i));
  touch("needle");
  EXPECT_TRUE(anyEntryNamed(path(), [](std::string_view name) { return name == "needle"; }));
  EXPECT_FALSE(anyEntryNamed(path(), [](std::string_view name) { return name == "needle2"; }));
}

TEST_F(DirectoryTest, StopsAtTheFirstMatch) {
  for (int i = 0; i < 50; ++i) touch("entry" + std::to_string(i));
  int asked = 0;
  EXPECT_TRUE(anyEntryNamed(path(), [&](std::string_view name) {
    ++asked;
    return name.starts_with("entry");
  }));
  // "." and ".." may come before the first file.
  EXPECT_LE(asked, 3);
}

TEST_F(DirectoryTest, AnEmptyMissingOrNonDirectoryPathHoldsNothing) {
  const auto anything = [](std::string_view name) { return name != "." && name != ".."; };
  EXPECT_FALSE(anyEntryNamed(path(), anything));
  EXPECT_FALSE(anyEntryNamed((root_ / "missing").c_str(), anything));
  touch("file");
  EXPECT_FALSE(anyEntryNamed((root_ / "file").c_str(), anything));
  EXPECT_TRUE(anyEntryNamed(path(), anything));
}

}  // namespace
}  // namespace quillfern
