#pragma once
// What the shell does when a window's page ends on its own (its web process crashed, was killed
// or went over its memory limit): it loads the page again on the restart schedule. A window of the
// program's start is loaded again for as long as it keeps ending; a window built on request is
// closed after a run of quick ends.

#include <chrono>
#include <string>
#include <utility>

#include "hosta/restart_schedule.h"

namespace pellomar::hosta {

// Ends in a row, each soon after a load, at which a window built on request is closed: the
// waits before it add up to about three minutes.
inline constexpr int PAGE_ENDS_TO_CLOSE = 10;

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
  using Clock = RestartSchedule::Clock;

  // `built_at_start`: the window is one of the program's start, which it cannot do without.
  PageRestarts(std::string window, bool built_at_start) : window_(std::move(window)), built_at_start_(built_at_start) {}

  // The page was loaded at `now`.
  void loaded(Clock::time_point now) { schedule_.started(now); }
  // The page ended at `now`: a reload after a wait, or, for a window built on request that has
  // ended PAGE_ENDS_TO_CLOSE times in a row, the window closed. An end with no load before it
  // counts as a quick one.
  PageEnd ended(PageEndCause cause, Clock::time_point now);

 private:
  std::string window_;
  bool built_at_start_;
  RestartSchedule schedule_;
};

}  // namespace pellomar::hosta
