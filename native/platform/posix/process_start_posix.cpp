#include "platform/process_start.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/private_folder.h"

extern char** environ;

namespace pellomar::platform {

namespace fs = std::filesystem;

static std::string self_fd(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

Result<InstallerFile> InstallerFile::create(const fs::path& folder, const std::string& name) {
  using R = Result<InstallerFile>;
  auto opened = open_private_folder(folder);
  if (!opened) return Failure{opened.error()};
  const int dir = opened.value();
  const fs::path path = folder / name;
  int fd = -1;
  int error = 0;
  // unlinkat never follows a link: a planted one goes, not what it points at.
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
    error = errno;
  else if ((fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700)) < 0)
    error = errno;
  // The name goes at once: nothing else can open the file, and nothing stays if we end early.
  else if (::unlinkat(dir, name.c_str(), 0) != 0)
    error = errno;
  ::close(dir);
  if (error == 0) return InstallerFile(fd, path);
  if (fd >= 0) ::close(fd);
  return R::fail(file_error_text(path, error));
}

InstallerFile::InstallerFile(InstallerFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

InstallerFile& InstallerFile::operator=(InstallerFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

InstallerFile::~InstallerFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status InstallerFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::fail(file_error_text(path_, errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status InstallerFile::finish() {
  const int reader = ::open(self_fd(fd_).c_str(), O_RDONLY | O_CLOEXEC);
  if (reader < 0 || ::fchmod(reader, 0500) != 0) {
    const int error = errno;
    if (reader >= 0) ::close(reader);
    return Status::fail(file_error_text(path_, error));
  }
  ::close(fd_);
  fd_ = reader;
  return {};
}

Status InstallerFile::check(const std::function<Status(std::string_view bytes)>& check) const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return Status::fail(file_error_text(path_, errno));
  const auto size = static_cast<size_t>(info.st_size);
  if (size == 0) return check({});
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (mapped == MAP_FAILED) return Status::fail(file_error_text(path_, errno));
  Status result = check(std::string_view(static_cast<const char*>(mapped), size));
  ::munmap(mapped, size);
  return result;
}

Result<void, OsError> InstallerFile::start(const std::vector<std::string>& arguments) const {
  using R = Result<void, OsError>;
  posix_spawn_file_actions_t files;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  // Kept open in the child only: a script's interpreter, and what the script starts, read it
  // there again.
  posix_spawn_file_actions_adddup2(&files, fd_, fd_);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<std::string> words{path_.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Started through our read-only descriptor, not by name: what runs is the checked nameless file,
  // and a /proc/self/fd path (unlike fexecve) fits posix_spawn and a script that rereads itself.
  const std::string program = self_fd(fd_);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, program.c_str(), &files, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  if (failed) return R::fail({failed, std::strerror(failed)});
  return {};
}

}  // namespace pellomar::platform
