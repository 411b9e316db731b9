#pragma once
// Threads with a chosen stack size and name.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace pellomar::platform {

// Runs `body` on a new thread with a stack of `stack_size` bytes, named `name` (cut to what the
// system allows), and waits for it to end. Fails when the thread cannot be started.
Result<void, OsError> run_on_thread(size_t stack_size, std::string_view name, std::function<void()> body);

// Starts `body` on a new detached thread named `name` (at most 15 characters; an empty name
// leaves the system's default), with the system's default stack size. When the thread cannot be
// started, `body` is destroyed unrun and the system's error comes back.
Result<void, OsError> start_detached_thread(const std::string& name, std::function<void()> body);

}  // namespace pellomar::platform
