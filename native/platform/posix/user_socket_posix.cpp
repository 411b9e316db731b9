/*
 * Lets each user's copies of the program find one running copy through a Unix socket, so a new
 * copy either hands work to it or becomes the listener. The socket folder is XDG_RUNTIME_DIR when
 * that is a private absolute folder, else a caller-given fallback; with no runtime folder, an
 * earlier place under the cache folder is also tried. claim_user_socket holds a lock file beside
 * the socket and tries to connect through reach_at. Only when no same-user copy answers does it
 * remove the old file and bind a listener. hand_over sends a request, half-closes, and waits for
 * an acknowledgement before a deadline.
 */
#include "platform/user_socket.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/private_folder.h"

namespace pellomar::platform {

namespace fs = std::filesystem;

static constexpr const char* EARLIER_FOLDER = "pellomar-sockets";

static std::optional<fs::path> runtime_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative, unset or non-private XDG_RUNTIME_DIR gives nullopt, which sends callers to the
  // fallback.
  if (runtime && runtime[0] == '/' && private_folder_fault(runtime).empty()) return fs::path(runtime);
  return std::nullopt;
}

Result<fs::path> user_socket_folder(const fs::path& fallback) {
  if (auto runtime = runtime_folder()) return *runtime;

  if (fallback.empty()) return Result<fs::path>::fail("there is no private folder for the user's sockets");
  // The fallback's parent is made first; open_private_folder then creates and checks the fallback.
  // Its descriptor is only needed for that check, so it is closed at once.
  const fs::path above = fallback.parent_path();
  if (auto made = create_private_folders(above); !made)
    return Result<fs::path>::fail(above.string() + ": " + system_error_text(made.error()));
  auto opened = open_private_folder(fallback);
  if (!opened) return Failure{opened.error()};
  ::close(opened.value());
  return fallback;
}

std::optional<fs::path> earlier_socket_path(std::string_view name) {
  // The earlier place is only looked at when there is no runtime folder. It is never created here,
  // so it must already exist and pass the private check.
  if (runtime_folder()) return std::nullopt;
  const auto cache = user_cache_folder();
  if (!cache) return std::nullopt;
  const fs::path folder = *cache / EARLIER_FOLDER;
  if (!private_folder_fault(folder).empty()) return std::nullopt;
  return folder / fs::path(std::string(name));
}

Result<fs::path> user_socket_path(const fs::path& fallback, std::string_view name) {
  auto folder = user_socket_folder(fallback);
  if (!folder) return folder;
  fs::path path = folder.value() / fs::path(std::string(name));
  // sun_path needs room for the path and its terminating NUL. With Linux's 108-byte sun_path, a
  // 107-byte path fits and a 108-byte one fails.
  if (path.native().size() + 1 > sizeof(sockaddr_un{}.sun_path))
    return Result<fs::path>::fail(path.string() + " is too long for a socket");
  return path;
}

static sockaddr_un address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The zeroed address supplies the terminating NUL, and the min keeps a long path inside
  // sun_path.
  std::memcpy(address.sun_path, path.c_str(), std::min(path.native().size(), sizeof address.sun_path - 1));
  return address;
}

bool peer_is_same_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  // A failed getsockopt or a short credential length counts as a different user.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
         peer.uid == ::geteuid();
}

bool socket_file_is_ours(const fs::path& path) {
  struct stat info {};
  // lstat does not follow links, so a symlink at the path fails S_ISSOCK and is not counted as
  // ours.
  return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid();
}

// How long a connection waits for room in a listener's queue: a copy that runs takes it at once.
static constexpr timeval QUEUE_WAIT{.tv_sec = 2, .tv_usec = 0};

Reached connect_same_user(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  // Bounds the connect's wait on a full queue.
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &QUEUE_WAIT, sizeof QUEUE_WAIT);
  const sockaddr_un address = address_of(path);
  int result = 0;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  // A connection to a listener of another user is closed and counts as not reached.
  if (result == 0 && peer_is_same_user(fd)) return {.fd = fd};
  // EAGAIN means the listener's queue stayed full past QUEUE_WAIT. errno is read before close can
  // change it.
  const bool full = result != 0 && errno == EAGAIN;
  ::close(fd);
  // A full queue tells nothing of the listener; the file's owner does.
  return {.busy = full && socket_file_is_ours(path)};
}

void close_socket(int fd) { ::close(fd); }

// The running copy at `socket_path`, else at the earlier versions' place of `name`.
static Reached reach_at(const fs::path& socket_path, std::string_view name) {
  const Reached reached = connect_same_user(socket_path);
  // A busy listener is reported as it is; only a failed connect falls through to the earlier
  // place.
  if (reached.fd >= 0 || reached.busy) return reached;
  if (const auto earlier = earlier_socket_path(name)) return connect_same_user(*earlier);
  return {};
}

Result<Reached> reach_running_copy(const fs::path& fallback, std::string_view name) {
  auto path = user_socket_path(fallback, name);
  if (!path) return Failure{path.error()};
  return reach_at(path.value(), name);
}

// Waits until `fd` is ready for `events` or `deadline` passes; false then.
static bool ready_by(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    // Rounding up keeps a remainder of 0.4 ms as 1 ms, so the last fraction is still waited for
    // instead of counting as expired.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{.fd = fd, .events = events, .revents = 0};
    // The 60000 ms cap keeps the cast to int in range for long limits; each pass recomputes what
    // is left.
    const int result = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (result > 0) return true;
    // A poll timeout (0) or EINTR loops, and the next pass returns false once the deadline has
    // passed.
    if (result < 0 && errno != EINTR) return false;
  }
}

static HandOverAnswer exchange(int fd, std::string_view request, std::string_view ack,
                               std::chrono::steady_clock::time_point deadline) {
  for (size_t sent = 0; sent < request.size();) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE. MSG_DONTWAIT leaves all waiting to
    // ready_by and its deadline.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!ready_by(fd, POLLOUT, deadline)) return HandOverAnswer::NotTaken;
    } else {
      return HandOverAnswer::NotTaken;  // it closed before it had the request
    }
  }
  // The end of the request is the copy's sign to act on it.
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[64];
  // Reads until at least ack.size() bytes have come; any extra bytes in the last chunk are kept
  // and ignored by starts_with. With ack "ok", an answer "ok\n" is Taken and "no" is Unconfirmed.
  while (answer.size() < ack.size()) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      answer.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return HandOverAnswer::Unconfirmed;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!ready_by(fd, POLLIN, deadline)) return HandOverAnswer::NotTaken;
    } else {
      return HandOverAnswer::NotTaken;  // it closed with the request unread
    }
  }
  return answer.starts_with(ack) ? HandOverAnswer::Taken : HandOverAnswer::Unconfirmed;
}

HandOverAnswer hand_over(int connected, std::string_view request, std::string_view ack,
                         std::chrono::milliseconds limit) {
  // hand_over owns `connected` and closes it whatever the answer.
  const HandOverAnswer answer = exchange(connected, request, ack, std::chrono::steady_clock::now() + limit);
  ::close(connected);
  return answer;
}

// Holds an exclusive lock on `path` for its lifetime; without the file it holds nothing, and the
// claim goes on unguarded.
class FileLock {
 public:
  // O_NOFOLLOW refuses a symlink at the lock path; fd_ is then -1 and nothing is locked. flock is
  // retried only on EINTR.
  explicit FileLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    // Closing the descriptor releases the flock.
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

Result<SocketClaim> claim_user_socket(const fs::path& fallback, std::string_view name) {
  auto path = user_socket_path(fallback, name);
  if (!path) return Failure{path.error()};
  const fs::path& socket_path = path.value();
  // The lock lasts until this function returns, so claimers that open the lock file check and bind
  // one at a time.
  FileLock lock(fs::path(socket_path).concat(".lock"));

  // When a copy answers or is busy, no listener is made, and the caller gets the connection or the
  // busy mark.
  if (const Reached running = reach_at(socket_path, name); running.fd >= 0 || running.busy)
    return SocketClaim{.connected = running.fd, .busy = running.busy};

  // Nobody of ours listens: whatever is left there (a crashed copy's file, another user's
  // socket) goes, and the name is ours.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
    return Result<SocketClaim>::fail(socket_path.string() + ": " + system_error_text(errno));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Result<SocketClaim>::fail(socket_path.string() + ": " + system_error_text(errno));
  const sockaddr_un address = address_of(socket_path);
  // Binding creates the socket file; the backlog of 16 is how many connections can wait before
  // connect_same_user sees a full queue.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    // errno is kept before close can overwrite it.
    const int error = errno;
    ::close(fd);
    return Result<SocketClaim>::fail(socket_path.string() + ": " + system_error_text(error));
  }
  return SocketClaim{.listening = fd};
}

}  // namespace pellomar::platform
