#pragma once
// Repair of the per-user startup entry when it names a program file that is gone, or the earlier
// build's executable beside this program: it then names this program, quoted, with the arguments
// it had. The entry is never created or deleted. The Run key's value is read by the rules of a
// Windows command line, an autostart file's Exec value by the desktop-entry rules.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pellomar {

enum class StartupCheck { Repaired, Unchanged, NoEntry };

// Checks the entry named `value_name` against this program's path. Fails with one sentence:
// "could not find this program: {}", "could not open the startup list: {}", "could not read the
// startup entry: {}" or "could not update the startup entry: {}", each with a kind phrase.
Result<StartupCheck> check_startup_entry(std::string_view value_name);

// The check for an entry of the list `list` (the Run key's sub-key on Windows; the XDG autostart
// folder has no name and ignores it) and a given program path.
Result<StartupCheck> repair_run_value(std::string_view list, std::string_view value_name,
                                      std::string_view program_path);

struct SplitCommand {
  std::string program;    // as written in the command line
  std::string arguments;  // trimmed; possibly empty
  bool operator==(const SplitCommand&) const = default;
};

// A command line's program and arguments: a quoted program up to its closing quote, or an
// unquoted one up to the first ".exe" (any letter case) that ends the text or is followed by
// TAB, LF, FF, CR or SPACE. None for an empty text, a missing closing quote, an empty or blank
// quoted program, or no such ".exe".
std::optional<SplitCommand> split_command(std::string_view command);

// The command line that the Run value should hold instead of `stored`, or none when it stays.
std::optional<std::string> repaired_command(std::string_view stored, std::string_view program_path,
                                            const std::function<bool(std::string_view)>& exists);

// The Exec value (as the file holds it) that the autostart entry should hold instead of `stored`,
// or none when it stays. Paths are compared exactly. A value that is this program's path written
// bare, as launch at login wrote it before it quoted, is rewritten when quoting changes it.
std::optional<std::string> repaired_exec_value(std::string_view stored, std::string_view program_path,
                                               const std::function<bool(std::string_view)>& exists);

// The text trimmed of white space, "/" turned to "\" and ASCII letters lower-cased.
std::string normalize_path_text(std::string_view text);

struct FolderAndFile {
  std::string folder;  // empty when the text has no "\"
  std::string file;
  bool operator==(const FolderAndFile&) const = default;
};

// The folder and file name of the normalised text, split at its last "\".
FolderAndFile split_folder_and_file(std::string_view text);

// True when the file system gives metadata for the path (links followed; folders count).
bool file_exists(std::string_view path);

}  // namespace pellomar
