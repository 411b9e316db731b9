#include "hosta/fatal.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace pellomar::hosta {

TEST(fatal, ends_the_process_with_101_and_its_line_and_runs_no_clean_up) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("clean-up ran\n", stderr); });
        fatal("error while running Quillmere Pellomar: hosta could not open the display");
      },
      testing::ExitedWithCode(101), "^error while running Quillmere Pellomar: hosta could not open the display\n$");
}

// The abort is wanted in the test below; its core dump is not.
static void no_core_dump() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

TEST(invariant_broken, aborts_after_its_line) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        no_core_dump();
        invariant_broken("TRAY_ICON_BYTES is a fixed, already-valid embedded PNG");
      },
      testing::KilledBySignal(SIGABRT), "^TRAY_ICON_BYTES is a fixed, already-valid embedded PNG\n$");
}

}  // namespace pellomar::hosta
