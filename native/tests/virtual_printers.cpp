#include "tests/virtual_printers.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pellomar::test_support {

static sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A listener on 127.0.0.1 at a port the system picks; `receive_buffer` > 0 shrinks the buffer
// that accepted connections inherit.
static int listen_on_loopback(int backlog, uint16_t& port, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in address = loopback(0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0)
    throw std::runtime_error("cannot listen on the loopback address");
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Waits up to 50 ms for `fd` to be readable, so loops can notice that they should end.
static bool readable(int fd) {
  pollfd poll_fd{fd, POLLIN, 0};
  return ::poll(&poll_fd, 1, 50) > 0;
}

RecordingPrinter::RecordingPrinter(std::chrono::milliseconds read_delay) : read_delay_(read_delay) {
  // A small fixed receive buffer keeps a slow printer from taking megabytes ahead of its reading.
  listener_ = listen_on_loopback(16, port_, read_delay.count() > 0 ? 65536 : 0);
  thread_ = std::thread([this] { serve(); });
}

RecordingPrinter::~RecordingPrinter() {
  closing_ = true;
  thread_.join();
  ::close(listener_);
}

void RecordingPrinter::serve() {
  while (!closing_) {
    if (!readable(listener_)) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    std::string job;
    char buffer[65536];
    const size_t read_size = sizeof buffer;
    while (!closing_) {
      if (!reading_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      if (!readable(connection)) continue;
      const ssize_t got = ::recv(connection, buffer, read_size, 0);
      if (got <= 0) break;
      job.append(buffer, static_cast<size_t>(got));
      if (read_delay_.count() > 0) std::this_thread::sleep_for(read_delay_);
    }
    ::close(connection);
    reading_ = true;
    {
      std::lock_guard lock(lock_);
      jobs_.push_back(std::move(job));
    }
    received_.notify_all();
  }
}

std::vector<std::string> RecordingPrinter::jobs(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(lock_);
  received_.wait_for(lock, limit, [&] { return jobs_.size() >= count; });
  return jobs_;
}

StalledPrinter::StalledPrinter() {
  listener_ = listen_on_loopback(16, port_, 1048576);
  thread_ = std::thread([this] {
    while (!closing_) {
      if (!readable(listener_)) continue;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      std::lock_guard lock(lock_);
      if (connection >= 0) connections_.push_back(connection);
    }
  });
}

StalledPrinter::~StalledPrinter() {
  closing_ = true;
  thread_.join();
  for (int connection : connections_) ::close(connection);
  ::close(listener_);
}

SilentPrinter::SilentPrinter() {
  listener_ = listen_on_loopback(0, port_);
  // With a backlog of 0 one waiting connection fills the accept queue; the system then drops
  // further connection requests instead of refusing them.
  filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port_);
  if (::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot fill the accept queue");
}

SilentPrinter::~SilentPrinter() {
  ::close(filler_);
  ::close(listener_);
}

uint16_t refusing_port() {
  uint16_t port = 0;
  ::close(listen_on_loopback(1, port));
  return port;
}

}  // namespace pellomar::test_support
