#include "platform/named_mutex.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace platform {

std::string named_mutex_socket_name(std::string_view name) {
  return std::string(name) + "." + std::to_string(::getuid());
}

MutexProbe probe_named_mutex(std::string_view name) {
  const std::string socket_name = named_mutex_socket_name(name);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Abstract names start with a NUL; one that does not fit cannot be held by anyone.
  if (socket_name.size() + 1 > sizeof address.sun_path) return MutexProbe::Absent;
  std::memcpy(address.sun_path + 1, socket_name.data(), socket_name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socket_name.size());

  // Non-blocking, so a holder that is slow to accept can never hold up the caller.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return MutexProbe::Absent;
  int result = 0;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
  } while (result != 0 && errno == EINTR);
  const int error = result == 0 ? 0 : errno;
  ::close(fd);
  switch (error) {
    case 0:
    case EAGAIN:       // a listener whose queue is full is still a listener
    case EINPROGRESS:
      return MutexProbe::Present;
    case EACCES:
    case EPERM:
      return MutexProbe::AccessDenied;
    default:
      return MutexProbe::Absent;
  }
}

}  // namespace platform
