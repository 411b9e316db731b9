#pragma once
// The data folder and the relay log, the program's only log.

#include <filesystem>
#include <string>
#include <string_view>

#include "hosta/app.h"
#include "hosta/invoke.h"
#include "base/result.h"

// The file `file_name` in the data folder, or "unknown path" when the local application-data
// folder cannot be had.
Result<std::filesystem::path> data_file_path(const hosta::App& app, std::string_view file_name);

// Creates the parent folder of `path` and every missing folder above it. Fails with
// "{folder}: {system error text}".
Status ensure_parent_folder(const std::filesystem::path& path);

// Appends `text`, passed through the log filter, to relay-log.txt in one write: no lock, no
// buffering, nothing added. Fails with "unknown path" or "{path}: {system error text}".
Status append_relay_log(const hosta::App& app, std::string_view text);

// The command append_relay_log(text).
void append_relay_log_command(hosta::Invoke& call);
