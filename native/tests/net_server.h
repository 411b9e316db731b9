#pragma once
// Loopback servers for the network client tests: each connection is handed to a test's own
// function on a thread of its own, over plain TCP or TLS, with helpers to read a request head,
// write raw bytes and speak WebSocket frames by hand (so a test can fragment, ping, close or
// vanish mid-frame). Certificates are made at test time with the `openssl` command.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/test_support.h"

namespace pellomar::test_support {

class Conn {
 public:
  Conn(int fd, void* ssl) : fd_(fd), ssl_(ssl) {}
  // The request head up to its blank line; empty when the peer closed first.
  std::string read_head();
  // Exactly n more bytes (fewer when the peer closed).
  std::string read_exact(size_t n);
  bool write(std::string_view bytes);
  void close();
  // Ends a plain TCP connection with a reset instead of an orderly close.
  void reset();

  // WebSocket, server side: answers the upgrade in `head` with 101.
  void ws_accept(const std::string& head);
  void ws_frame(uint8_t opcode, std::string_view payload, bool fin = true);
  struct Frame {
    bool ok = false;
    bool fin = false;
    uint8_t opcode = 0;
    std::string payload;
  };
  Frame ws_read();

 private:
  long read_some(char* into, size_t size);
  int fd_;
  void* ssl_;
  std::string pending_;
};

// The value of a header in a request head (name in any case), or none.
std::optional<std::string> header_value(const std::string& head, std::string_view name);

class NetServer {
 public:
  struct Tls {
    std::filesystem::path certificate;  // PEM chain
    std::filesystem::path key;
  };
  using Handler = std::function<void(Conn&)>;

  explicit NetServer(Handler handler, std::optional<Tls> tls = std::nullopt);
  ~NetServer();
  NetServer(const NetServer&) = delete;
  NetServer& operator=(const NetServer&) = delete;

  uint16_t port() const { return port_; }
  // Connections accepted so far (TLS handshakes that failed included).
  int accepted() const { return accepted_; }

 private:
  void accept_loop();
  Handler handler_;
  void* tls_context_ = nullptr;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::mutex lock_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A test authority and certificates made once per test run with the `openssl` command.
struct TestPki {
  std::filesystem::path folder;
  std::filesystem::path authority;  // ca.pem, to be trusted by the client
  NetServer::Tls good;              // localhost and 127.0.0.1, signed by the authority
  NetServer::Tls wrong_host;        // other.example only
  NetServer::Tls expired;           // localhost, ran out in 2020
  NetServer::Tls unknown;           // localhost, signed by an authority nobody trusts
  static const TestPki& get();
};

}  // namespace pellomar::test_support
