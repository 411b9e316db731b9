#pragma once
// When something of the program that ended on its own (a window's page, the program's own process)
// is started again: at once the first time, then after a wait that doubles while it keeps ending
// soon after each start. The cause may pass (memory pressure, an answer that no longer comes), so
// the waits stop growing at a minute. The ends are told one by one at first, then, while it keeps
// ending, in one line an hour that counts the ones in between.

#include <chrono>
#include <optional>

namespace pellomar::hosta {

// A thing that lived this long before it ended had settled: its next end is counted afresh.
inline constexpr std::chrono::seconds RESTART_SETTLED_AFTER{60};
// The longest wait before it is started again.
inline constexpr std::chrono::seconds RESTART_WAIT_CAP{60};
// Ends in a row that are each told in a line of their own; after them one line per period tells
// how many more there were, so a thing that keeps ending does not fill the log.
inline constexpr int ENDS_TOLD_ONE_BY_ONE = 10;
inline constexpr std::chrono::hours END_LINE_PERIOD{1};

// The restarts of one thing. Time points come from the caller.
class RestartSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  // An end, and when the thing is started again.
  struct Restart {
    int in_a_row = 1;  // ends in a row, each soon after a start, this one included
    std::chrono::milliseconds wait{0};
    // Whether this end is worth a line of the log; when it is, `untold` counts the ends since the
    // last such line that had none.
    bool told = true;
    int untold = 0;
  };

  // It was started at `now`.
  void started(Clock::time_point now) { started_at_ = now; }
  // It ended at `now`. An end with no start before it counts as a quick one.
  Restart ended(Clock::time_point now);

 private:
  std::optional<Clock::time_point> started_at_;
  int in_a_row_ = 0;
  std::optional<Clock::time_point> told_at_;  // the last end worth a line
  int untold_ = 0;
};

}  // namespace pellomar::hosta
