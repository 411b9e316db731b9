// Hands a start over to this user's running station as a second start of the program does, but
// without a display: scripts/run asks it first, so that it starts no display for a copy that
// would only hand over and end.
//   pellomar-hand-over
// Exit 0: a running copy took the start (it opens its Settings window where it runs); 3: no copy
// of this user runs; 1: the guard's socket folder cannot be had (the program says why when it
// starts).
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/user_socket.h"
#include "hosta/app_folders.h"
#include "hosta/hand_over.h"
#include "src/build_constants.h"

int main() {
  using namespace pellomar;
  const std::string name = std::string(build_constants::IDENTIFIER) + "-sim";
  const auto fallback = hosta::app_folders(build_constants::IDENTIFIER).sockets;
  const auto path = platform::user_socket_path(fallback.value_or(std::filesystem::path()), name);
  if (!path) {
    std::fprintf(stderr, "pellomar-hand-over: %s.\n", path.error().c_str());
    return 1;
  }
  // Where the program looks, in the same order.
  int fd = platform::connect_same_user(path.value());
  if (fd < 0) {
    if (const auto earlier = platform::earlier_socket_path(name)) fd = platform::connect_same_user(*earlier);
  }
  if (fd < 0) return 3;

  hosta::HandOver start;
  std::error_code error;
  start.working_folder = std::filesystem::current_path(error).string();
  const std::string text = hosta::hand_over_text(start);
  for (size_t sent = 0; sent < text.size();) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::fprintf(stderr, "pellomar-hand-over: the running copy closed the connection.\n");
      ::close(fd);
      return 1;
    }
    sent += static_cast<size_t>(n);
  }
  ::close(fd);
  return 0;
}
