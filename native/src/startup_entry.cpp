/*
 * Checks the per-user startup entry against the running program's path and rewrites it when it
 * points somewhere else. check_startup_entry finds this program and passes its path to
 * repair_run_value. That function reads the stored command through the platform's startup list and
 * picks the command-line or the desktop Exec repair by the platform's command syntax. It writes
 * back only when a repair returns a new command. The repair functions touch no files apart from
 * the existence test passed in, so tests can drive them with a stub.
 */
#include "src/startup_entry.h"

#include <system_error>

#include "base/utf8.h"
#include "platform/desktop_exec.h"
#include "platform/error_kind.h"
#include "platform/startup_list.h"
#include "src/build_constants.h"

namespace pellomar {

static constexpr std::string_view RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Builds the one-sentence failure text: the caller's sentence, ": ", then the phrase for the error
// kind.
static std::string with_kind(std::string_view sentence, platform::ErrorKind kind) {
  return std::string(sentence) + ": " + std::string(platform::kind_phrase(kind));
}

Result<StartupCheck> check_startup_entry(std::string_view value_name) {
  const auto program = platform::running_program_path();
  if (!program) return Result<StartupCheck>::fail(with_kind("could not find this program", program.error()));
  // The path text goes through utf8::to_valid, as the stored command does below, so both sides are
  // compared in the same form.
  return repair_run_value(RUN_KEY, value_name, utf8::to_valid(program.value().string()));
}

Result<StartupCheck> repair_run_value(std::string_view list, std::string_view value_name,
                                      std::string_view program_path) {
  using R = Result<StartupCheck>;
  const auto stored = platform::read_startup_command(list, value_name);
  if (!stored) {
    // The platform error names the step that failed, so failing to open the list and failing to
    // read the value get different sentences.
    const bool opening = stored.error().step == platform::StartupListError::Step::OpenList;
    return R::fail(with_kind(opening ? "could not open the startup list" : "could not read the startup entry",
                             stored.error().kind));
  }
  // The read worked but found no value; a missing entry is reported and never created.
  if (!stored.value()) return StartupCheck::NoEntry;

  // Both repairs take the same arguments, so the platform constant alone decides which rules read
  // the stored value.
  const auto repair = platform::STARTUP_COMMAND_SYNTAX == platform::StartupCommandSyntax::DesktopExec
                          ? repaired_exec_value
                          : repaired_command;
  const auto command = repair(utf8::to_valid(*stored.value()), program_path, file_exists);
  // No new command means the stored one stays and nothing is written.
  if (!command) return StartupCheck::Unchanged;
  if (auto written = platform::write_startup_command(list, value_name, *command); !written)
    return R::fail(with_kind("could not update the startup entry", written.error()));
  return StartupCheck::Repaired;
}

// The five characters that may follow ".exe" for it to end an unquoted program: TAB, LF, FF, CR
// and SPACE.
static bool ends_program_path(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

static std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::optional<SplitCommand> split_command(std::string_view command) {
  const std::string_view text = utf8::trim_white_space(command);
  if (text.empty()) return std::nullopt;

  if (text.front() == '"') {
    // A quoted program runs to the next quote, e.g. "C:\P\x.exe" -m gives the program C:\P\x.exe
    // and the arguments "-m".
    const size_t close = text.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view program = text.substr(1, close - 1);
    if (utf8::trim_white_space(program).empty()) return std::nullopt;
    return SplitCommand{std::string(program), std::string(utf8::trim_white_space(text.substr(close + 1)))};
  }

  // Only ASCII bytes change, so the lower-cased copy keeps the positions of text and indexes found
  // in it apply to text.
  const std::string lower = ascii_lower(text);
  for (size_t at = lower.find(".exe"); at != std::string::npos; at = lower.find(".exe", at + 4)) {
    const size_t end = at + 4;
    // A ".exe" that goes on with other characters is skipped, e.g. C:\a.exex\b.exe -q skips the
    // first match and gives the program C:\a.exex\b.exe with the arguments "-q".
    if (end < text.size() && !ends_program_path(text[end])) continue;
    return SplitCommand{std::string(text.substr(0, end)), std::string(utf8::trim_white_space(text.substr(end)))};
  }
  return std::nullopt;
}

std::string normalize_path_text(std::string_view text) {
  // Only ASCII letters are folded, so non-ASCII letters in a different case still compare unequal.
  std::string normal = ascii_lower(utf8::trim_white_space(text));
  for (char& c : normal)
    if (c == '/') c = '\\';
  return normal;
}

FolderAndFile split_folder_and_file(std::string_view text) {
  const std::string normal = normalize_path_text(text);
  const size_t slash = normal.rfind('\\');
  // A bare file name has an empty folder.
  if (slash == std::string::npos) return {"", normal};
  return {normal.substr(0, slash), normal.substr(slash + 1)};
}

std::optional<std::string> repaired_command(std::string_view stored, std::string_view program_path,
                                            const std::function<bool(std::string_view)>& exists) {
  const auto split = split_command(stored);
  if (!split) return std::nullopt;
  // The same program after normalising is left as it is, whether or not its file exists.
  if (normalize_path_text(split->program) == normalize_path_text(program_path)) return std::nullopt;

  const FolderAndFile stored_place = split_folder_and_file(split->program);
  const FolderAndFile program_place = split_folder_and_file(program_path);
  // The file name is lower-cased by normalising, so this test only matches when EARLIER_EXE_NAME
  // is written in lower case. The earlier build beside us is replaced even while its file exists;
  // any other program is kept as long as it exists.
  const bool earlier_build_beside_us =
      stored_place.folder == program_place.folder && stored_place.file == build_constants::EARLIER_EXE_NAME;
  if (!earlier_build_beside_us && exists(split->program)) return std::nullopt;

  // Example: the stored value C:\old\p.exe --min with this program at C:\new\p.exe gives
  // "C:\new\p.exe" --min.
  std::string command = "\"" + std::string(utf8::trim_white_space(program_path)) + "\"";
  if (!split->arguments.empty()) command += " " + split->arguments;
  return command;
}

std::optional<std::string> repaired_exec_value(std::string_view stored, std::string_view program_path,
                                               const std::function<bool(std::string_view)>& exists) {
  const std::string written = platform::desktop_exec_value({std::string(program_path)});
  // A bare stored path equal to this program is rewritten only when quoting changes it: /usr/bin/p
  // stays, while /opt/a b/p becomes quoted.
  if (stored == program_path) return stored == written ? std::nullopt : std::optional<std::string>(written);

  const auto split = platform::split_exec_value(stored);
  // A value that does not split, or that names this exact path byte for byte, stays.
  if (!split || split->program == program_path) return std::nullopt;

  // Desktop paths split at '/', with no normalising, unlike split_folder_and_file.
  const auto folder_and_file = [](std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return FolderAndFile{"", std::string(path)};
    return FolderAndFile{std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
  };
  const FolderAndFile stored_place = folder_and_file(split->program);
  const bool earlier_build_beside_us = stored_place.folder == folder_and_file(program_path).folder &&
                                       stored_place.file == build_constants::EARLIER_EXE_NAME;
  if (!earlier_build_beside_us && exists(split->program)) return std::nullopt;
  // Whatever followed the program in the stored value is kept after this program's quoted path.
  return split->rest.empty() ? written : written + " " + split->rest;
}

bool file_exists(std::string_view path) {
  std::error_code error;
  (void)std::filesystem::status(std::filesystem::path(std::string(path)), error);
  return !error;
}

}  // namespace pellomar
