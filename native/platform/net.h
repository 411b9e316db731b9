#pragma once
// TCP client sockets for the printer transport and the connectivity probes.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/platform.h"

namespace pellomar::platform {

// A failed socket operation: its class, as the printing messages need it, and the system's text.
struct NetError {
  enum class Kind { TimedOut, Refused, Other };
  Kind kind = Kind::Other;
  std::string text;  // "Connection reset by peer (os error 104)"
};

// One resolved address (IPv4 or IPv6) with its port. Opaque to the modules.
struct SocketAddress {
  std::array<std::byte, 128> storage{};
  uint32_t length = 0;
};

// The addresses of `host` with `port`: an IPv4 address literal as it is, any other host through
// the system's name look-up, every address found in the order found. Fails when the look-up fails.
Result<std::vector<SocketAddress>, NetError> resolve_host(const std::string& host, uint16_t port);

// A new TCP socket of the address family `family` (as the system numbers it), not inherited by
// the processes this one starts: the web engine starts its own with the program's descriptors,
// and a copy there would keep a connection the program closed alive. The caller owns it. Fails
// with the system's error, whose number the asynchronous callers report in their own terms.
Result<intptr_t, OsError> open_tcp_socket(int family);
// Closes a socket of open_tcp_socket that its caller could not hand on.
void close_tcp_socket(intptr_t socket);

// A connected TCP socket, closed when the object ends.
class TcpConnection {
 public:
  // Connects within `limit`; a connect still pending then fails with Kind::TimedOut.
  static Result<TcpConnection, NetError> connect(const SocketAddress& address, std::chrono::milliseconds limit);

  TcpConnection(TcpConnection&& other) noexcept : handle_(other.handle_), send_limit_(other.send_limit_) {
    other.handle_ = -1;
  }
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  ~TcpConnection() { close(); }

  // Limits how long one send may wait for room to take data; a send that finds none for that
  // long fails with Kind::TimedOut.
  Result<void, NetError> set_send_timeout(std::chrono::milliseconds limit);
  // Sends some of `data` (a send interrupted by a signal is repeated): the count taken.
  Result<size_t, NetError> send(std::string_view data);
  // Shuts down the sending direction; the peer sees the end of the data.
  Result<void, NetError> shutdown_send();
  Result<void, NetError> set_receive_timeout(std::chrono::milliseconds limit);
  // Receives at most `buffer.size()` bytes; 0 when the peer has closed.
  Result<size_t, NetError> receive(std::span<std::byte> buffer);
  void close();

 private:
  explicit TcpConnection(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;
  std::chrono::milliseconds send_limit_{-1};  // none
};

}  // namespace pellomar::platform
