/*
 * Keeps a program's autostart entry as an XDG desktop file in the autostart folder under the user
 * config folder, touching only the Exec value of its [Desktop Entry] group. find_exec_value
 * locates that value as byte offsets; read_startup_command copies it out, and
 * write_startup_command splices a new command in and swaps the file by rename. Both ignore their
 * first parameter. running_program_path resolves /proc/self/exe and accepts it only when it names
 * the running file.
 */
#include "platform/startup_list.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/read_file.h"

namespace pellomar::platform {

std::optional<std::filesystem::path> autostart_entry_file(std::string_view name) {
  const auto config = user_config_folder();
  if (!config) return std::nullopt;
  // Name "app" with config folder /home/u/.config gives /home/u/.config/autostart/app.desktop.
  return *config / "autostart" / (std::string(name) + ".desktop");
}

namespace {
// Where the value of the Exec key of the [Desktop Entry] group stands in a desktop file.
struct ValueSpan {
  // Offsets into the whole file text, end exclusive.
  size_t begin;
  size_t end;
};
}  // namespace

static std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

static std::optional<ValueSpan> find_exec_value(std::string_view file) {
  bool in_entry_group = false;
  for (size_t start = 0; start < file.size();) {
    size_t end = file.find('\n', start);
    if (end == std::string_view::npos) end = file.size();
    const std::string_view line = file.substr(start, end - start);
    const std::string_view trimmed = trim_blanks(line);
    if (!trimmed.empty() && trimmed.front() == '[') {
      // Any group header switches groups, so a later group ends the search area; only an exact
      // "[Desktop Entry]" after trimming opens it.
      in_entry_group = trimmed == "[Desktop Entry]";
    } else if (in_entry_group) {
      const size_t equals = line.find('=');
      // The key must be exactly "Exec" after trimming, so a localized key such as "Exec[xx]" does
      // not match; the first match wins.
      if (equals != std::string_view::npos && trim_blanks(line.substr(0, equals)) == "Exec") {
        const std::string_view value = trim_blanks(line.substr(equals + 1));
        // value views into file, so the pointer difference is its offset: a line "Exec = run -x"
        // starting at offset 20 gives begin 27, end 33.
        const auto value_begin = static_cast<size_t>(value.data() - file.data());
        return ValueSpan{value_begin, value_begin + value.size()};
      }
    }
    // After the last line start passes the size, which ends the loop.
    start = end + 1;
  }
  return std::nullopt;
}

Result<std::optional<std::string>, StartupListError> read_startup_command(std::string_view, std::string_view name) {
  using R = Result<std::optional<std::string>, StartupListError>;
  using Step = StartupListError::Step;
  const auto file = autostart_entry_file(name);
  // No config folder is read as no entry, not as an error.
  if (!file) return std::optional<std::string>();
  const std::filesystem::path folder = file->parent_path();
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    const ErrorKind kind = errno_error_kind(errno);
    if (kind == ErrorKind::NotFound) return std::optional<std::string>();
    return R::fail({Step::OpenList, kind});
  }
  if (!S_ISDIR(info.st_mode)) return R::fail({Step::OpenList, ErrorKind::NotADirectory});

  const auto bytes = read_whole_file(*file);
  if (!bytes) {
    const ErrorKind kind = errno_error_kind(bytes.error().code);
    if (kind == ErrorKind::NotFound) return std::optional<std::string>();
    return R::fail({Step::ReadEntry, kind});
  }
  const auto exec = find_exec_value(bytes.value());
  // A file without an Exec key is an error, unlike a missing file.
  if (!exec) return R::fail({Step::ReadEntry, ErrorKind::Uncategorized});
  return std::optional<std::string>(bytes.value().substr(exec->begin, exec->end - exec->begin));
}

Result<void, ErrorKind> write_startup_command(std::string_view, std::string_view name, std::string_view command) {
  using R = Result<void, ErrorKind>;
  const auto entry = autostart_entry_file(name);
  // Only an existing entry is edited; without a config folder there is nothing to edit.
  if (!entry) return R::fail(ErrorKind::NotFound);
  const std::filesystem::path& file = *entry;
  auto bytes = read_whole_file(file);
  if (!bytes) return R::fail(errno_error_kind(bytes.error().code));
  const auto exec = find_exec_value(bytes.value());
  if (!exec) return R::fail(ErrorKind::Uncategorized);

  std::string updated = std::move(bytes).value();
  // The rest of the file is kept byte for byte.
  updated.replace(exec->begin, exec->end - exec->begin, command);
  // A new file moved over the old one by a rename: a crash never leaves half an entry.
  std::filesystem::path temporary = file;
  // The temporary file is in the same folder so the rename stays on one filesystem. write_file
  // truncates a leftover .tmp, and a new file gets mode 0600.
  temporary += ".tmp";
  if (auto written = write_file(temporary, updated); !written) {
    ::unlink(temporary.c_str());
    return R::fail(errno_error_kind(written.error().code));
  }
  // On failure the temporary file is removed and the old entry stays as it was.
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return R::fail(errno_error_kind(error));
  }
  return R();
}

const StartupCommandSyntax STARTUP_COMMAND_SYNTAX = StartupCommandSyntax::DesktopExec;

Result<std::filesystem::path, ErrorKind> running_program_path() {
  using R = Result<std::filesystem::path, ErrorKind>;
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return R::fail(errno_error_kind(error.value()));
  // A running file that was deleted or replaced reads as "<path> (deleted)": only a path that
  // names the very file that runs is this program's.
  struct stat running {
  }, named{};
  // stat on /proc/self/exe follows the link to the running file itself, even when its name was
  // deleted.
  if (::stat("/proc/self/exe", &running) != 0) return R::fail(errno_error_kind(errno));
  if (::stat(path.c_str(), &named) != 0 || named.st_dev != running.st_dev || named.st_ino != running.st_ino)
    return R::fail(ErrorKind::NotFound);
  return path;
}

}  // namespace pellomar::platform
