#pragma once
// What the shell does when a window's page ends on its own (its web process crashed, was killed
// or went over its memory limit): it loads the page again, at once the first time, then after a
// wait that doubles while the page keeps ending soon after each load. A page that keeps ending is
// given up, so nothing looks alive that cannot work.

#include <chrono>
#include <optional>
#include <string>

namespace pellomar::hosta {

// A page that lived this long before it ended had settled: its next end is counted afresh.
inline constexpr std::chrono::seconds PAGE_SETTLED_AFTER{60};
// The longest wait before a page is loaded again.
inline constexpr std::chrono::seconds PAGE_RELOAD_WAIT_CAP{60};
// Ends in a row, each soon after a load, at which the page is given up: the waits before it add
// up to about three minutes.
inline constexpr int PAGE_ENDS_TO_GIVE_UP = 10;

// Why a page ended.
enum class PageEndCause { Crashed, MemoryLimit, Ended };

// A window's page that ended on its own, and what the shell does about it.
struct PageEnd {
  enum class Next {
    Reload,       // after `wait`
    CloseWindow,  // a window built on request: the next request builds it anew
    EndProgram,   // a window of the program's start: the program ends with a failure code
  };
  std::string window;  // its label
  PageEndCause cause;
  int in_a_row;  // ends in a row, each soon after a load, this one included
  Next next;
  std::chrono::milliseconds wait{0};
};

// The reload schedule of one window's page. Time points come from the caller.
class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;

  // `built_at_start`: the window is one of the program's start, which it cannot do without.
  PageRestarts(std::string window, bool built_at_start) : window_(std::move(window)), built_at_start_(built_at_start) {}

  // The page was loaded at `now`.
  void loaded(Clock::time_point now) { loaded_at_ = now; }
  // The page ended at `now`: a reload after a wait, or once it has ended PAGE_ENDS_TO_GIVE_UP
  // times in a row, the window closed or the program ended. An end with no load before it
  // counts as a quick one.
  PageEnd ended(PageEndCause cause, Clock::time_point now);

 private:
  std::string window_;
  bool built_at_start_;
  std::optional<Clock::time_point> loaded_at_;
  int in_a_row_ = 0;
};

}  // namespace pellomar::hosta
