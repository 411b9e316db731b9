// Printing to a shared printer: a queue of a print server private to the test.
#include <regex>

#include <gtest/gtest.h>

#include "src/connectivity.h"
#include "src/printer_transport.h"
#include "tests/print_server.h"
#include "tests/virtual_printers.h"

namespace pellomar {

TEST(shared_printer, receives_the_job_byte_for_byte) {
  REQUIRE_PRINT_SERVER();
  test_support::RecordingPrinter printer;
  test_support::PrintServer server;
  ASSERT_EQ(server.add_queue("Kitchen", "socket://" + printer.target()), "");
  std::string bytes;
  for (int i = 0; i < 40000; ++i) bytes += static_cast<char>(i % 256);
  const auto sent = send_to_target("Kitchen", bytes, PRINT_TIMEOUTS);
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(sent.value(), "the CUPS queue Kitchen");
  const auto jobs = printer.jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], bytes);
  // Empty bytes are a job that prints nothing; an unknown queue is still told apart.
  EXPECT_EQ(send_to_target("Kitchen", "", PRINT_TIMEOUTS).value(), "the CUPS queue Kitchen");
  EXPECT_FALSE(send_to_target("Bar", "", PRINT_TIMEOUTS).ok());
}

// Every answer names the CUPS queue, and a scheduler that cannot be reached is said to be so.
TEST(shared_printer, answers_name_the_cups_queue) {
  REQUIRE_PRINT_SERVER();
  test_support::RecordingPrinter printer;
  test_support::PrintServer server;
  ASSERT_EQ(server.add_queue("KitchenRAW", "socket://" + printer.target()), "");
  const auto no_queue = [](const std::string& name) {
    return "This PC has no CUPS queue named \"" + name +
           "\". Check the CUPS queue name in Settings -> Printer (run lpstat -p to see the exact queue names).";
  };
  const auto unreachable = [](const std::string& name) {
    return "Could not print to the CUPS queue " + name +
           ": the CUPS scheduler on this PC cannot be reached. Check that CUPS is running (sudo systemctl start cups "
           "starts it), then print again.";
  };
  struct Case {
    const char* what;
    std::string target;
    bool scheduler_up;
    bool printed;
    std::string answer;
  };
  const std::string nul_name("KitchenRAW\0x", 12);  // not the queue "KitchenRAW"
  const Case cases[] = {
      {"a queue that prints", "KitchenRAW", true, true, "the CUPS queue KitchenRAW"},
      {"no such queue", "KITCHEN_NOPE", true, false, no_queue("KITCHEN_NOPE")},
      {"a name cut short by a NUL", nul_name, true, false,
       "The printer target \"KitchenRAW\\x00x\" holds a control character. Check the CUPS queue name or host:port "
       "in Settings -> Printer."},
      {"scheduler stopped, unknown queue", "KITCHEN_NOPE", false, false, unreachable("KITCHEN_NOPE")},
      {"scheduler stopped, known queue", "KitchenRAW", false, false, unreachable("KitchenRAW")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.scheduler_up) server.stop();
    const auto sent = send_to_target(c.target, "x", PRINT_TIMEOUTS);
    ASSERT_EQ(sent.ok(), c.printed);
    EXPECT_EQ(c.printed ? sent.value() : sent.error(), c.answer);
  }
}

// Every answer about a printer of this PC, from the print commands and the connectivity check,
// speaks of CUPS queues: a share name is a thing of another system the owner cannot look up here.
TEST(shared_printer, answers_never_speak_of_shares) {
  REQUIRE_PRINT_SERVER();
  test_support::PrintServer server;
  const auto detail = [](const std::vector<PrinterTarget>& targets, std::optional<std::vector<std::string>> names) {
    return check_targets(targets, [names] { return names; }).begin()->second.detail;
  };
  struct Case {
    const char* what;
    std::string answer;
  };
  std::vector<Case> cases = {
      {"an empty target", send_to_target("", "x", PRINT_TIMEOUTS).error()},
      {"no such queue", send_to_target("Kitchen", "x", PRINT_TIMEOUTS).error()},
      {"a control character", send_to_target("Kitchen\n", "x", PRINT_TIMEOUTS).error()},
      {"a control character checked", detail({{"k", "Kitchen\n"}}, std::vector<std::string>{"Kitchen"})},
      {"a queue found", detail({{"k", "Kitchen"}}, std::vector<std::string>{"Kitchen"})},
      {"a queue not found", detail({{"k", "Kitchen"}}, std::vector<std::string>{})},
      {"the queues unreadable", detail({{"k", "Kitchen"}}, std::nullopt)},
  };
  server.stop();
  cases.push_back({"the scheduler stopped", send_to_target("Kitchen", "x", PRINT_TIMEOUTS).error()});
  const std::regex shares("share name|shared printer|share\\b", std::regex::icase);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(c.answer.find("CUPS queue"), std::string::npos) << c.answer;
    EXPECT_FALSE(std::regex_search(c.answer, shares)) << c.answer;
  }
}

}  // namespace pellomar
