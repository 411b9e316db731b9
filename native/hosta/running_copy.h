#pragma once
// A later start's side of the single-instance guard: it hands itself over to this user's running
// copy and learns what that copy made of it.

#include <chrono>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "platform/user_socket.h"

namespace pellomar::hosta {

// How long a later start waits for the running copy to take it: a copy that runs answers at once.
inline constexpr std::chrono::seconds HAND_OVER_WAIT{5};

// Hands this start (its working folder) over on `connected`, a connection to the running copy, and
// closes it.
platform::HandOverAnswer hand_over_start(int connected);

// What a second start of the program does first, found where it looks: nullopt when no copy of
// this user runs; a sentence when the guard's folder cannot be had.
Result<std::optional<platform::HandOverAnswer>> hand_over_to_running_copy(std::string_view identifier);

}  // namespace pellomar::hosta
