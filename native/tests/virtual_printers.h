#pragma once
// Printers on 127.0.0.1 for the transport tests: each listens on a port of its own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellomar::test_support {

// Accepts connections one after another and records what each one sent until its end.
class RecordingPrinter {
 public:
  // `read_delay` slows the reading down to 64 KiB per delay (a printer that is slow but keeps
  // taking data).
  explicit RecordingPrinter(std::chrono::milliseconds read_delay = std::chrono::milliseconds(0));
  ~RecordingPrinter();
  uint16_t port() const { return port_; }
  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }
  // The jobs received so far, after waiting up to `limit` for at least `count` of them.
  std::vector<std::string> jobs(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Stops reading the connection that is open now (the sender's writes start to block).
  void stop_reading() { reading_ = false; }

 private:
  void serve();
  int listener_ = -1;
  uint16_t port_ = 0;
  std::chrono::milliseconds read_delay_;
  std::atomic<bool> reading_{true};
  std::atomic<bool> closing_{false};
  std::mutex lock_;
  std::condition_variable received_;
  std::vector<std::string> jobs_;
  std::thread thread_;
};

// Accepts connections and never reads from them: its socket buffers fill and stay full.
class StalledPrinter {
 public:
  StalledPrinter();
  ~StalledPrinter();
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> closing_{false};
  std::vector<int> connections_;
  std::mutex lock_;
  std::thread thread_;
};

// Listens but never accepts, with its accept queue already full: connects to it time out.
class SilentPrinter {
 public:
  SilentPrinter();
  ~SilentPrinter();
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  uint16_t port_ = 0;
};

// A loopback port where nothing listens: connects to it are refused.
uint16_t refusing_port();

}  // namespace pellomar::test_support
