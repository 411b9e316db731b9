/*
 * Resolves host names and connects TCP sockets with a time limit, then sends and receives within
 * limits of their own. Winsock is started on first use by any of the entry points. A connection
 * connects without blocking and waits in finish_connect, then goes back to blocking. Each send
 * switches to non-blocking again and polls for room until the connection's stored send limit runs
 * out. Each receive reads the limit back from SO_RCVTIMEO, where set_receive_timeout put it, and
 * polls for that long before it reads.
 */
#include "platform/net.h"

#include <algorithm>
#include <cstring>

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/platform.h"
#include "platform/win32/wide.h"

namespace pellomar::platform {

namespace {
// Winsock is started once, before the first socket, and left running for the process.
struct Winsock {
  // Holds what WSAStartup answered: 0 when Winsock runs, otherwise the code each entry point fails
  // with.
  int started = WSAEINVAL;
  Winsock() {
    WSADATA data;
    started = ::WSAStartup(MAKEWORD(2, 2), &data);
  }
};
}  // namespace

// A function-local static, so WSAStartup runs on the first call only and concurrent first calls
// wait for it; a failed start is kept and never retried.
static int start_winsock() {
  static const Winsock winsock;
  return winsock.started;
}

// A would-block code counts as a time-out, as does a real time-out; every error keeps the system's
// text along with its code.
static NetError net_error(int code) {
  NetError error;
  switch (code) {
    case WSAETIMEDOUT:
    case WSAEWOULDBLOCK: error.kind = NetError::Kind::TimedOut; break;
    case WSAECONNREFUSED: error.kind = NetError::Kind::Refused; break;
    default: error.kind = NetError::Kind::Other;
  }
  error.text = system_error_text(code);
  return error;
}

static NetError last_net_error() { return net_error(::WSAGetLastError()); }

// Copies the raw address bytes; callers keep `length` within the storage, and resolve_host skips
// longer entries.
static SocketAddress address_of(const sockaddr* address, size_t length) {
  SocketAddress out;
  std::memcpy(out.storage.data(), address, length);
  out.length = static_cast<uint32_t>(length);
  return out;
}

Result<std::vector<SocketAddress>, NetError> resolve_host(const std::string& host, uint16_t port) {
  using R = Result<std::vector<SocketAddress>, NetError>;
  if (const int started = start_winsock(); started != 0) return R::fail(net_error(started));
  // The system reads a name only up to its first NUL, which would look up another host.
  if (host.find('\0') != std::string::npos) return R::fail(net_error(WSAHOST_NOT_FOUND));
  sockaddr_in literal{};
  if (::inet_pton(AF_INET, host.c_str(), &literal.sin_addr) == 1) {
    literal.sin_family = AF_INET;
    literal.sin_port = htons(port);
    return R({address_of(reinterpret_cast<const sockaddr*>(&literal), sizeof literal)});
  }
  // AF_UNSPEC asks for IPv4 and IPv6 answers alike; SOCK_STREAM keeps the answers to stream
  // sockets.
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  const std::wstring name = win32::wide(host);
  const std::wstring service = std::to_wstring(port);
  // A failed lookup is always of kind Other, never TimedOut or Refused.
  if (const int failed = ::GetAddrInfoW(name.c_str(), service.c_str(), &hints, &found); failed != 0)
    return R::fail({NetError::Kind::Other, system_error_text(failed)});
  std::vector<SocketAddress> addresses;
  // Addresses stay in the system's order; when every entry is too long the empty list is still a
  // success.
  for (const ADDRINFOW* entry = found; entry; entry = entry->ai_next)
    if (entry->ai_addrlen <= sizeof(SocketAddress::storage))
      addresses.push_back(address_of(entry->ai_addr, entry->ai_addrlen));
  ::FreeAddrInfoW(found);
  return addresses;
}

// FIONBIO takes nonzero to mean non-blocking, hence the inverted flag.
static bool set_blocking(SOCKET socket, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  return ::ioctlsocket(socket, FIONBIO, &non_blocking) == 0;
}

// Milliseconds left until `deadline`, at least 0.
static int64_t left_ms(std::chrono::steady_clock::time_point deadline) {
  // Rounded up, so 0.4 ms still left counts as 1 ms rather than as a deadline already passed.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : left.count();
}

// Waits for a non-blocking connect to finish; a refused connect shows among the exceptions.
static int finish_connect(SOCKET socket, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket, &writable);
  FD_SET(socket, &failed);
  const int64_t ms = left_ms(deadline);
  // The wait is split into seconds and microseconds: 2500 ms gives {2, 500000}.
  timeval wait{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
  // A single wait with no retry; Winsock ignores the first argument.
  const int ready = ::select(0, nullptr, &writable, &failed, &wait);
  if (ready == SOCKET_ERROR) return ::WSAGetLastError();
  if (ready == 0) return WSAETIMEDOUT;
  int code = 0;
  int length = sizeof code;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length) != 0)
    return ::WSAGetLastError();
  // A socket in the exception set whose SO_ERROR is still 0 is taken as refused; otherwise
  // SO_ERROR decides, 0 meaning connected.
  return FD_ISSET(socket, &failed) && code == 0 ? WSAECONNREFUSED : code;
}

// Gives the raw socket as an intptr_t, kept out of started programs by WSA_FLAG_NO_HANDLE_INHERIT;
// close it with close_tcp_socket.
Result<intptr_t, OsError> open_tcp_socket(int family) {
  using R = Result<intptr_t, OsError>;
  if (const int started = start_winsock(); started != 0) return R::fail(OsError{started, system_error_text(started)});
  // Overlapped, as the asynchronous callers wait on it through a completion port.
  const SOCKET socket =
      ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) {
    const int code = ::WSAGetLastError();
    return R::fail(OsError{code, system_error_text(code)});
  }
  return static_cast<intptr_t>(socket);
}

void close_tcp_socket(intptr_t socket) { ::closesocket(static_cast<SOCKET>(socket)); }

Result<TcpConnection, NetError> TcpConnection::connect(const SocketAddress& address, std::chrono::milliseconds limit) {
  using R = Result<TcpConnection, NetError>;
  if (const int started = start_winsock(); started != 0) return R::fail(net_error(started));
  const auto* target = reinterpret_cast<const sockaddr*>(address.storage.data());
  // Not overlapped, unlike open_tcp_socket, because this connection does its own blocking and
  // polled calls.
  const SOCKET socket =
      ::WSASocketW(target->sa_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET) return R::fail(last_net_error());
  TcpConnection connection(static_cast<intptr_t>(socket));
  if (!set_blocking(socket, false)) return R::fail(last_net_error());
  int code = 0;
  // A non-blocking connect usually answers WSAEWOULDBLOCK, and only then is the limit waited out;
  // an immediate success leaves the code at 0.
  if (::connect(socket, target, static_cast<int>(address.length)) != 0) {
    code = ::WSAGetLastError();
    if (code == WSAEWOULDBLOCK) code = finish_connect(socket, limit);
  }
  if (code != 0) return R::fail(net_error(code));
  // Receives block, bounded by their time-out; sends wait for room themselves.
  if (!set_blocking(socket, true)) return R::fail(last_net_error());
  return R(std::move(connection));
}

// Closes what this one held, takes the other's handle and send limit, and leaves the other at -1
// so that its close does nothing.
TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    send_limit_ = other.send_limit_;
    other.handle_ = -1;
  }
  return *this;
}

// Only stored here: send measures its own wait for room against it, and a negative limit means
// waiting without end.
Result<void, NetError> TcpConnection::set_send_timeout(std::chrono::milliseconds limit) {
  send_limit_ = limit;
  return {};
}

// The limit is kept on the socket, where receive reads it back; a limit of 0 ms becomes 1 ms.
Result<void, NetError> TcpConnection::set_receive_timeout(std::chrono::milliseconds limit) {
  // Winsock takes the limit as a DWORD of milliseconds; 0 would mean no limit at all.
  const DWORD ms = static_cast<DWORD>(std::max<int64_t>(limit.count(), 1));
  if (::setsockopt(static_cast<SOCKET>(handle_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                   sizeof ms) != 0)
    return Result<void, NetError>::fail(last_net_error());
  return {};
}

// A blocking send returns only once Winsock has taken all of the data, so a printer that stopped
// reading would hold it for the whole limit or beyond. Sending without blocking and waiting for
// room makes the limit mean "no room for that long", as it does on the other systems.
Result<size_t, NetError> TcpConnection::send(std::string_view data) {
  using R = Result<size_t, NetError>;
  const auto socket = static_cast<SOCKET>(handle_);
  // One deadline covers every retry of this call.
  const auto deadline = std::chrono::steady_clock::now() + send_limit_;
  if (!set_blocking(socket, false)) return R::fail(last_net_error());
  struct Restore {
    SOCKET socket;
    ~Restore() { set_blocking(socket, true); }
  } restore{socket};
  // At most 2^30 bytes go per call, so the count fits an int; only the count sent is returned, and
  // the caller sends the rest.
  const int chunk = static_cast<int>(std::min<size_t>(data.size(), 1u << 30));
  for (;;) {
    const int sent = ::send(socket, data.data(), chunk, 0);
    if (sent != SOCKET_ERROR) return static_cast<size_t>(sent);
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return R::fail(last_net_error());
    // -1 makes WSAPoll wait without end when the send limit is negative.
    int wait_ms = -1;
    if (send_limit_.count() >= 0) {
      const int64_t left = left_ms(deadline);
      // Once the deadline has passed, the call fails as timed out without another poll.
      if (left <= 0) return R::fail(net_error(WSAETIMEDOUT));
      wait_ms = static_cast<int>(left);
    }
    // Waits until there is room to write, and the loop then tries the same send again.
    WSAPOLLFD poll{socket, POLLWRNORM, 0};
    const int ready = ::WSAPoll(&poll, 1, wait_ms);
    if (ready == 0) return R::fail(net_error(WSAETIMEDOUT));
    if (ready == SOCKET_ERROR) return R::fail(last_net_error());
  }
}

Result<void, NetError> TcpConnection::shutdown_send() {
  if (::shutdown(static_cast<SOCKET>(handle_), SD_SEND) != 0) return Result<void, NetError>::fail(last_net_error());
  return {};
}

// Not every Winsock honours SO_RCVTIMEO on a blocking receive, so the limit kept there is
// waited out before the receive.
Result<size_t, NetError> TcpConnection::receive(std::span<std::byte> buffer) {
  using R = Result<size_t, NetError>;
  const auto socket = static_cast<SOCKET>(handle_);
  // SO_RCVTIMEO is 0 until set_receive_timeout sets it; in that case the receive blocks with no
  // limit.
  DWORD limit_ms = 0;
  int length = sizeof limit_ms;
  if (::getsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&limit_ms), &length) != 0)
    return R::fail(last_net_error());
  if (limit_ms != 0) {
    WSAPOLLFD poll{socket, POLLRDNORM, 0};
    // Waits for readable data at most that long, for example 1500 ms; recv is called only after
    // that, so it does not block past the limit.
    const int ready = ::WSAPoll(&poll, 1, static_cast<INT>(limit_ms));
    if (ready == 0) return R::fail(net_error(WSAETIMEDOUT));
    if (ready == SOCKET_ERROR) return R::fail(last_net_error());
  }
  const int size = static_cast<int>(std::min<size_t>(buffer.size(), 1u << 30));
  // A result of 0 bytes means the peer ended its side, and it is passed on as it is.
  const int got = ::recv(socket, reinterpret_cast<char*>(buffer.data()), size, 0);
  if (got == SOCKET_ERROR) return R::fail(last_net_error());
  return static_cast<size_t>(got);
}

// Does nothing when the connection is already closed or has been moved from.
void TcpConnection::close() {
  if (handle_ < 0) return;
  close_tcp_socket(handle_);
  handle_ = -1;
}

}  // namespace pellomar::platform
