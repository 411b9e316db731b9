/*
 * Starts a private cupsd for one test. The constructor writes cupsd.conf and cups-files.conf under
 * a temporary folder, spawns cupsd in the foreground and polls its Unix socket until it accepts,
 * then points CUPS_SERVER at that socket. add_queue drives lpadmin against the same socket, and
 * stop or the destructor ends the daemon. PrintServerAddress instead points CUPS_SERVER at a
 * loopback port while it lives.
 */
#include "tests/print_server.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/virtual_printers.h"

extern char** environ;

namespace pellomar::test_support {

static constexpr const char* CUPSD = "/usr/sbin/cupsd";

bool PrintServer::available() { return ::access(CUPSD, X_OK) == 0; }

// Readiness probe: true once something accepts a connection on the socket; a path longer than
// sun_path is cut to fit.
static bool answers(const std::string& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

PrintServer::PrintServer() {
  const auto root = dir_.path();
  socket_ = (root / "cups.sock").string();
  // The folders that cups-files.conf names must exist before cupsd starts.
  for (const char* folder : {"spool", "cache", "state", "tmp", "log"}) std::filesystem::create_directory(root / folder);
  // A root test run is fine: the server's own User setting keeps backends from running as root.
  write_file(root / "cupsd.conf", "Listen 127.0.0.1:" + std::to_string(refusing_port()) + "\n" + "Listen " + socket_ +
                                      "\n"
                                      "Browsing No\nWebInterface No\nLogLevel warn\nDefaultAuthType None\n"
                                      "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                      "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
  const std::string r = root.string();
  write_file(root / "cups-files.conf", "ServerRoot " + r + "\nRequestRoot " + r + "/spool\nCacheDir " + r +
                                           "/cache\nStateDir " + r + "/state\nTempDir " + r + "/tmp\nErrorLog " + r +
                                           "/log/error_log\nAccessLog " + r + "/log/access_log\nPageLog " + r +
                                           "/log/page_log\nPrintcap " + r +
                                           "/printcap\n"
                                           "User lp\nGroup lp\nSystemGroup root\n");
  const std::string conf = (root / "cupsd.conf").string(), files = (root / "cups-files.conf").string();
  // -f keeps cupsd in the foreground, so pid_ is the daemon itself and the waitpid in stop reaps
  // it; -c and -s name the two configuration files.
  const char* argv[] = {CUPSD, "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
  if (::posix_spawn(&pid_, CUPSD, nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    throw std::runtime_error("cannot start cupsd");
  // Polls every 20 ms for up to 20 s, and on timeout puts the daemon's error log into the
  // exception.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!answers(socket_)) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("cupsd did not start: " + read_file(root / "log/error_log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::setenv("CUPS_SERVER", socket_.c_str(), 1);
}

PrintServer::~PrintServer() {
  stop();
  ::unsetenv("CUPS_SERVER");
}

void PrintServer::stop() {
  // pid_ is -1 after a stop, so the destructor's own call does nothing after an earlier stop.
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string PrintServer::add_queue(const std::string& name, const std::string& device, bool make_default) {
  // lpadmin reaches the private server through CUPS_SERVER in its own environment.
  const std::map<std::string, std::string> env = {{"CUPS_SERVER", socket_}};
  auto run = run_tool({"lpadmin", "-p", name, "-E", "-v", device}, "", env);
  // On failure the result is lpadmin's combined output; the -d step runs only once the queue
  // exists.
  if (run.exit_code != 0) return run.out + run.err;
  if (!make_default) return {};
  run = run_tool({"lpadmin", "-d", name}, "", env);
  return run.exit_code == 0 ? std::string() : run.out + run.err;
}

// Overwrites any CUPS_SERVER already set; the destructor unsets it.
PrintServerAddress::PrintServerAddress(uint16_t port) {
  ::setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
}

PrintServerAddress::~PrintServerAddress() { ::unsetenv("CUPS_SERVER"); }

}  // namespace pellomar::test_support
