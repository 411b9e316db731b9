#include "hosta/restart_schedule.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace pellomar::hosta {

RestartSchedule::Restart RestartSchedule::ended(Clock::time_point now) {
  const bool settled = started_at_ && now - *started_at_ >= RESTART_SETTLED_AFTER;
  started_at_.reset();
  in_a_row_ = settled ? 1 : in_a_row_ + 1;
  Restart restart{.in_a_row = in_a_row_};
  if (in_a_row_ > 1) {
    // 1 s, 2 s, 4 s ... up to the cap; the shift stays far below the width of the count.
    const std::chrono::milliseconds doubled = std::chrono::seconds(int64_t{1} << std::min(in_a_row_ - 2, 20));
    restart.wait = std::min<std::chrono::milliseconds>(doubled, RESTART_WAIT_CAP);
  }
  restart.told = in_a_row_ <= ENDS_TOLD_ONE_BY_ONE || !told_at_ || now - *told_at_ >= END_LINE_PERIOD;
  if (restart.told) {
    restart.untold = std::exchange(untold_, 0);
    told_at_ = now;
  } else {
    ++untold_;
  }
  return restart;
}

}  // namespace pellomar::hosta
