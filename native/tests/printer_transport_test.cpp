// Sending bytes to shared and network printers, one job per target at a time.
#include "src/printer_transport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "tests/print_server.h"
#include "tests/test_support.h"
#include "tests/virtual_printers.h"

namespace pellomar {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using test_support::RecordingPrinter;

namespace {
// Points libcups at a loopback port where nothing listens (libcups reports that as "Host is
// down"), so share sends fail at once and never reach the machine's own print server.
struct NoPrintServer {
  test_support::PrintServerAddress address{test_support::refusing_port()};
};

std::string unreachable_share_error(const std::string& target) {
  return "Could not print to the CUPS queue " + target +
         ": the CUPS scheduler on this PC cannot be reached. Check that CUPS is running (sudo systemctl start cups "
         "starts it), then print again.";
}

const PrintTimeouts SHORT{300ms, 300ms, 300ms};

std::string bytes_of_length(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

std::string previous_print(const std::string& target) {
  return "The previous print to \"" + target +
         "\" has not finished yet. Check the printer's queue in CUPS, then print again.";
}

bool held(const std::string& key) { return !take_busy_target(key, steady_clock::now()).has_value(); }
}  // namespace

TEST(printer_target, rules) {
  struct Case {
    std::string_view target;
    bool share;
    std::string_view key;
    std::string_view path;     // share targets
    std::string_view address;  // network targets
  };
  const Case cases[] = {
      {"Kitchen", true, "kitchen", "\\\\localhost\\Kitchen", ""},
      {" kitchen ", true, "kitchen", "\\\\localhost\\ kitchen ", ""},
      {" ", true, "", "\\\\localhost\\ ", ""},
      {"\u00a0K\u00c4SSE\u2003", true, "k\u00c4sse", "\\\\localhost\\\u00a0K\u00c4SSE\u2003", ""},
      {"192.168.1.50", true, "192.168.1.50", "\\\\localhost\\192.168.1.50", ""},
      {"\\\\srv\\Bar:1", true, "\\\\srv\\bar:1", "\\\\localhost\\\\\\srv\\Bar:1", ""},
      {"192.168.1.50:9100", false, "192.168.1.50:9100", "", "192.168.1.50:9100"},
      {"192.168.1.50: 9101 ", false, "192.168.1.50: 9101", "", "192.168.1.50:9101"},
      {"Printer:+080", false, "printer:+080", "", "Printer:80"},
      {"printer:-80", false, "printer:-80", "", "printer:9100"},
      {"printer:", false, "printer:", "", "printer:9100"},
      {"printer:+", false, "printer:+", "", "printer:9100"},
      {"printer:abc", false, "printer:abc", "", "printer:9100"},
      {"printer:70000", false, "printer:70000", "", "printer:9100"},
      {"printer:65535", false, "printer:65535", "", "printer:65535"},
      {"printer:0", false, "printer:0", "", "printer:0"},
      {"printer:00000000000000000000080", false, "printer:00000000000000000000080", "", "printer:80"},
      {"FE80::1", false, "fe80::1", "", "FE80:9100"},
      {"10.0.0.5:+9100", false, "10.0.0.5:+9100", "", "10.0.0.5:9100"},
      {" host :1", false, "host :1", "", " host :1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(is_share_target(c.target), c.share);
    EXPECT_EQ(busy_key(c.target), c.key);
    if (c.share) {
      EXPECT_EQ(share_path(c.target), c.path);
    } else {
      EXPECT_EQ(address_text(split_host_port(c.target)), c.address);
    }
  }
}

// The characters that refuse a target, at the edges of their ranges, as the sentence shows them.
TEST(printer_target, control_characters) {
  struct Case {
    std::string target;
    std::string shown;  // empty: the target is accepted
  };
  const Case cases[] = {
      {"Kitchen ~\u00e9", ""},
      {"127.0.0.1:9100\u00a0", ""},  // right after the C1 controls
      {std::string("K\0", 2), "K\\x00"},
      {"K\x1f", "K\\x1f"},
      {"K\x7f", "K\\x7f"},
      {"K\u0080", "K\\x80"},
      {"127.0.0.1:9100\u0085", "127.0.0.1:9100\\x85"},  // the port's trim would drop it
      {"\u009fK\u00e9\u0085", "\\x9fK\u00e9\\x85"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Status checked = check_target_characters(c.target);
    if (c.shown.empty()) {
      EXPECT_TRUE(checked.ok());
      continue;
    }
    EXPECT_EQ(checked.error(), "The printer target \"" + c.shown +
                                   "\" holds a control character. Check the CUPS queue name or host:port in "
                                   "Settings -> Printer.");
  }
}

TEST(send_to_target, empty_target_is_answered_at_once) {
  auto kitchen = take_busy_target("", steady_clock::now());  // the key of " " stays free
  ASSERT_TRUE(kitchen.has_value());
  const auto sent = send_to_target("", "x", PRINT_TIMEOUTS);
  EXPECT_EQ(sent.error(),
            "No printer target set. Open Settings -> Printer and add a CUPS queue name or host:port first.");
}

TEST(send_to_target, a_target_with_a_control_character_is_refused_before_it_is_made_busy) {
  // Held, so a target that got as far as its busy key would wait and answer otherwise.
  auto kitchen = take_busy_target("kitchen\nbar", steady_clock::now());
  ASSERT_TRUE(kitchen.has_value());
  const auto sent = send_to_target("Kitchen\nBar", "x", PRINT_TIMEOUTS);
  EXPECT_EQ(sent.error(),
            "The printer target \"Kitchen\\x0aBar\" holds a control character. Check the CUPS queue name or "
            "host:port in Settings -> Printer.");
  kitchen->release();
  EXPECT_FALSE(held("kitchen\nbar"));
}

TEST(send_to_target, network_printer_receives_every_byte) {
  RecordingPrinter printer;
  const std::string port = std::to_string(printer.port());
  struct Case {
    std::string target;
    std::string bytes;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, bytes_of_length(3 * 16384 + 5)},
      {"127.0.0.1:+" + port + " ", "\x1b@"},  // answered as received
      {"localhost:" + port, "by name"},
      {"127.0.0.1:" + port, ""},  // connected, nothing sent, drained
  };
  size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto sent = send_to_target(c.target, c.bytes, PRINT_TIMEOUTS);
    ASSERT_TRUE(sent.ok()) << sent.error();
    EXPECT_EQ(sent.value(), c.target);
    const auto jobs = printer.jobs(++count);
    ASSERT_EQ(jobs.size(), count);
    EXPECT_EQ(jobs.back(), c.bytes);
  }
}

TEST(send_to_target, network_failures) {
  const std::string refusing = "127.0.0.1:" + std::to_string(test_support::refusing_port());
  const std::string nul_host = std::string("127.0.0.1\0x", 11) + refusing.substr(9);
  struct Case {
    std::string target;
    std::string error;
  };
  const Case cases[] = {
      {refusing, "The printer at " + refusing +
                     " refused the connection. Check the port number (most receipt printers use 9100)."},
      // No host: found by no name service, so no query leaves the machine.
      {":9100",
       "Could not find a printer at \":9100\". Check the address in Settings -> Printer, and that this PC "
       "is on the same network as the printer."},
      // A NUL ends the name for the system, which would connect to 127.0.0.1 instead.
      {nul_host, "The printer target \"127.0.0.1\\x00x" + refusing.substr(9) +
                     "\" holds a control character. Check the CUPS queue name or host:port in Settings -> Printer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto sent = send_to_target(c.target, "x", SHORT);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), c.error);
    EXPECT_FALSE(held(busy_key(c.target)));  // released before the answer
  }
}

// The three network limits with the values every print command uses: connect 5 s, write 10 s,
// and the caller's 20 s wait. They run side by side.
TEST(send_to_target, network_limits_with_the_real_values) {
  test_support::SilentPrinter silent;
  test_support::StalledPrinter stalled;
  RecordingPrinter slow(100ms);  // takes data, but far too slowly to finish
  const std::string silent_target = "127.0.0.1:" + std::to_string(silent.port());
  const std::string stalled_target = "127.0.0.1:" + std::to_string(stalled.port());
  const std::string slow_target = "127.0.0.1:+" + std::to_string(slow.port());
  const std::string big = bytes_of_length(32 << 20);
  auto send = [&](std::string target) {
    return std::async(std::launch::async, [&big, target] {
      const auto start = steady_clock::now();
      auto sent = send_to_target(target, big, PRINT_TIMEOUTS);
      return std::make_pair(std::move(sent), steady_clock::now() - start);
    });
  };
  auto to_silent = send(silent_target);
  auto to_stalled = send(stalled_target);
  auto to_slow = send(slow_target);

  const auto [silent_sent, silent_time] = to_silent.get();
  EXPECT_EQ(silent_sent.error(), "The printer at " + silent_target +
                                     " did not answer within 5 seconds. Check that it is switched on, connected to "
                                     "the same network as this PC, and that the address and port are right.");
  EXPECT_GE(silent_time, 5s);
  const auto [stalled_sent, stalled_time] = to_stalled.get();
  EXPECT_EQ(stalled_sent.error(), "The printer at " + stalled_target +
                                      " stopped taking data (nothing accepted for 10 seconds). It may be out of "
                                      "paper, offline, or busy. Check it, then print again.");
  EXPECT_GE(stalled_time, 10s);
  const auto [slow_sent, slow_time] = to_slow.get();
  EXPECT_EQ(slow_sent.error(), "Sending to the printer at 127.0.0.1:" + std::to_string(slow.port()) +
                                   " took longer than 20 seconds and was stopped. Check that the printer is "
                                   "switched on and reachable, then print again.");
  EXPECT_GE(slow_time, 20s);
  EXPECT_LT(slow_time, 25s);  // the limit ended it, not the server; a margin for a busy machine
  // The abandoned worker stops after its next chunk and frees the target.
  EXPECT_TRUE(take_busy_target(busy_key(slow_target), steady_clock::now() + 5s).has_value());
}

namespace {
// A print server that takes the connection and never answers: libcups waits on it until it
// closes, like a share write that Windows never returns from.
class StalledPrintServer {
 public:
  void close() { server_.reset(); }

 private:
  std::unique_ptr<test_support::StalledPrinter> server_ = std::make_unique<test_support::StalledPrinter>();
  test_support::PrintServerAddress address_{server_->port()};
};

std::string spooler_did_not_take(const std::string& target, int seconds) {
  return "CUPS did not take the print job for \"" + target + "\" within " + std::to_string(seconds) +
         " seconds. Check that the printer is switched on, is not paused, and has no stuck job in its queue.";
}

bool print_send_thread_running() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    if (test_support::read_file(task.path() / "comm") == "print-send\n") return true;
  return false;
}
}  // namespace

TEST(send_to_target, abandoned_share_worker_keeps_its_target_busy_until_it_ends) {
  StalledPrintServer server;
  const PrintTimeouts timeouts{1s, 1s, 500ms};
  EXPECT_EQ(send_to_target("Kitchen", "x", timeouts).error(), spooler_did_not_take("Kitchen", 1));
  EXPECT_TRUE(print_send_thread_running());
  EXPECT_EQ(send_to_target(" kitchen ", "x", timeouts).error(), previous_print(" kitchen "));
  server.close();  // the write returns at last, with an error nobody hears
  EXPECT_TRUE(take_busy_target("kitchen", steady_clock::now() + 5s).has_value());
}

// A share write that hangs, with the values every print command uses: the caller gives up after
// 15 s, and a job sent meanwhile to the same printer has waited those same 15 s in vain.
TEST(send_to_target, share_limits_with_the_real_values) {
  StalledPrintServer server;
  auto first = std::async(std::launch::async, [] { return send_to_target("Kitchen", "x", PRINT_TIMEOUTS); });
  while (!held("kitchen")) std::this_thread::sleep_for(10ms);
  const auto start = steady_clock::now();
  const auto second = send_to_target("KITCHEN", "y", PRINT_TIMEOUTS);
  EXPECT_GE(steady_clock::now() - start, 15s);
  EXPECT_EQ(second.error(), previous_print("KITCHEN"));
  EXPECT_EQ(first.get().error(), spooler_did_not_take("Kitchen", 15));
  server.close();
}

TEST(send_to_target, busy_targets_wait_for_each_other_by_key) {
  NoPrintServer no_server;
  RecordingPrinter printer;
  // An abandoned send of an earlier test may still be ending on a loaded machine.
  auto kitchen = take_busy_target("kitchen", steady_clock::now() + 5s);
  ASSERT_TRUE(kitchen.has_value());
  const PrintTimeouts timeouts{1s, 1s, 300ms};
  const auto start = steady_clock::now();
  EXPECT_EQ(send_to_target(" kitchen ", "x", timeouts).error(), previous_print(" kitchen "));
  EXPECT_GE(steady_clock::now() - start, 300ms);
  // Other keys go ahead at once.
  EXPECT_EQ(send_to_target("Bar", "x", timeouts).error(), unreachable_share_error("Bar"));
  EXPECT_EQ(send_to_target(printer.target(), "x", timeouts).value(), printer.target());
  kitchen->release();
  EXPECT_EQ(send_to_target(" kitchen ", "x", timeouts).error(), unreachable_share_error(" kitchen "));
  EXPECT_FALSE(held("kitchen"));
}

TEST(send_to_target, waiter_freed_at_14_seconds_goes_on) {
  NoPrintServer no_server;
  auto kitchen = take_busy_target("kitchen", steady_clock::now() + 5s);
  ASSERT_TRUE(kitchen.has_value());
  std::thread releaser([&] {
    std::this_thread::sleep_for(14s);
    kitchen->release();
  });
  const auto start = steady_clock::now();
  const auto sent = send_to_target("Kitchen", "x", PRINT_TIMEOUTS);
  releaser.join();
  EXPECT_EQ(sent.error(), unreachable_share_error("Kitchen"));
  EXPECT_GE(steady_clock::now() - start, 14s);
}

TEST(connect_to_printer, the_last_failed_address_decides) {
  test_support::SilentPrinter silent;
  const auto silent_address = platform::resolve_host("127.0.0.1", silent.port()).value().front();
  const auto refusing_address = platform::resolve_host("127.0.0.1", test_support::refusing_port()).value().front();
  const std::atomic<bool> going{false};
  const std::atomic<bool> cancelled{true};

  auto connected = connect_to_printer({silent_address, refusing_address}, "printer:9100", 300ms, going);
  EXPECT_EQ(connected.error(),
            "The printer at printer:9100 refused the connection. Check the port number (most receipt printers use "
            "9100).");
  connected = connect_to_printer({refusing_address, silent_address}, "printer:9100", 300ms, going);
  EXPECT_EQ(connected.error(),
            "The printer at printer:9100 did not answer within 1 seconds. Check that it is switched on, connected "
            "to the same network as this PC, and that the address and port are right.");
  connected = connect_to_printer({silent_address}, "printer:9100", 300ms, cancelled);
  EXPECT_EQ(connected.error(), "The print to printer:9100 was stopped because it took too long.");
}

TEST(network_write_error_text, names_a_time_out_or_the_error) {
  using Kind = platform::NetError::Kind;
  EXPECT_EQ(network_write_error_text(0, "p:1", {Kind::TimedOut, "ignored"}),
            "The printer at p:1 stopped taking data (nothing accepted for 1 seconds). It may be out of paper, "
            "offline, or busy. Check it, then print again.");
  EXPECT_EQ(network_write_error_text(10, "p:1", {Kind::Other, "Broken pipe (os error 32)"}),
            "Writing to the printer at p:1 failed: Broken pipe (os error 32)");
}

// A print whose worker thread cannot be started answers a sentence, and its target is free for
// the next job at once.
TEST(send_to_target, a_worker_that_cannot_start_answers_a_sentence) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        test_support::no_more_threads();
        for (int job = 0; job < 2; ++job) {
          const auto sent = send_to_target("127.0.0.1:9", "x", PRINT_TIMEOUTS);
          std::fprintf(stderr, "%s\n", sent ? "sent" : sent.error().c_str());
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "^Could not start the print job: Resource temporarily unavailable \\(os error 11\\)\n"
      "Could not start the print job: Resource temporarily unavailable \\(os error 11\\)\n$");
}

}  // namespace pellomar
