/*
 * Passes this start to a copy of the program already running: it reaches that copy's socket, sends
 * the current working folder and returns the copy's answer, or an empty answer when no connection
 * was made.
 */
#include "hosta/running_copy.h"

#include <filesystem>
#include <system_error>

#include "hosta/app_folders.h"
#include "hosta/hand_over.h"

namespace pellomar::hosta {

platform::HandOverAnswer hand_over_start(int connected) {
  HandOver start;
  std::error_code error;
  // A working folder that cannot be read leaves the field empty rather than failing the hand-over.
  start.working_folder = std::filesystem::current_path(error).string();
  return platform::hand_over(connected, hand_over_text(start), HAND_OVER_TAKEN, HAND_OVER_WAIT);
}

Result<std::optional<platform::HandOverAnswer>> hand_over_to_running_copy(std::string_view identifier) {
  const auto fallback = app_folders(identifier).sockets;
  const auto reached =
      platform::reach_running_copy(fallback.value_or(std::filesystem::path()), single_instance_name(identifier));
  if (!reached) return Failure{reached.error()};
  // A busy copy answers NotTaken at once, with nothing sent to it.
  if (reached.value().busy) return std::optional{platform::HandOverAnswer::NotTaken};
  if (reached.value().fd < 0) return std::optional<platform::HandOverAnswer>{};
  return std::optional{hand_over_start(reached.value().fd)};
}

}  // namespace pellomar::hosta
