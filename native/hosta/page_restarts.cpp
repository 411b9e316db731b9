/*
 * Turns one end of a window's page into a PageEnd, taking the wait and log counts from the restart
 * schedule, or closing the window instead.
 */
#include "hosta/page_restarts.h"

namespace pellomar::hosta {

PageEnd PageRestarts::ended(PageEndCause cause, Clock::time_point now) {
  const RestartSchedule::Restart restart = schedule_.ended(now);
  PageEnd end{.window = window_,
              .cause = cause,
              .in_a_row = restart.in_a_row,
              .next = PageEnd::Next::Reload,
              .wait = restart.wait,
              .told = restart.told,
              .untold = restart.untold};
  // Only a window built on request closes, and at once; a window of the program's start keeps
  // reloading however long its run of quick ends grows.
  if (restart.in_a_row >= PAGE_ENDS_TO_CLOSE && !built_at_start_) {
    end.next = PageEnd::Next::CloseWindow;
    end.wait = std::chrono::milliseconds(0);
  }
  return end;
}

}  // namespace pellomar::hosta
