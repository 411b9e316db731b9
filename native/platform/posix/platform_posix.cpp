/*
 * Implements the platform layer on POSIX: XDG base folders, owner-only folder creation, whole-file
 * writes that refuse a final symlink, rename-based replacement, and running a program with its
 * output captured under an optional time limit. Failures are returned as OsError built from errno,
 * so each error must be read right after the call that failed. run_program reads both output pipes
 * through poll until both reach end of file or the deadline passes, then reaps the child.
 */
#include "platform/platform.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace pellomar::platform {

// Reads errno when called, so callers call it straight after the failing call, before anything
// else can overwrite errno.
static OsError last_error() { return {errno, std::strerror(errno)}; }

std::string system_error_text(int code) {
  std::string message = std::strerror(code);
  while (!message.empty() && std::isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
  return message + " (os error " + std::to_string(code) + ")";
}

// An XDG base folder: the variable when it holds a full path (a relative one is to be ignored),
// else the folder below the home folder.
static std::optional<std::filesystem::path> xdg_folder(const char* variable, const char* below_home) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  // HOME must be absolute too: with XDG_CONFIG_HOME unset and HOME=/home/u, user_config_folder
  // gives /home/u/.config; if neither is absolute the result is empty.
  if (home && home[0] == '/') return std::filesystem::path(home) / below_home;
  return std::nullopt;
}

std::optional<std::filesystem::path> local_app_data_folder() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> user_config_folder() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> user_cache_folder() { return xdg_folder("XDG_CACHE_HOME", ".cache"); }

// Creates missing parents first, each with mode 0700 (narrowed further by the umask). A folder
// that already exists counts as success and keeps its mode; a non-folder at the name fails with
// EEXIST.
Result<void, OsError> create_private_folders(const std::filesystem::path& folder) {
  using R = Result<void, OsError>;
  if (folder.empty()) return R();
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return R();
    return R::fail({EEXIST, std::strerror(EEXIST)});
  }
  // The parent of "/" is "/" itself, so this check ends the recursion at the root.
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = create_private_folders(folder.parent_path()); !parent) return parent;
  }
  // EEXIST is accepted because another process may create the folder between the stat above and
  // this mkdir.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return R::fail(last_error());
  return R();
}

// Loops because write may take fewer bytes than asked; an interrupted write is retried.
static Result<void, OsError> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Result<void, OsError>::fail(last_error());
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

static Result<void, OsError> write_with_flags(const std::filesystem::path& file, std::string_view data, int flags) {
  using R = Result<void, OsError>;
  // O_NOFOLLOW makes open fail when the last component is a symlink. Mode 0600 applies only to a
  // newly created file, and O_CLOEXEC keeps the descriptor out of spawned programs.
  int fd = ::open(file.c_str(), flags | O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return R::fail(last_error());
  R written = write_all(fd, data);
  // Don't retry close on EINTR: the descriptor is gone either way.
  if (::close(fd) != 0 && written.ok() && errno != EINTR) return R::fail(last_error());
  return written;
}

Result<void, OsError> append_file(const std::filesystem::path& file, std::string_view data) {
  return write_with_flags(file, data, O_APPEND);
}

Result<void, OsError> write_file(const std::filesystem::path& file, std::string_view data) {
  return write_with_flags(file, data, O_TRUNC);
}

Result<void, OsError> write_new_file(const std::filesystem::path& file, std::string_view data) {
  (void)::unlink(file.c_str());  // a stale file or a planted link; a folder stays and fails below
  // O_EXCL fails with EEXIST if something reappears at the name after the unlink.
  return write_with_flags(file, data, O_EXCL);
}

Result<void, OsError> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Replaces `to` in one step within a filesystem; across filesystems rename fails with EXDEV.
  if (::rename(from.c_str(), to.c_str()) != 0) return Result<void, OsError>::fail(last_error());
  return {};
}

namespace {
// Owns both pipe ends; each early return closes them through the destructor, and an end closed by
// hand is set to -1 so it is not closed twice.
struct Pipe {
  int read = -1, write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};
}  // namespace

Result<ProgramOutput, OsError> run_program(const std::string& program, const std::vector<std::string>& arguments,
                                           std::optional<std::chrono::milliseconds> time_limit) {
  using R = Result<ProgramOutput, OsError>;
  Pipe out, err;
  int fds[2];
  // O_CLOEXEC keeps the original ends out of the child, which holds only the copies placed at 1
  // and 2, so end of file arrives once the child's side is closed.
  if (::pipe2(fds, O_CLOEXEC) != 0) return R::fail(last_error());
  out.read = fds[0], out.write = fds[1];
  if (::pipe2(fds, O_CLOEXEC) != 0) return R::fail(last_error());
  err.read = fds[0], err.write = fds[1];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input comes from /dev/null so the child never waits on this process's input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp searches PATH for a name without a slash and returns its error number rather than
  // setting errno.
  int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return R::fail({spawned, std::strerror(spawned)});
  ::close(out.write), out.write = -1;
  ::close(err.write), err.write = -1;

  // The parent's write ends were closed just above; otherwise read would never see end of file.
  ProgramOutput result;
  const auto deadline = time_limit ? std::optional(std::chrono::steady_clock::now() + *time_limit) : std::nullopt;
  pollfd polls[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string* sinks[2] = {&result.standard_output, &result.standard_error};
  int open_streams = 2;
  char buffer[4096];
  // Both pipes are read together so a child that fills one pipe is not blocked while the other is
  // being read.
  while (open_streams > 0) {
    int wait_ms = -1;
    if (deadline) {
      // The remaining time is rounded down: with 0.4 ms left, left is 0 and the run times out.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        ::kill(pid, SIGKILL);
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    int ready = ::poll(polls, 2, wait_ms);
    // On another poll error the loop ends and the output read so far is kept.
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR still lead to a read, which returns 0 and marks the stream done; poll
      // ignores an fd of -1.
      if (polls[i].fd < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(polls[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        polls[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status = 0;
  // The time limit covers only the reading loop; this wait has none. After SIGKILL it returns once
  // the child is gone.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A timeout or a death by signal gives -1; exit(3) gives 3.
  result.exit_code = (!result.timed_out && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string hostname_program() { return "hostname"; }

}  // namespace pellomar::platform
