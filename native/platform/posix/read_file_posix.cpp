/*
 * Reads a whole file into memory in 64 KiB chunks, retrying interrupted reads; a failure carries
 * errno and its text.
 */
#include "platform/read_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace pellomar::platform {

Result<std::string, OsError> read_whole_file(const std::filesystem::path& file) {
  using R = Result<std::string, OsError>;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return R::fail({errno, std::strerror(errno)});
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    // errno is saved first because close may overwrite it.
    const int error = errno;
    ::close(fd);
    return R::fail({error, std::strerror(error)});
  }
  ::close(fd);
  return bytes;
}

}  // namespace pellomar::platform
