#include "hosta/page_restarts.h"

#include <algorithm>
#include <utility>

namespace pellomar::hosta {

PageEnd PageRestarts::ended(PageEndCause cause, Clock::time_point now) {
  const bool settled = loaded_at_ && now - *loaded_at_ >= PAGE_SETTLED_AFTER;
  loaded_at_.reset();
  in_a_row_ = settled ? 1 : in_a_row_ + 1;
  PageEnd end{.window = window_, .cause = cause, .in_a_row = in_a_row_, .next = PageEnd::Next::Reload};
  if (in_a_row_ >= PAGE_ENDS_TO_CLOSE && !built_at_start_) {
    end.next = PageEnd::Next::CloseWindow;
  } else if (in_a_row_ > 1) {
    // 1 s, 2 s, 4 s ... up to the cap; the shift stays far below the width of the count.
    const std::chrono::milliseconds doubled = std::chrono::seconds(int64_t{1} << std::min(in_a_row_ - 2, 20));
    end.wait = std::min<std::chrono::milliseconds>(doubled, PAGE_RELOAD_WAIT_CAP);
  }
  end.told = in_a_row_ <= PAGE_ENDS_TOLD_ONE_BY_ONE || !told_at_ || now - *told_at_ >= PAGE_END_LINE_PERIOD;
  if (end.told) {
    end.untold = std::exchange(untold_, 0);
    told_at_ = now;
  } else {
    ++untold_;
  }
  return end;
}

}  // namespace pellomar::hosta
