#pragma once
// A program that watches over its own process: the process that was started (the supervisor)
// starts the program again as its child, the station's process, and waits for it to end, so that
// a crash can be followed by a new start. POSIX only, but for signal_name.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/platform.h"

namespace pellomar::platform {

// How a process ended.
struct ProcessEnd {
  enum class How {
    Exited,     // with an exit code
    Crashed,    // by the signal of a fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT, SIGSYS),
                // or by SIGKILL, which the out-of-memory killer sends
    Signalled,  // by any other signal
  };
  How how = How::Exited;
  int number = 0;  // the exit code, or the signal's number
  bool operator==(const ProcessEnd&) const = default;
};

// The end by signal `number`, Crashed or Signalled.
ProcessEnd ended_by_signal(int number);

// The system's name of signal `number`, such as "SIGTRAP"; empty for a number it has no name for.
std::string signal_name(int number);

// The variable of the supervisor's mark in its child's environment: "{supervisor's process id}
// {start number}".
inline constexpr std::string_view SUPERVISOR_MARK = "PELLOMAR_SUPERVISOR";

// In the station's process, once it handles the stop signals itself: whether a supervisor started
// this process, and as which start (1 for the first). When it did, the supervisor's mark is gone
// from the environment (nothing this process starts sees it), the process ends when the supervisor
// does (at once when it already has), and the stop signals (SIGTERM, SIGINT, SIGHUP), which wait
// until now, reach it. nullopt in a process nobody marked, or whose mark no supervisor wrote
// (it is dropped all the same).
std::optional<int> take_supervisor_mark();

// The supervisor's side. One per process: it takes the stop signals over while it lives.
class Supervisor {
 public:
  // From here on a stop signal is passed on to the child that runs, if any, and remembered.
  Supervisor();
  // The stop signals are handled as before.
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Starts this program's file again, with the same arguments and environment, marked as start
  // `number`; the child's id, or the system's error.
  Result<int, OsError> start(int number);
  // Waits for the child to end, passing stop signals on to it meanwhile.
  ProcessEnd wait(int child);
  // Waits `time`, or until a stop signal comes.
  void pause(std::chrono::milliseconds time);
  // Whether a stop signal came.
  bool stop_asked() const;

 private:
  std::optional<std::filesystem::path> program_;  // nullopt when it cannot be found
  std::vector<std::string> arguments_;
};

// Ends this process the way `end` says another one ended: with its exit code, or by its signal
// (without a core dump of this process, which did not crash).
[[noreturn]] void end_as(const ProcessEnd& end);

}  // namespace pellomar::platform
