/*
 * Tests ensure_parent_folder and make_data_folder_private against real folders in temporary
 * directories. make_data_folder_private answers nullopt when the user's own folder is, or has been
 * made, private with mode 0700. For anything else it answers a sentence that names the path and
 * the reason, and leaves what it found unchanged. The cases set exact modes with chmod so the
 * results do not depend on the umask. A missing folder is created along with its parents.
 */
#include "src/data_folder.h"

#include <functional>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/file_fixtures.h"
#include "tests/test_support.h"

namespace pellomar {

TEST(ensure_parent_folder, creates_missing_folders_and_accepts_existing_ones) {
  test_support::TempDir dir;
  const auto file = dir.path() / "a" / "b" / "c.txt";
  // Creates every missing folder above the file but not the file itself.
  ASSERT_TRUE(ensure_parent_folder(file).ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b"));
  EXPECT_TRUE(ensure_parent_folder(file).ok());
  // A bare file name has no parent folder, and that counts as success.
  EXPECT_TRUE(ensure_parent_folder("no-parent.txt").ok());
}

// A folder with exactly `mode`, whatever the process's umask.
static void make_folder(const std::filesystem::path& folder, mode_t mode) {
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), mode);
}

TEST(make_data_folder_private, closes_the_users_own_folder_and_leaves_any_other_as_it_is) {
  namespace fs = std::filesystem;
  using file_fixtures::mode_of;
  static constexpr uid_t OTHER_USER = 65534;  // nobody
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder, const fs::path& elsewhere)> make;
    mode_t mode;       // of what lies at the folder's name, or where its link leads, afterwards
    const char* said;  // after the folder's path; nullptr when nothing is said
  };
  const Case cases[] = {
      {"the user's own, open to others", [](const fs::path& f, const fs::path&) { make_folder(f, 0755); }, 0700,
       nullptr},
      {"the user's own, readable by the group", [](const fs::path& f, const fs::path&) { make_folder(f, 0750); }, 0700,
       nullptr},
      {"already private", [](const fs::path& f, const fs::path&) { make_folder(f, 0700); }, 0700, nullptr},
      {"a link to an open folder", [](const fs::path& f, const fs::path& e) { fs::create_directory_symlink(e, f); },
       0755, " is not a folder"},
      {"a file",
       [](const fs::path& f, const fs::path&) {
         test_support::write_file(f, "");
         ::chmod(f.c_str(), 0644);
       },
       0644, " is not a folder"},
      {"another user's",
       [](const fs::path& f, const fs::path&) {
         make_folder(f, 0755);
         (void)::chown(f.c_str(), OTHER_USER, OTHER_USER);
       },
       0755, " belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Changing the owner needs root, so the other-user case is skipped for other users.
    if (std::string_view(c.what) == "another user's" && ::geteuid() != 0) continue;
    test_support::TempDir dir;
    const fs::path folder = dir.path() / "com.quillmere.pellomar";
    const fs::path elsewhere = dir.path() / "elsewhere";
    make_folder(elsewhere, 0755);
    c.make(folder, elsewhere);
    const auto said = make_data_folder_private(folder);
    EXPECT_EQ(mode_of(folder), c.mode);
    // The link case shows the function never changes modes through a symlink.
    EXPECT_EQ(mode_of(elsewhere), 0755u) << "nothing beyond a link is changed";
    if (c.said) {
      // Each refusal is one sentence: a fixed prefix, the folder's path, then the reason from the
      // case.
      EXPECT_EQ(said, "Pellomar leaves its data folder as it is: " + folder.string() + c.said + ".");
    } else {
      EXPECT_EQ(said, std::nullopt);
    }
  }
}

// Made private from the start, whatever the umask: the web engine would make it open to others.
TEST(make_data_folder_private, makes_a_missing_folder_private_with_the_folders_above_it) {
  namespace fs = std::filesystem;
  test_support::TempDir dir;
  // With umask 022 a plain mkdir would give 0755, so getting 0700 shows the mode is set
  // explicitly.
  const mode_t umask_before = ::umask(022);
  const fs::path folder = dir.path() / "share" / "com.quillmere.pellomar";
  // The parent folder "share" is missing too and is created along the way.
  EXPECT_EQ(make_data_folder_private(folder), std::nullopt);
  EXPECT_EQ(file_fixtures::mode_of(folder), 0700u);

  ::umask(umask_before);

  // Where the system makes no folder, even for root, the sentence says why.
  const fs::path refused = "/proc/self/missing/com.quillmere.pellomar";
  const auto said = make_data_folder_private(refused);
  ASSERT_TRUE(said.has_value());
  // The failure sentence is the prefix, the path, ": ", then a system reason that varies and so is
  // not compared.
  EXPECT_TRUE(said->starts_with("Pellomar could not make its data folder: " + refused.string() + ": ")) << *said;
}

}  // namespace pellomar
