#pragma once
// A CUPS server private to one test: its own configuration, folders, loopback port and socket
// under a temporary folder, reached by libcups through CUPS_SERVER. The machine's own print
// server and its configuration are never touched.

#include <cstdint>
#include <string>

#include <sys/types.h>

#include "tests/test_support.h"

namespace pellomar::test_support {

// Skips the test when cupsd is not installed.
#define REQUIRE_PRINT_SERVER() \
  if (!test_support::PrintServer::available()) GTEST_SKIP() << "cupsd is not installed (package cups-daemon)"

class PrintServer {
 public:
  // Whether cupsd is installed; the tests that need it skip when it is not.
  static bool available();

  PrintServer();  // starts the server and waits until it answers
  ~PrintServer();
  PrintServer(const PrintServer&) = delete;
  PrintServer& operator=(const PrintServer&) = delete;

  // lpadmin -p NAME -E -v DEVICE; with `make_default`, also lpadmin -d NAME. Empty when it
  // worked, else lpadmin's output.
  std::string add_queue(const std::string& name, const std::string& device, bool make_default = false);
  void stop();

 private:
  TempDir dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

// Points libcups at 127.0.0.1:`port` while the object lives: a stand-in server there answers
// instead of the machine's own print server.
class PrintServerAddress {
 public:
  explicit PrintServerAddress(uint16_t port);
  ~PrintServerAddress();
  PrintServerAddress(const PrintServerAddress&) = delete;
  PrintServerAddress& operator=(const PrintServerAddress&) = delete;
};

}  // namespace pellomar::test_support
