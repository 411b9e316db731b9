#pragma once
// The data folder: where its files lie, and making the folders above one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "hosta/app.h"

namespace pellomar {

// The file `file_name` in the data folder of the program with `identifier`, or "unknown path" when
// the local application-data folder cannot be had.
Result<std::filesystem::path> data_file_path(std::string_view identifier, std::string_view file_name);
// The same for the application's identifier.
Result<std::filesystem::path> data_file_path(const hosta::App& app, std::string_view file_name);

// Creates the parent folder of `path` and every missing folder above it. Fails with
// "{folder}: {system error text}".
Status ensure_parent_folder(const std::filesystem::path& path);

// At start: `folder` made (mode 0700, with the folders above it) when missing, or closed to other
// users when it is a real folder of this user's that they may enter. A link or another user's
// folder is left as it is, as is one the system refuses to change or make; the answer is then the
// sentence to write on standard error.
std::optional<std::string> make_data_folder_private(const std::filesystem::path& folder);

}  // namespace pellomar
