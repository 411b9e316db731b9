#pragma once
// Detached threads that carry a name (seen in debuggers and crash reports).

#include <functional>
#include <string>

#include "platform.h"

namespace platform {

// Starts `body` on a new detached thread named `name` (at most 15 characters), with the
// system's default stack size. When the thread cannot be started, `body` is destroyed unrun and
// the system's error comes back.
Result<void, OsError> start_detached_thread(const std::string& name, std::function<void()> body);

}  // namespace platform
