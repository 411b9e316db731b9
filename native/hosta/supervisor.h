#pragma once
// The program watching over its own process: the process that was started starts the program's
// process and waits for it. When a crash ends it (a fault of the web engine or of our own code, or
// the kernel's out-of-memory killer), it is started again on the restart schedule, for as long as
// it keeps ending so; any other end is the program's end.

#include <chrono>
#include <functional>
#include <optional>

#include "platform/supervision.h"
#include "hosta/restart_schedule.h"

namespace pellomar::hosta {

// The program's process ended by a crash and is started again after `restart.wait`.
struct ProcessRestart {
  int signal;  // the signal that ended it
  RestartSchedule::Restart restart;
};

// What the supervisor does with the system, each step a stand-in for its tests.
struct SupervisorSteps {
  // Starts the program's process as start `number` (1 for the first); its id, or nullopt when it
  // cannot be started.
  std::function<std::optional<int>(int number)> start;
  // Waits for that process to end; a stop signal meanwhile is passed on to it.
  std::function<platform::ProcessEnd(int process)> wait;
  // Waits before the next start, less when a stop signal comes.
  std::function<void(std::chrono::milliseconds time)> pause;
  // Whether a stop signal (SIGTERM, SIGINT, SIGHUP) came.
  std::function<bool()> stop_asked;
  std::function<RestartSchedule::Clock::time_point()> clock;
  // Told of each restart before its wait: the program writes its line.
  std::function<void(const ProcessRestart& restart)> restarting;
};

// Runs the program's process until it ends other than by a crash, or after a stop signal, and
// answers how the supervisor ends: as the last process did, or with 0 when a stop signal came
// while none ran (the program ends so on one). nullopt when a process could not be started: the
// supervisor then runs the program itself.
std::optional<platform::ProcessEnd> supervise(const SupervisorSteps& steps);

}  // namespace pellomar::hosta
