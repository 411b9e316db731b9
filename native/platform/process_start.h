#pragma once
// Starting a program that outlives this one: an installer that replaces the running program.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {

// Starts `program` with `arguments` in a session of its own, with no input and its output
// discarded, and returns without waiting. Fails when it cannot be started.
Result<void, OsError> start_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace platform
