#include "src/data_folder.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace pellomar {

TEST(ensure_parent_folder, creates_missing_folders_and_accepts_existing_ones) {
  test_support::TempDir dir;
  const auto file = dir.path() / "a" / "b" / "c.txt";
  ASSERT_TRUE(ensure_parent_folder(file).ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b"));
  EXPECT_TRUE(ensure_parent_folder(file).ok());
  EXPECT_TRUE(ensure_parent_folder("no-parent.txt").ok());
}

}  // namespace pellomar
