#pragma once
// What the station's modules may ask of the machine, and nothing more. One implementation per
// system (posix/, win32/); nothing outside this folder includes an OS header.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pellomar::platform {

// A failure reported by the system: its error number (errno, or the Windows error code) and
// the system's message for it.
struct OsError {
  int code = 0;
  std::string message;
};

// The system error text of file errors: the system's message for `code` with trailing white
// space removed, then " (os error {code})".
std::string system_error_text(int code);
inline std::string system_error_text(const OsError& error) { return system_error_text(error.code); }

// "{path}: {system error text}", the shape of every file error.
inline std::string file_error_text(const std::filesystem::path& path, int code) {
  const std::u8string text = path.u8string();  // UTF-8 on every system
  return std::string(text.begin(), text.end()) + ": " + system_error_text(code);
}

// The per-user local application-data folder; nullopt when the system cannot say where it is.
std::optional<std::filesystem::path> local_app_data_folder();

// The per-user configuration and cache folders, by the same rule; nullopt when the system cannot
// say where they are.
std::optional<std::filesystem::path> user_config_folder();
std::optional<std::filesystem::path> user_cache_folder();

// Creates `folder` and every missing folder above it, private to the user; an existing folder is
// success.
Result<void, OsError> create_private_folders(const std::filesystem::path& folder);

// Closes an existing `folder` to other users (mode 0700) when it is a real folder of this user's;
// answers whether it had to. A missing folder stays missing (false). A link, something that is
// not a folder and another user's folder are left as they are: "{folder} is not a folder",
// "{folder} belongs to another user"; a failed call is "{folder}: {system error text}". Nothing
// to do on Windows (false), where a folder below the user's profile is already the user's own.
Result<bool> make_folder_private(const std::filesystem::path& folder);

// The writes below never go through a link: a link at `file` itself (even one that leads
// nowhere) makes the open fail, so a planted link cannot steer a write elsewhere.

// Opens `file` for appending (created private to the user when missing, shared with other
// writers) and writes all of `data` at its end in one write.
Result<void, OsError> append_file(const std::filesystem::path& file, std::string_view data);

// Creates or truncates `file` (private to the user) and writes `data`.
Result<void, OsError> write_file(const std::filesystem::path& file, std::string_view data);

// Removes whatever file or link is at `file` (never what a link leads to), then creates `file`
// new (private to the user) and writes `data`; fails when something takes the name in between.
// For temporary files that are then renamed into place.
Result<void, OsError> write_new_file(const std::filesystem::path& file, std::string_view data);

// Moves `from` to `to` in one step, replacing a file already there, with the system's error code
// when that fails (the standard library's codes are errno values on every system).
Result<void, OsError> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

struct ProgramOutput {
  int exit_code = 0;  // -1 when the program was ended by a signal or cut short by the time limit
  bool timed_out = false;
  std::string standard_output;
  std::string standard_error;
};

// Starts `program` (searched for on the system's program path when it has no folder) with
// `arguments`, no input, no console window, and captures both outputs until it ends. A program
// still running after `time_limit` is ended and reported with timed_out. Fails when it cannot be
// started.
Result<ProgramOutput, OsError> run_program(const std::string& program, const std::vector<std::string>& arguments,
                                           std::optional<std::chrono::milliseconds> time_limit);

// The program that prints this computer's name.
std::string hostname_program();

}  // namespace pellomar::platform
