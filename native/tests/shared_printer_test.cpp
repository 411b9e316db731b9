// Printing to a shared printer: a queue of a print server private to the test.
#include <gtest/gtest.h>

#include "tests/print_server.h"
#include "src/printer_transport.h"
#include "tests/virtual_printers.h"

TEST(shared_printer, receives_the_job_byte_for_byte) {
  REQUIRE_PRINT_SERVER();
  test_support::RecordingPrinter printer;
  test_support::PrintServer server;
  ASSERT_EQ(server.add_queue("Kitchen", "socket://" + printer.target()), "");
  std::string bytes;
  for (int i = 0; i < 40000; ++i) bytes += static_cast<char>(i % 256);
  const auto sent = send_to_target("Kitchen", bytes, PRINT_TIMEOUTS);
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(sent.value(), "\\\\localhost\\Kitchen");
  const auto jobs = printer.jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], bytes);
  // Empty bytes are a job that prints nothing; an unknown queue is still told apart.
  EXPECT_EQ(send_to_target("Kitchen", "", PRINT_TIMEOUTS).value(), "\\\\localhost\\Kitchen");
  EXPECT_FALSE(send_to_target("Bar", "", PRINT_TIMEOUTS).ok());
}

TEST(shared_printer, unknown_queue_and_stopped_server) {
  REQUIRE_PRINT_SERVER();
  test_support::PrintServer server;
  ASSERT_EQ(server.add_queue("Kitchen", "socket://127.0.0.1:" + std::to_string(test_support::refusing_port())), "");
  EXPECT_EQ(send_to_target("Bar", "x", PRINT_TIMEOUTS).error(),
            "This PC has no shared printer named \"Bar\". Check the share name in Settings -> Printer (run "
            "lpstat -p to see the exact queue names).");
  const std::string nul_name("Kitchen\0x", 9);  // not the queue "Kitchen"
  EXPECT_EQ(send_to_target(nul_name, "x", PRINT_TIMEOUTS).error(),
            "This PC has no shared printer named \"" + nul_name +
                "\". Check the share name in Settings -> Printer (run lpstat -p to see the exact queue names).");
  server.stop();
  EXPECT_EQ(send_to_target("Kitchen", "x", PRINT_TIMEOUTS).error(),
            "Could not write to \\\\localhost\\Kitchen: Host is down (os error 112)");
}
