/*
 * Death tests for the ways the shell ends itself: fatal() must print its line to stderr and exit
 * with code 101, invariant_broken() must print its line and die by SIGABRT, and a shell thread
 * that cannot be spawned must also end the process with 101.
 */
#include "hosta/fatal.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "hosta/net_io.h"
#include "hosta/runtime.h"
#include "tests/test_support.h"

namespace pellomar::hosta {

TEST(fatal, ends_the_process_with_101_and_its_line_and_runs_no_clean_up) {
  // The threadsafe style runs the death statement in a freshly started copy of the test binary, so
  // limits and handlers set there stay in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The anchored pattern fails if the atexit handler's line also reaches stderr, so a clean-up
  // that ran would show.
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

TEST(fatal, a_thread_of_the_shell_that_cannot_start_ends_the_process_with_101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string name;
    std::function<void()> start;
  };
  const std::vector<Case> cases = {
      {"the runtime's pools", [] { Runtime runtime(4, 4); }},
      {"a network client's I/O thread", [] { NetIo io; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // test_support::no_more_threads runs before start so that spawning fails; the test expects the
    // system's EAGAIN message.
    EXPECT_EXIT(
        {
          test_support::no_more_threads();
          c.start();
        },
        testing::ExitedWithCode(101), "^failed to spawn thread: Resource temporarily unavailable\n$");
  }
}

}  // namespace pellomar::hosta
