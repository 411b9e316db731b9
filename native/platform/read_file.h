#pragma once
// Reading a whole file, with the system's error when that fails.

#include <filesystem>
#include <string>

#include "base/result.h"
#include "platform/platform.h"

namespace pellomar::platform {

// All bytes of `file`, opened for reading only and shared with other readers and writers.
Result<std::string, OsError> read_whole_file(const std::filesystem::path& file);

}  // namespace pellomar::platform
