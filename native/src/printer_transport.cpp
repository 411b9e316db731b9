/*
 * Sends raw print bytes to a target, which is either a shared printer name or a host:port address,
 * with time limits and one job at a time per target. send_to_target checks the target and takes
 * its busy key from a process-wide set, waiting up to wait_timeout. It then hands the send to
 * run_worker, which runs it on a detached thread and waits up to a limit. On a time-out,
 * run_worker sets the shared cancel flag and answers with a sentence while the worker may still be
 * running. The worker, not the caller, gives the busy key back when its work ends.
 */
#include "src/printer_transport.h"

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>

#include "base/control_chars.h"
#include "base/utf8.h"
#include "platform/printers.h"
#include "platform/thread.h"
#include "platform/wording.h"

namespace pellomar {

using std::chrono::steady_clock;

static constexpr size_t CHUNK_SIZE = 16384;
static constexpr std::string_view WORKER_VANISHED = "The print job stopped unexpectedly. Try printing again.";

std::string busy_key(std::string_view target) {
  // Trimming and folding ASCII capitals gives " Printer1 " and "printer1" the same key, so they
  // wait for each other.
  std::string key(utf8::trim_white_space(target));
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

bool is_share_target(std::string_view target) {
  return target.find(':') == std::string_view::npos || target.starts_with("\\\\");
}

// "Kitchen" becomes \\localhost\Kitchen.
std::string share_path(std::string_view target) { return "\\\\localhost\\" + std::string(target); }

std::string shared_printer_text(std::string_view target) {
  return std::string(platform::wording::SHARED_PRINTER_PREFIX) + std::string(target);
}

Status check_target_characters(std::string_view target) {
  if (!has_control(target, Controls::AsciiAndC1)) return {};
  return Status::fail("The printer target \"" + printable(target, Controls::AsciiAndC1) +
                      "\" holds a control character. Check the " + std::string(platform::wording::TARGET_NAME) +
                      " or host:port in Settings -> Printer.");
}

uint16_t read_port(std::string_view text) {
  // Examples: "9100" gives 9100, "+80" gives 80, and "", "91a" and "70000" all give the default.
  // Checking after each digit keeps the uint32_t far from overflowing.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return DEFAULT_PRINTER_PORT;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return DEFAULT_PRINTER_PORT;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return DEFAULT_PRINTER_PORT;
  }
  return static_cast<uint16_t>(value);
}

std::pair<std::string_view, std::string_view> host_and_port_text(std::string_view target) {
  // Splits at the first colon, so "host:91:00" has port text "91:00", which reads as the default
  // port.
  const size_t colon = target.find(':');
  if (colon == std::string_view::npos) return {target, {}};
  return {target.substr(0, colon), target.substr(colon + 1)};
}

HostPort split_host_port(std::string_view target) {
  const auto [host, port_text] = host_and_port_text(target);
  // Only the port text is trimmed; the host is kept exactly as given.
  return {std::string(host), read_port(utf8::trim_white_space(port_text))};
}

std::string address_text(const HostPort& printer) { return printer.host + ":" + std::to_string(printer.port); }

// Whole seconds for the messages, at least 1.
static uint64_t whole_seconds(std::chrono::nanoseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  // For example, 500 ms reports 1 and 2.9 s reports 2.
  return seconds < 1 ? 1 : static_cast<uint64_t>(seconds);
}

// A socket time-out of 0 would mean none at all.
static std::chrono::milliseconds socket_limit(std::chrono::nanoseconds duration) {
  // Rounding up turns 1.5 ms into 2 ms, and a zero or negative limit into 1 ms.
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(duration), std::chrono::milliseconds(1));
}

namespace {
// The process-wide set of busy keys.
struct BusyTargets {
  std::mutex lock;
  // The transparent comparator lets contains and erase look up a string_view without building a
  // string.
  std::set<std::string, std::less<>> keys;
  std::condition_variable released;
};
}  // namespace

static BusyTargets& busy_targets() {
  // A function-local static, created on first use with thread-safe initialisation and shared by
  // every job in the process.
  static BusyTargets targets;
  return targets;
}

std::optional<BusyTarget> take_busy_target(std::string_view key, steady_clock::time_point deadline) {
  BusyTargets& targets = busy_targets();
  std::unique_lock lock(targets.lock);
  // Loops because notify_all wakes every waiter but only one can take the key, and because waits
  // can wake early. The deadline is checked before each wait.
  while (targets.keys.contains(key)) {
    if (steady_clock::now() >= deadline) return std::nullopt;
    targets.released.wait_until(lock, deadline);
  }
  targets.keys.emplace(key);
  // The returned BusyTarget is what gives the key back, through release().
  return BusyTarget(std::string(key));
}

void BusyTarget::release() {
  // A second release does nothing, so the key is erased at most once per taking.
  if (!held_) return;
  held_ = false;
  BusyTargets& targets = busy_targets();
  {
    std::lock_guard lock(targets.lock);
    targets.keys.erase(key_);
  }
  // Notifies after unlocking, so waiters that wake do not block at once on the lock.
  targets.released.notify_all();
}

static std::string stopped_text(std::string_view address) {
  return "The print to " + std::string(address) + " was stopped because it took too long.";
}

Result<platform::TcpConnection> connect_to_printer(const std::vector<platform::SocketAddress>& addresses,
                                                   const std::string& address, std::chrono::nanoseconds limit,
                                                   const std::atomic<bool>& cancelled) {
  using R = Result<platform::TcpConnection>;
  platform::NetError last;
  // Addresses are tried in resolver order. Each attempt gets the full limit, and cancellation is
  // checked before each attempt; only the last failure is reported.
  for (const platform::SocketAddress& candidate : addresses) {
    if (cancelled) return R::fail(stopped_text(address));
    auto connected = platform::TcpConnection::connect(candidate, socket_limit(limit));
    if (connected) return R(std::move(connected).value());
    last = connected.error();
  }
  switch (last.kind) {
    case platform::NetError::Kind::TimedOut:
      return R::fail("The printer at " + address + " did not answer within " + std::to_string(whole_seconds(limit)) +
                     " seconds. Check that it is switched on, connected to the same network as this PC, and that "
                     "the address and port are right.");
    case platform::NetError::Kind::Refused:
      return R::fail("The printer at " + address +
                     " refused the connection. Check the port number (most receipt printers use 9100).");
    case platform::NetError::Kind::Other: break;
  }
  return R::fail("Could not connect to the printer at " + address + ": " + last.text);
}

std::string network_write_error_text(uint64_t write_seconds, std::string_view address,
                                     const platform::NetError& error) {
  // The seconds shown are at least 1, even for a write limit under a second.
  if (error.kind == platform::NetError::Kind::TimedOut)
    return "The printer at " + std::string(address) + " stopped taking data (nothing accepted for " +
           std::to_string(std::max<uint64_t>(write_seconds, 1)) +
           " seconds). It may be out of paper, offline, or busy. Check it, then print again.";
  return "Writing to the printer at " + std::string(address) + " failed: " + error.text;
}

// Lets the printer read what it was sent before the connection closes: some drop a job whose
// connection is reset under them.
static void drain_after_send(platform::TcpConnection& connection) {
  // Half-closes the sending side, then reads and discards until the printer closes, an error
  // occurs, or one second passes, with each wait cut to the time left.
  if (!connection.shutdown_send()) return;
  const auto deadline = steady_clock::now() + std::chrono::seconds(1);
  std::byte discard[256];
  for (;;) {
    const auto left = deadline - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return;
    if (!connection.set_receive_timeout(socket_limit(left))) return;
    auto got = connection.receive(discard);
    if (!got || got.value() == 0) return;
  }
}

static Status send_all(platform::TcpConnection& connection, std::string_view bytes, const std::string& address,
                       const PrintTimeouts& timeouts, const std::atomic<bool>& cancelled) {
  const uint64_t write_seconds = whole_seconds(timeouts.write_timeout);
  // Bytes go out in chunks of 16384. A send may take only part of a chunk, so the inner loop
  // repeats until the chunk is gone.
  while (!bytes.empty()) {
    std::string_view chunk = bytes.substr(0, CHUNK_SIZE);
    bytes.remove_prefix(chunk.size());
    while (!chunk.empty()) {
      auto sent = connection.send(chunk);
      if (!sent) return Status::fail(network_write_error_text(write_seconds, address, sent.error()));
      // A send that accepts nothing is treated as a failure, so the loop cannot spin.
      if (sent.value() == 0)
        return Status::fail(network_write_error_text(
            write_seconds, address, {platform::NetError::Kind::Other, "failed to write whole buffer"}));
      chunk.remove_prefix(sent.value());
    }
    // Cancellation is checked only between whole chunks, so up to one chunk can still be written
    // after the caller gave up.
    if (cancelled) return Status::fail(stopped_text(address));
  }
  return {};
}

static Status print_to_network_printer(const HostPort& printer, std::string_view bytes, const PrintTimeouts& timeouts,
                                       const std::atomic<bool>& cancelled) {
  const std::string address = address_text(printer);
  auto addresses = platform::resolve_host(printer.host, printer.port);
  // A failed lookup and an empty list of addresses give the same sentence.
  if (!addresses || addresses.value().empty())
    return Status::fail("Could not find a printer at \"" + address +
                        "\". Check the address in Settings -> Printer, and that this PC is on the same network "
                        "as the printer.");
  auto connection = connect_to_printer(addresses.value(), address, timeouts.connect_timeout, cancelled);
  if (!connection) return Failure{connection.error()};
  // Checked again because the caller may have timed out while the connection was being made.
  if (cancelled) return Status::fail(stopped_text(address));
  if (auto prepared = connection.value().set_send_timeout(socket_limit(timeouts.write_timeout)); !prepared)
    return Status::fail("Could not prepare the connection to " + address + ": " + prepared.error().text);
  if (auto sent = send_all(connection.value(), bytes, address, timeouts, cancelled); !sent) return sent;
  // The drain's outcome does not change the result; success means every byte was handed to the
  // connection.
  drain_after_send(connection.value());
  return {};
}

static Status print_to_shared_printer(const std::string& target, std::string_view bytes,
                                      const std::atomic<bool>& cancelled) {
  // Cancellation is checked once only, before the platform call, which is then not interrupted.
  if (cancelled) return Status::fail("The print was stopped because it took too long.");
  auto printed = platform::print_to_share(target, share_path(target), bytes);
  if (printed) return {};
  // A missing printer and an unreachable print service get their own advice; any other error is
  // reported with the platform's text.
  if (printed.error().not_found)
    return Status::fail("This PC has no " + std::string(platform::wording::SHARED_PRINTER_NOUN) + " named \"" + target +
                        "\". Check the " + std::string(platform::wording::TARGET_NAME) + " in Settings -> Printer " +
                        std::string(platform::wording::SHARE_NAMES_ADVICE) + ".");
  if (printed.error().unreachable)
    return Status::fail("Could not print to " + shared_printer_text(target) + ": " +
                        std::string(platform::wording::PRINT_SERVICE_UNREACHABLE));
  return Status::fail("Could not write to " + shared_printer_text(target) + ": " + printed.error().text);
}

namespace {
// What a worker thread owns: its target's busy key and the sending end of its result.
struct WorkItem {
  // Shared by the caller and the thread through a shared_ptr. Whichever side holds the last
  // reference decides when the busy key goes.
  std::optional<BusyTarget> busy;
  std::promise<Status> result;
};
}  // namespace

// Runs `work` on a detached "print-send" thread and waits for its one result until `limit`
// after the start; answers `done` on success.
static Result<std::string> run_worker(std::function<Status(const std::atomic<bool>&)> work, BusyTarget busy,
                                      std::chrono::nanoseconds limit, std::string done,
                                      const std::string& timeout_sentence) {
  using R = Result<std::string>;
  // The flag lives in a shared_ptr, so the worker can still read it after the caller has timed out
  // and returned.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto item = std::make_shared<WorkItem>();
  item->busy.emplace(std::move(busy));
  std::future<Status> result = item->result.get_future();
  auto started = platform::start_detached_thread("print-send", [item, cancelled, work = std::move(work)] {
    try {
      Status outcome = work(*cancelled);
      item->busy.reset();  // before the result: a next job for the target starts without waiting
      item->result.set_value(std::move(outcome));
    } catch (...) {
      item->busy.reset();
      // Replacing the promise destroys the original without a value, which stores a broken-promise
      // error; get() below throws it as a future_error.
      item->result = {};  // the caller hears that the worker ended without a result
    }
  });
  // A thread that did not start has dropped its copy of the work item; ours goes on this return,
  // and with it the busy key.
  if (!started) return R::fail("Could not start the print job: " + platform::system_error_text(started.error()));
  // From here on only the thread holds the work item, so the busy key lasts as long as the worker
  // runs.
  item.reset();

  // After a time-out the worker keeps running and keeps the busy key, so the next job for that
  // target waits in take_busy_target.
  if (result.wait_until(steady_clock::now() + limit) == std::future_status::timeout) {
    cancelled->store(true);
    return R::fail(timeout_sentence);
  }
  try {
    Status outcome = result.get();
    // The worker's failure sentence is passed on unchanged.
    if (!outcome) return Failure{outcome.error()};
  } catch (const std::future_error&) {
    return R::fail(std::string(WORKER_VANISHED));
  }
  return R(std::move(done));
}

Result<std::string> send_to_target(std::string_view target, std::string_view bytes, const PrintTimeouts& timeouts) {
  using R = Result<std::string>;
  // Only a truly empty target is caught here; a target of spaces goes on to the later checks.
  if (target.empty())
    return R::fail("No printer target set. Open Settings -> Printer and add a " +
                   std::string(platform::wording::TARGET_NAME) + " or host:port first.");
  if (auto usable = check_target_characters(target); !usable) return Failure{usable.error()};
  // This deadline covers only the wait for the key. A share job then gets another full
  // wait_timeout, so the caller can wait up to twice that long.
  const auto deadline = steady_clock::now() + timeouts.wait_timeout;
  std::optional<BusyTarget> busy = take_busy_target(busy_key(target), deadline);
  if (!busy)
    return R::fail("The previous print to \"" + std::string(target) +
                   "\" has not finished yet. Check the printer's queue in " +
                   std::string(platform::wording::PRINT_SPOOLER) + ", then print again.");

  if (is_share_target(target)) {
    const std::string timeout_sentence =
        std::string(platform::wording::PRINT_SPOOLER) + " did not take the print job for \"" + std::string(target) +
        "\" within " + std::to_string(whole_seconds(timeouts.wait_timeout)) +
        " seconds. Check that the printer is switched on, is not paused, and has no stuck job in its queue.";
    // target and bytes are copied into the lambda because the caller's views may not outlive a
    // time-out return.
    auto work = [target = std::string(target), bytes = std::string(bytes)](const std::atomic<bool>& cancelled) {
      return print_to_shared_printer(target, bytes, cancelled);
    };
    return run_worker(std::move(work), std::move(*busy), timeouts.wait_timeout, shared_printer_text(target),
                      timeout_sentence);
  }

  HostPort printer = split_host_port(target);
  // For example, a 5 s connect limit and a 10 s write limit give a 20 s wait, which is the number
  // named in the message.
  const auto wait = timeouts.connect_timeout + timeouts.write_timeout + std::chrono::seconds(5);
  const std::string timeout_sentence =
      "Sending to the printer at " + address_text(printer) + " took longer than " +
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(wait).count()) +
      " seconds and was stopped. Check that the printer is switched on and reachable, then print again.";
  auto work = [printer, bytes = std::string(bytes), timeouts](const std::atomic<bool>& cancelled) {
    return print_to_network_printer(printer, bytes, timeouts, cancelled);
  };
  // Success answers with the target text exactly as given.
  return run_worker(std::move(work), std::move(*busy), wait, std::string(target), timeout_sentence);
}

}  // namespace pellomar
