#pragma once
// The per-user list of programs started at sign-in. On Windows the values of a sub-key of
// HKEY_CURRENT_USER (the Run key); on Linux the XDG autostart files
// $XDG_CONFIG_HOME/autostart/<name>.desktop (XDG_CONFIG_HOME defaulting to ~/.config), whose Exec
// line is the entry's command line.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/error_kind.h"

namespace pellomar::platform {

struct StartupListError {
  enum class Step { OpenList, ReadEntry };
  Step step;
  ErrorKind kind;
};

// The command line of the entry `name` in `list` (the sub-key on Windows; ignored by the autostart
// folder), as the system stores it (UTF-8, not checked); none when the list or the entry does not
// exist. An entry that holds no text (a value of another type, a desktop file without an Exec
// line) is a ReadEntry failure of kind Uncategorized.
Result<std::optional<std::string>, StartupListError> read_startup_command(std::string_view list, std::string_view name);

// Replaces the command line of the existing entry `name`, leaving everything else of it as it was.
Result<void, ErrorKind> write_startup_command(std::string_view list, std::string_view name, std::string_view command);

// How this system's startup entries hold their command line: as the Run key's value (a quoted
// program, or an unquoted one ending in ".exe"; file names compared without regard to letter
// case), or as the Exec value of a desktop entry (desktop_exec.h; paths compared exactly).
enum class StartupCommandSyntax { RunValue, DesktopExec };
extern const StartupCommandSyntax STARTUP_COMMAND_SYNTAX;

// The full path of the running executable. Fails with NotFound when that path no longer names the
// running file (it was deleted or replaced since the start), so the path is never one to write.
Result<std::filesystem::path, ErrorKind> running_program_path();

// The XDG autostart file of the entry `name`, which launch at login writes and the functions
// above read; none when the configuration folder cannot be found. (Linux only.)
std::optional<std::filesystem::path> autostart_entry_file(std::string_view name);

}  // namespace pellomar::platform
