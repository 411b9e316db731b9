/*
 * Checks and opens folders that only the effective user may use: a folder owned by geteuid with no
 * group or other permission bits. open_private_folder creates or opens the folder and checks it
 * through the open descriptor. make_folder_private removes extra bits from an owned folder in
 * place, and private_folder_fault gives the first problem as text, an empty text meaning none.
 */
#include "platform/private_folder.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace pellomar::platform {

namespace fs = std::filesystem;

static std::string fault_of(const fs::path& folder, const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return folder.string() + " is not a folder";
  if (info.st_uid != ::geteuid()) return folder.string() + " belongs to another user";
  // 077 covers the group and other bits: mode 0750 fails, 0700 passes.
  if ((info.st_mode & 077) != 0) return folder.string() + " is open to other users";
  return "";
}

std::string private_folder_fault(const fs::path& folder) {
  struct stat info {};
  // lstat judges a symlink itself, so a link is reported as not a folder rather than checked by
  // its target.
  if (::lstat(folder.c_str(), &info) != 0) return folder.string() + ": " + system_error_text(errno);
  return fault_of(folder, info);
}

Result<int> open_private_folder(const fs::path& folder) {
  using R = Result<int>;
  // mkdir never follows a link and never loosens an existing folder; what is there is checked.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return R::fail(folder.string() + ": " + system_error_text(errno));
  // O_DIRECTORY with O_NOFOLLOW fails on a link or a non-folder; the checks then use fstat on this
  // descriptor, so the folder checked is the one returned.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    const std::string fault = private_folder_fault(folder);  // a link or a file says so
    return R::fail(fault.empty() ? folder.string() + ": " + system_error_text(error) : fault);
  }
  struct stat info {};
  std::string fault =
      ::fstat(fd, &info) != 0 ? folder.string() + ": " + system_error_text(errno) : fault_of(folder, info);
  // The caller owns the returned descriptor and must close it.
  if (fault.empty()) return fd;
  ::close(fd);
  return R::fail(fault);
}

Result<bool> make_folder_private(const fs::path& folder) {
  using R = Result<bool>;
  // Through the open folder, so a swap of the name cannot turn the change onto something else.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A missing folder is no error: false, nothing changed.
    if (errno == ENOENT) return false;
    if (errno == ELOOP || errno == ENOTDIR) return R::fail(folder.string() + " is not a folder");
    return R::fail(folder.string() + ": " + system_error_text(errno));
  }
  struct stat info {};
  R result = false;
  if (::fstat(fd, &info) != 0) {
    result = R::fail(folder.string() + ": " + system_error_text(errno));
  } else if (info.st_uid != ::geteuid()) {
    result = R::fail(folder.string() + " belongs to another user");
  } else if ((info.st_mode & 077) != 0) {
    // true only when the mode was actually changed.
    result = ::fchmod(fd, 0700) == 0 ? R(true) : R::fail(folder.string() + ": " + system_error_text(errno));
  }
  ::close(fd);
  return result;
}

}  // namespace pellomar::platform
