#pragma once
// Sending finished bytes to one printer target: a shared printer of this PC (by share name) or a
// network printer (host:port, raw TCP). One job per target at a time across the process; the
// writing runs on a worker thread of its own that the caller waits for with a time limit.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/net.h"

namespace pellomar {

struct PrintTimeouts {
  std::chrono::nanoseconds connect_timeout;  // each TCP connect attempt
  std::chrono::nanoseconds write_timeout;    // the socket's send time-out
  std::chrono::nanoseconds wait_timeout;     // the previous job on the target; a shared-printer write
};

// What every print command sends with.
inline constexpr PrintTimeouts PRINT_TIMEOUTS{std::chrono::seconds(5), std::chrono::seconds(10),
                                              std::chrono::seconds(15)};

inline constexpr uint16_t DEFAULT_PRINTER_PORT = 9100;

// The key under which a target is busy: white space trimmed at both ends, A-Z lower-cased.
std::string busy_key(std::string_view target);

// A share target holds no ':' or begins with two backslashes; every other target is host:port.
bool is_share_target(std::string_view target);

// "\\localhost\" followed by the target as received: where Windows takes a shared printer's job.
std::string share_path(std::string_view target);

// How answers and sentences name the shared printer `target`: its share path on Windows, its
// CUPS queue here.
std::string shared_printer_text(std::string_view target);

// Fails, with the sentence that shows it, when the target holds a control character, C1 controls
// included: the system ends a queue, share or host name at a NUL, and the port's trim of white
// space drops a NEL (U+0085), so the job could go to another printer.
Status check_target_characters(std::string_view target);

// A port text read as "+"? digits with a value up to 65535; anything else is DEFAULT_PRINTER_PORT.
uint16_t read_port(std::string_view text);

struct HostPort {
  std::string host;
  uint16_t port = DEFAULT_PRINTER_PORT;
};

// The host before the first ':' and the port text after it (further colons included), both as
// they are; a target without ':' has an empty port text.
std::pair<std::string_view, std::string_view> host_and_port_text(std::string_view target);

// The host as it is and the port text trimmed, then read_port.
HostPort split_host_port(std::string_view target);

// "host:port", the port in plain decimal: how the network messages show a printer.
std::string address_text(const HostPort& printer);

// Sends `bytes` to `target` and answers the resolved target (shared_printer_text of a share
// target, the target as received of a network target) or the sentence that says what went wrong. A
// target with a control character is refused before anything is sent or made busy. Waits
// at most `wait_timeout` for the previous job on the same target, then at most `wait_timeout`
// for a share write or connect + write + 5 s for a network send; a worker that overruns keeps
// the target busy until it really ends.
Result<std::string> send_to_target(std::string_view target, std::string_view bytes, const PrintTimeouts& timeouts);

// Owns one busy key while a job is in flight; the key is released when the guard ends.
class BusyTarget {
 public:
  BusyTarget(BusyTarget&& other) noexcept : key_(std::move(other.key_)), held_(other.held_) { other.held_ = false; }
  BusyTarget& operator=(BusyTarget&&) = delete;
  BusyTarget(const BusyTarget&) = delete;
  ~BusyTarget() { release(); }
  void release();

 private:
  friend std::optional<BusyTarget> take_busy_target(std::string_view key,
                                                    std::chrono::steady_clock::time_point deadline);
  explicit BusyTarget(std::string key) : key_(std::move(key)), held_(true) {}
  std::string key_;
  bool held_;
};

// Waits until no job holds `key`, then takes it; nullopt when `deadline` passes first.
std::optional<BusyTarget> take_busy_target(std::string_view key, std::chrono::steady_clock::time_point deadline);

// Connects to the first of `addresses` that answers, trying them in order. Fails with the
// sentence of the last failed attempt, or the stopped sentence when `cancelled` is found set.
Result<platform::TcpConnection> connect_to_printer(const std::vector<platform::SocketAddress>& addresses,
                                                   const std::string& address, std::chrono::nanoseconds limit,
                                                   const std::atomic<bool>& cancelled);

// The sentence of a send that failed: timed out, or anything else.
std::string network_write_error_text(uint64_t write_seconds, std::string_view address, const platform::NetError& error);

}  // namespace pellomar
