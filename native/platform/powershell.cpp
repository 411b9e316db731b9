/*
 * Runs a PowerShell script through run_program with profiles and prompts turned off. Its standard
 * output comes back only when it ended in time with exit code 0.
 */
#include "platform/powershell.h"

#include "platform/platform.h"

namespace pellomar::platform {

std::optional<std::string> run_powershell(std::string_view script, std::chrono::milliseconds time_limit,
                                          const std::string& program) {
  auto ran = run_program(program, {"-NoProfile", "-NonInteractive", "-Command", std::string(script)}, time_limit);
  if (!ran || ran.value().timed_out || ran.value().exit_code != 0) return std::nullopt;
  return std::move(ran).value().standard_output;
}

}  // namespace pellomar::platform
