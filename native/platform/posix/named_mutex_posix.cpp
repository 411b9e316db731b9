#include "platform/named_mutex.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/user_socket.h"

namespace pellomar::platform {

// The earlier build's probe: it listens in the runtime folder, or where builds before the programs
// had folders of their own put their sockets. Nothing is made for a probe.
static std::optional<std::filesystem::path> holder_path(std::string_view name) {
  if (auto earlier = earlier_socket_path(name)) return earlier;
  auto path = user_socket_path({}, name);  // the runtime folder, when it serves
  if (!path) return std::nullopt;
  return path.value();
}

MutexProbe probe_named_mutex(std::string_view name) {
  const auto path = holder_path(name);
  if (!path || path->native().size() + 1 > sizeof(sockaddr_un{}.sun_path)) return MutexProbe::Absent;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path->c_str(), path->native().size());

  // Non-blocking, so a holder that is slow to accept can never hold up the caller.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return MutexProbe::Absent;
  int result = 0;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  const int error = result == 0 ? 0 : errno;
  bool ours = false;
  if (error == 0) {
    ours = peer_is_same_user(fd);
  } else if (error == EAGAIN || error == EINPROGRESS) {
    // A listener whose queue is full tells nothing of itself; the file's owner does.
    ours = socket_file_is_ours(*path);
  }
  ::close(fd);
  // Nothing there, a stale file, or another user's listener: nobody of ours runs.
  return ours ? MutexProbe::Present : MutexProbe::Absent;
}

}  // namespace pellomar::platform
