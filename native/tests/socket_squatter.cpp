// Plays another local user who takes the station's socket names first:
//   pellomar-test-squatter UID NAME...
// NAME is "abstract:<name>" or "file:<path>". Takes the identity UID, listens on every name,
// prints "ready", then prints one line "received on NAME: BYTES" for every connection that
// brings something.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: pellomar-test-squatter UID NAME...\n");
    return 2;
  }
  const auto uid = static_cast<uid_t>(std::strtoul(argv[1], nullptr, 10));
  if (::setgid(uid) != 0 || ::setuid(uid) != 0) {
    std::perror("setuid");
    return 1;
  }
  std::vector<pollfd> listeners;
  std::vector<std::string> names;
  for (int i = 2; i < argc; ++i) {
    const std::string name = argv[i];
    const bool abstract = name.starts_with("abstract:");
    const std::string where = name.substr(name.find(':') + 1);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (where.size() + 2 > sizeof address.sun_path) return 2;
    std::memcpy(address.sun_path + (abstract ? 1 : 0), where.data(), where.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + where.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (abstract && fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 &&
        errno == EADDRINUSE) {
      // Someone holds the old name already (a copy of the old build): taken is taken.
      std::printf("held already: %s\n", name.c_str());
      ::close(fd);
      continue;
    }
    if (fd < 0 || (!abstract && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) ||
        ::listen(fd, 8) != 0) {
      std::perror(name.c_str());
      return 1;
    }
    listeners.push_back({fd, POLLIN, 0});
    names.push_back(name);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    if (::poll(listeners.data(), listeners.size(), -1) < 0) continue;
    for (size_t i = 0; i < listeners.size(); ++i) {
      if (!(listeners[i].revents & POLLIN)) continue;
      const int connection = ::accept(listeners[i].fd, nullptr, nullptr);
      if (connection < 0) continue;
      std::string bytes;
      char buffer[4096];
      // A short wait: a probe sends nothing and may keep the connection open.
      pollfd wait{connection, POLLIN, 0};
      while (::poll(&wait, 1, 2000) > 0) {
        const ssize_t got = ::read(connection, buffer, sizeof buffer);
        if (got <= 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
      }
      ::close(connection);
      if (!bytes.empty()) {
        std::printf("received on %s: %s\n", names[i].c_str(), bytes.c_str());
        std::fflush(stdout);
      }
    }
  }
}
