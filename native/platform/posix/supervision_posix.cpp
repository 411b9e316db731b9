#include "platform/supervision.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <iterator>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/read_file.h"
#include "platform/startup_list.h"

extern char** environ;

namespace pellomar::platform {

static constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

static sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : STOP_SIGNALS) sigaddset(&set, number);
  return set;
}

ProcessEnd ended_by_signal(int number) {
  static constexpr int CRASHES[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT, SIGSYS, SIGKILL};
  for (const int crash : CRASHES)
    if (number == crash) return {ProcessEnd::How::Crashed, number};
  return {ProcessEnd::How::Signalled, number};
}

std::string signal_name(int number) {
  const char* name = ::sigabbrev_np(number);
  return name ? "SIG" + std::string(name) : std::string();
}

std::optional<int> take_supervisor_mark() {
  const char* mark = ::getenv(std::string(SUPERVISOR_MARK).c_str());
  if (!mark) return std::nullopt;
  const std::string_view text = mark;
  int supervisor = 0;
  int number = 0;
  const auto pid_read = std::from_chars(text.data(), text.data() + text.size(), supervisor);
  const bool read = pid_read.ec == std::errc() && pid_read.ptr < text.data() + text.size() && *pid_read.ptr == ' ' &&
                    std::from_chars(pid_read.ptr + 1, text.data() + text.size(), number).ec == std::errc();
  ::unsetenv(std::string(SUPERVISOR_MARK).c_str());
  const sigset_t stops = stop_signal_set();
  // No supervisor writes such a mark: it is someone's variable, and this process a start as any.
  if (!read || number < 1) {
    ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    return std::nullopt;
  }
  // The supervisor may end before the request stands: then its child is no longer its child.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != supervisor) ::kill(::getpid(), SIGKILL);
  ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  return number;
}

// What the stop signals' handler shares with the supervisor: written by the handler, which may run
// on any thread (the web engine's library starts one before main), read by the supervisor.
static std::atomic<pid_t> running_child{0};
static std::atomic<int> stop_signal{0};
static int wake_read = -1;
static int wake_write = -1;
static struct sigaction stop_actions_before[std::size(STOP_SIGNALS)];

static void on_stop_signal(int number) {
  const int saved = errno;
  stop_signal.store(number);
  if (const pid_t child = running_child.load(); child > 0) ::kill(child, number);
  const char byte = 0;
  [[maybe_unused]] const ssize_t written = ::write(wake_write, &byte, 1);
  errno = saved;
}

// The arguments this process was started with.
static std::vector<std::string> own_arguments() {
  std::vector<std::string> arguments;
  auto text = read_whole_file("/proc/self/cmdline");
  if (!text) return arguments;
  std::string_view rest = text.value();
  while (!rest.empty()) {
    const size_t end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  }
  return arguments;
}

Supervisor::Supervisor() : arguments_(own_arguments()) {
  if (auto program = running_program_path()) program_ = std::move(program).value();
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read = wake[0];
    wake_write = wake[1];
  }
  // A child that ended must stay to be waited for, whatever this process was started with.
  std::signal(SIGCHLD, SIG_DFL);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_mask = stop_signal_set();
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(STOP_SIGNALS); ++i) ::sigaction(STOP_SIGNALS[i], &action, &stop_actions_before[i]);
}

Supervisor::~Supervisor() {
  for (size_t i = 0; i < std::size(STOP_SIGNALS); ++i) ::sigaction(STOP_SIGNALS[i], &stop_actions_before[i], nullptr);
  for (int* fd : {&wake_read, &wake_write}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  stop_signal.store(0);
}

Result<int, OsError> Supervisor::start(int number) {
  using R = Result<int, OsError>;
  if (!program_) return R::fail({ENOENT, std::strerror(ENOENT)});
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view variable = *entry;
    if (!(variable.starts_with(SUPERVISOR_MARK) && variable.substr(SUPERVISOR_MARK.size()).starts_with('=')))
      environment.emplace_back(variable);
  }
  environment.push_back(std::string(SUPERVISOR_MARK) + "=" + std::to_string(::getpid()) + " " + std::to_string(number));
  std::vector<char*> argv;
  for (std::string& argument : arguments_) argv.push_back(argument.data());
  if (argv.empty()) argv.push_back(const_cast<char*>(program_->c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : environment) envp.push_back(variable.data());
  envp.push_back(nullptr);

  // The stop signals wait in the child, at their default action, until it has handlers of its own.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  for (const int signal : STOP_SIGNALS) sigaddset(&mask, signal);
  posix_spawnattr_setsigmask(&attributes, &mask);
  const sigset_t stops = stop_signal_set();
  posix_spawnattr_setsigdefault(&attributes, &stops);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  const int failed = ::posix_spawn(&child, program_->c_str(), nullptr, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  if (failed) return R::fail({failed, std::strerror(failed)});
  running_child.store(child);
  // A stop signal that came while the child was being made reached no child.
  if (const int stop = stop_signal.load()) ::kill(child, stop);
  return child;
}

ProcessEnd Supervisor::wait(int child) {
  siginfo_t info{};
  // Waited for without being reaped, so that its id is not given to another process while the
  // stop signals' handler may still send to it.
  int waited;
  while ((waited = ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT)) != 0 && errno == EINTR) {
  }
  running_child.store(0);
  // Not a child of ours (never so while SIGCHLD keeps its default action): nothing to wait for.
  if (waited != 0) return {ProcessEnd::How::Exited, 0};
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (info.si_code == CLD_EXITED) return {ProcessEnd::How::Exited, info.si_status};
  return ended_by_signal(info.si_status);
}

void Supervisor::pause(std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (!stop_asked()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd woken{wake_read, POLLIN, 0};
    if (::poll(&woken, 1, static_cast<int>(left.count())) > 0) {
      char bytes[64];
      while (::read(wake_read, bytes, sizeof bytes) > 0) {
      }
    }
  }
}

bool Supervisor::stop_asked() const { return stop_signal.load() != 0; }

void end_as(const ProcessEnd& end) {
  if (end.how == ProcessEnd::How::Exited) ::_exit(end.number);
  ::prctl(PR_SET_DUMPABLE, 0);
  std::signal(end.number, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, end.number);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(end.number);
  ::_exit(128 + end.number);  // a signal that does not end a process
}

}  // namespace pellomar::platform
