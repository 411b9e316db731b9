#include "platform/net.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/platform.h"

namespace pellomar::platform {

static NetError net_error(int code) {
  NetError error;
  switch (code) {
    case ETIMEDOUT:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      error.kind = NetError::Kind::TimedOut;
      break;
    case ECONNREFUSED: error.kind = NetError::Kind::Refused; break;
    default: error.kind = NetError::Kind::Other;
  }
  error.text = system_error_text(code);
  return error;
}

static NetError last_net_error() { return net_error(errno); }

static SocketAddress address_of(const sockaddr* address, socklen_t length) {
  SocketAddress out;
  std::memcpy(out.storage.data(), address, length);
  out.length = static_cast<uint32_t>(length);
  return out;
}

Result<std::vector<SocketAddress>, NetError> resolve_host(const std::string& host, uint16_t port) {
  using R = Result<std::vector<SocketAddress>, NetError>;
  // The system reads a name only up to its first NUL, which would look up another host.
  if (host.find('\0') != std::string::npos) return R::fail({NetError::Kind::Other, ::gai_strerror(EAI_NONAME)});
  sockaddr_in literal{};
  if (::inet_pton(AF_INET, host.c_str(), &literal.sin_addr) == 1) {
    literal.sin_family = AF_INET;
    literal.sin_port = htons(port);
    return R({address_of(reinterpret_cast<const sockaddr*>(&literal), sizeof literal)});
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int failed = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); failed != 0) {
    NetError error;
    error.text = failed == EAI_SYSTEM ? system_error_text(errno) : ::gai_strerror(failed);
    return R::fail(error);
  }
  std::vector<SocketAddress> addresses;
  for (const addrinfo* entry = found; entry; entry = entry->ai_next)
    if (entry->ai_addrlen <= sizeof(SocketAddress::storage))
      addresses.push_back(address_of(entry->ai_addr, entry->ai_addrlen));
  ::freeaddrinfo(found);
  return addresses;
}

static timeval timeval_of(std::chrono::milliseconds limit) {
  const auto ms = limit.count() < 0 ? 0 : limit.count();
  return {static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
}

// Waits for a non-blocking connect to finish, polling again after an interruption.
static int finish_connect(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd poll_fd{fd, POLLOUT, 0};
    const int ready = ::poll(&poll_fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &length) != 0) return errno;
    return code;
  }
}

Result<intptr_t, OsError> open_tcp_socket(int family) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return Result<intptr_t, OsError>::fail(OsError{errno, system_error_text(errno)});
  return static_cast<intptr_t>(fd);
}

void close_tcp_socket(intptr_t socket) {
  // Don't retry close on EINTR: the descriptor is gone either way.
  ::close(static_cast<int>(socket));
}

Result<TcpConnection, NetError> TcpConnection::connect(const SocketAddress& address, std::chrono::milliseconds limit) {
  using R = Result<TcpConnection, NetError>;
  const auto* target = reinterpret_cast<const sockaddr*>(address.storage.data());
  const int fd = ::socket(target->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return R::fail(last_net_error());
  TcpConnection connection(fd);
  int code = 0;
  if (::connect(fd, target, address.length) != 0) {
    code = errno == EINPROGRESS ? finish_connect(fd, limit) : errno;
  }
  if (code != 0) return R::fail(net_error(code));
  // Sends and receives block, bounded by their own time-outs.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return R::fail(last_net_error());
  return R(std::move(connection));
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    send_limit_ = other.send_limit_;
    other.handle_ = -1;
  }
  return *this;
}

static Result<void, NetError> set_time_option(intptr_t fd, int option, std::chrono::milliseconds limit) {
  const timeval value = timeval_of(limit);
  if (::setsockopt(static_cast<int>(fd), SOL_SOCKET, option, &value, sizeof value) != 0)
    return Result<void, NetError>::fail(last_net_error());
  return {};
}

Result<void, NetError> TcpConnection::set_send_timeout(std::chrono::milliseconds limit) {
  auto set = set_time_option(handle_, SO_SNDTIMEO, limit);
  if (set) send_limit_ = limit;
  return set;
}

Result<void, NetError> TcpConnection::set_receive_timeout(std::chrono::milliseconds limit) {
  return set_time_option(handle_, SO_RCVTIMEO, limit);
}

// A blocking send under SO_SNDTIMEO that has taken some bytes goes on waiting for the rest and
// returns only when the whole limit has passed, and a stopped peer still frees a few bytes of
// buffer now and then; either way a printer that stopped reading would be noticed late or never.
// Waiting for the socket to become writable makes the limit mean "no room for that long".
Result<size_t, NetError> TcpConnection::send(std::string_view data) {
  using R = Result<size_t, NetError>;
  const int fd = static_cast<int>(handle_);
  const auto deadline = std::chrono::steady_clock::now() + send_limit_;
  for (;;) {
    // MSG_NOSIGNAL: a peer that went away is an error to report, not a signal that ends the process.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<size_t>(sent);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return R::fail(last_net_error());
    int wait_ms = -1;
    if (send_limit_.count() >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return R::fail(net_error(EAGAIN));
      wait_ms = static_cast<int>(left.count());
    }
    pollfd poll_fd{fd, POLLOUT, 0};
    const int ready = ::poll(&poll_fd, 1, wait_ms);
    if (ready == 0) return R::fail(net_error(EAGAIN));
    if (ready < 0 && errno != EINTR) return R::fail(last_net_error());
  }
}

Result<void, NetError> TcpConnection::shutdown_send() {
  if (::shutdown(static_cast<int>(handle_), SHUT_WR) != 0) return Result<void, NetError>::fail(last_net_error());
  return {};
}

Result<size_t, NetError> TcpConnection::receive(std::span<std::byte> buffer) {
  for (;;) {
    const ssize_t got = ::recv(static_cast<int>(handle_), buffer.data(), buffer.size(), 0);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Result<size_t, NetError>::fail(last_net_error());
  }
}

void TcpConnection::close() {
  if (handle_ < 0) return;
  close_tcp_socket(handle_);
  handle_ = -1;
}

}  // namespace pellomar::platform
