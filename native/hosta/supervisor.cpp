/*
 * Starts the program's process through the given steps and waits for it, looping on crashes with
 * the schedule's pause, until a stop, a non-crash end or a failed start.
 */
#include "hosta/supervisor.h"

namespace pellomar::hosta {

std::optional<platform::ProcessEnd> supervise(const SupervisorSteps& steps) {
  RestartSchedule schedule;
  for (int number = 1;; ++number) {
    // Checked before each start, so a stop that came during a pause ends the loop without starting
    // another process.
    if (steps.stop_asked()) return platform::ProcessEnd{};
    const std::optional<int> process = steps.start(number);
    if (!process) return std::nullopt;
    schedule.started(steps.clock());
    const platform::ProcessEnd end = steps.wait(*process);
    // A stop signal ends the program however its process then ended.
    if (end.how != platform::ProcessEnd::How::Crashed || steps.stop_asked()) return end;
    const RestartSchedule::Restart restart = schedule.ended(steps.clock());
    steps.restarting({end.number, restart});
    steps.pause(restart.wait);
  }
}

}  // namespace pellomar::hosta
