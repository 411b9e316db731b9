#pragma once
// What the shell does when a window's page ends on its own (its web process crashed, was killed
// or went over its memory limit): it loads the page again, at once the first time, then after a
// wait that doubles while the page keeps ending soon after each load. The cause may pass (memory
// pressure, an answer that no longer comes), so a window of the program's start is loaded again
// for as long as it keeps ending, at the longest wait; a window built on request is closed.

#include <chrono>
#include <optional>
#include <string>

namespace pellomar::hosta {

// A page that lived this long before it ended had settled: its next end is counted afresh.
inline constexpr std::chrono::seconds PAGE_SETTLED_AFTER{60};
// The longest wait before a page is loaded again.
inline constexpr std::chrono::seconds PAGE_RELOAD_WAIT_CAP{60};
// Ends in a row, each soon after a load, at which a window built on request is closed: the
// waits before it add up to about three minutes.
inline constexpr int PAGE_ENDS_TO_CLOSE = 10;
// Ends in a row that are each told in a line of their own; after them one line per period
// tells how many more there were, so a page that keeps ending does not fill the log.
inline constexpr int PAGE_ENDS_TOLD_ONE_BY_ONE = 10;
inline constexpr std::chrono::hours PAGE_END_LINE_PERIOD{1};

// Why a page ended.
enum class PageEndCause { Crashed, MemoryLimit, Ended };

// A window's page that ended on its own, and what the shell does about it.
struct PageEnd {
  enum class Next {
    Reload,       // after `wait`
    CloseWindow,  // a window built on request: the next request builds it anew
  };
  std::string window;  // its label
  PageEndCause cause;
  int in_a_row;  // ends in a row, each soon after a load, this one included
  Next next;
  std::chrono::milliseconds wait{0};
  // Whether this end is worth a line of the log; when it is, `untold` counts the ends since the
  // last such line that had none.
  bool told = true;
  int untold = 0;
};

// The reload schedule of one window's page. Time points come from the caller.
class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;

  // `built_at_start`: the window is one of the program's start, which it cannot do without.
  PageRestarts(std::string window, bool built_at_start) : window_(std::move(window)), built_at_start_(built_at_start) {}

  // The page was loaded at `now`.
  void loaded(Clock::time_point now) { loaded_at_ = now; }
  // The page ended at `now`: a reload after a wait, or, for a window built on request that has
  // ended PAGE_ENDS_TO_CLOSE times in a row, the window closed. An end with no load before it
  // counts as a quick one.
  PageEnd ended(PageEndCause cause, Clock::time_point now);

 private:
  std::string window_;
  bool built_at_start_;
  std::optional<Clock::time_point> loaded_at_;
  int in_a_row_ = 0;
  std::optional<Clock::time_point> told_at_;  // the last end worth a line
  int untold_ = 0;
};

}  // namespace pellomar::hosta
