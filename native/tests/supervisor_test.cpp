#include "hosta/supervisor.h"

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/supervision.h"

namespace pellomar::platform {
void PrintTo(const ProcessEnd& end, std::ostream* out) {
  *out << "{how " << static_cast<int>(end.how) << ", " << end.number << "}";
}
}  // namespace pellomar::platform

namespace pellomar::hosta {

using namespace std::chrono_literals;
using platform::ProcessEnd;
using How = ProcessEnd::How;

namespace {

// What one start of the program's process does: it ends as this says, by an exit code or by a
// signal it raises (without a core dump).
using Body = ProcessEnd;
Body exits(int code) { return {How::Exited, code}; }
Body raises(int signal) { return platform::ended_by_signal(signal); }

// A child of the test that does what `body` says.
int start_body(const Body& body) {
  const pid_t child = ::fork();
  if (child == 0) platform::end_as(body);
  return child;
}

struct Seen {
  int signal;
  int in_a_row;
  std::chrono::milliseconds wait;
  bool told;
  int untold;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{signal " << s.signal << ", " << s.in_a_row << " in a row, wait " << s.wait.count() << " ms, "
             << (s.told ? "told" : "untold") << ", " << s.untold << " untold before}";
}

// The supervisor over children that do each body in turn (a start past the last cannot be made),
// on a clock that only the fakes move: each process lives `lived[i]` (1 s when not given) and each
// pause lasts its wait. `stop`: a stop signal comes while that start runs (1 for the first), or
// with `in_pause`, during the pause after it; -1: before anything.
struct Supervised {
  std::vector<Body> bodies;
  std::vector<std::chrono::seconds> lived = {};
  int stop = 0;
  bool in_pause = false;

  int starts = 0;
  std::vector<Seen> restarts = {};
  std::vector<std::chrono::milliseconds> pauses = {};

  std::optional<ProcessEnd> go() {
    platform::Supervisor supervisor;
    RestartSchedule::Clock::time_point now{1000h};
    bool stopped = stop < 0;
    return supervise({
        .start = [&](int number) -> std::optional<int> {
          EXPECT_EQ(number, starts + 1);
          if (static_cast<size_t>(starts) == bodies.size()) return std::nullopt;
          return start_body(bodies[starts++]);
        },
        .wait =
            [&](int process) {
              const ProcessEnd end = supervisor.wait(process);
              now += static_cast<size_t>(starts) <= lived.size() ? lived[starts - 1] : 1s;
              stopped = stopped || (starts == stop && !in_pause);
              return end;
            },
        .pause =
            [&](std::chrono::milliseconds time) {
              pauses.push_back(time);
              now += time;
              stopped = stopped || (starts == stop && in_pause);
            },
        .stop_asked = [&] { return stopped; },
        .clock = [&] { return now; },
        .restarting =
            [&](const ProcessRestart& r) {
              restarts.push_back({r.signal, r.restart.in_a_row, r.restart.wait, r.restart.told, r.restart.untold});
            },
    });
  }
};

}  // namespace

TEST(supervise, a_crash_starts_the_process_again_and_any_other_end_is_the_program_s) {
  struct Case {
    std::string name;
    std::vector<Body> bodies;
    std::vector<Seen> restarts;
    ProcessEnd end;
  };
  std::vector<Case> cases = {
      {"Quit, or a stop signal the program handled", {exits(0)}, {}, {How::Exited, 0}},
      {"a fault at start", {exits(101)}, {}, {How::Exited, 101}},
      {"exit code 1", {exits(1)}, {}, {How::Exited, 1}},
      {"a signal that is no crash", {raises(SIGUSR1)}, {}, {How::Signalled, SIGUSR1}},
      {"SIGTERM that the process did not handle", {raises(SIGTERM)}, {}, {How::Signalled, SIGTERM}},
      {"crashes in a row, then Quit",
       {raises(SIGTRAP), raises(SIGTRAP), raises(SIGSEGV), exits(0)},
       {{SIGTRAP, 1, 0ms, true, 0}, {SIGTRAP, 2, 1000ms, true, 0}, {SIGSEGV, 3, 2000ms, true, 0}},
       {How::Exited, 0}},
      {"a crash, then exit code 101", {raises(SIGABRT), exits(101)}, {{SIGABRT, 1, 0ms, true, 0}}, {How::Exited, 101}},
  };
  // Faults of the code, and the out-of-memory killer's SIGKILL.
  for (const int crash : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT, SIGSYS, SIGKILL})
    cases.push_back(
        {platform::signal_name(crash), {raises(crash), exits(0)}, {{crash, 1, 0ms, true, 0}}, {How::Exited, 0}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Supervised run{.bodies = c.bodies};
    EXPECT_EQ(run.go(), std::optional(c.end));
    EXPECT_EQ(run.starts, static_cast<int>(c.bodies.size()));
    EXPECT_EQ(run.restarts, c.restarts);
  }
}

TEST(supervise, waits_double_to_a_minute_and_a_process_that_lived_a_minute_starts_the_count_afresh) {
  // Eleven quick crashes, a process that lived a minute and crashed, then Quit.
  Supervised run{.bodies = std::vector<Body>(12, raises(SIGTRAP))};
  run.bodies.push_back(exits(0));
  run.lived = std::vector<std::chrono::seconds>(11, 2s);
  run.lived.push_back(60s);
  EXPECT_EQ(run.go(), std::optional(ProcessEnd{How::Exited, 0}));
  const std::vector<std::chrono::milliseconds> waits = {0ms,     1000ms,  2000ms,  4000ms,  8000ms,  16000ms,
                                                        32000ms, 60000ms, 60000ms, 60000ms, 60000ms, 0ms};
  EXPECT_EQ(run.pauses, waits);
  ASSERT_EQ(run.restarts.size(), 12u);
  // The first ten in a row are told one by one; the eleventh waits for the hour, and the next told
  // end counts it.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(run.restarts[i].told) << "end " << i + 1;
  EXPECT_EQ(run.restarts[10], (Seen{SIGTRAP, 11, 60000ms, false, 0}));
  EXPECT_EQ(run.restarts[11], (Seen{SIGTRAP, 1, 0ms, true, 1}));
}

TEST(supervise, a_stop_signal_ends_the_program_and_nothing_is_started_after_it) {
  struct Case {
    std::string name;
    Supervised run;
    int starts;
    ProcessEnd end;
  };
  Case cases[] = {
      {"before the first start", {.bodies = {exits(1)}, .stop = -1}, 0, {How::Exited, 0}},
      {"while the process runs, which ends with 0", {.bodies = {exits(0)}, .stop = 1}, 1, {How::Exited, 0}},
      {"while the process runs, which then crashes",
       {.bodies = {raises(SIGSEGV), exits(0)}, .stop = 1},
       1,
       {How::Crashed, SIGSEGV}},
      {"in the wait after a crash",
       {.bodies = {raises(SIGTRAP), exits(1)}, .stop = 1, .in_pause = true},
       1,
       {How::Exited, 0}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run.go(), std::optional(c.end));
    EXPECT_EQ(c.run.starts, c.starts);
  }
}

TEST(supervise, a_process_that_cannot_be_started_leaves_the_program_to_the_supervisor) {
  for (const auto& bodies : {std::vector<Body>{}, std::vector<Body>{raises(SIGTRAP)}}) {
    Supervised run{.bodies = bodies};
    EXPECT_EQ(run.go(), std::nullopt);
    EXPECT_EQ(run.restarts.size(), bodies.size());
  }
}

// The station's side of the mark, in a process of its own whose parent is the test.
TEST(take_supervisor_mark, takes_the_mark_of_its_parent_only) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string variable(platform::SUPERVISOR_MARK);
  EXPECT_EXIT(
      {
        ::unsetenv(variable.c_str());
        std::_Exit(platform::take_supervisor_mark() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        ::setenv(variable.c_str(), (std::to_string(::getppid()) + " 3").c_str(), 1);
        const std::optional<int> start = platform::take_supervisor_mark();
        std::_Exit(start == 3 && !std::getenv(variable.c_str()) ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // A mark that is not its parent's: the supervisor that made it has ended, and so does its child.
  EXPECT_EXIT(
      {
        ::setenv(variable.c_str(), (std::to_string(::getpid() + 100000) + " 1").c_str(), 1);
        (void)platform::take_supervisor_mark();
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGKILL), "");
  // A mark no supervisor writes is nobody's: the process starts as any other, without it.
  for (const std::string& mark : {std::string("1 x"), std::string("12"), std::string(""), std::string("1 0")}) {
    SCOPED_TRACE(mark);
    EXPECT_EXIT(
        {
          ::setenv(variable.c_str(), mark.c_str(), 1);
          const bool taken = platform::take_supervisor_mark().has_value();
          std::_Exit(!taken && !std::getenv(variable.c_str()) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
  }
}

TEST(end_as, ends_the_process_as_the_other_ended) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(platform::end_as({How::Exited, 101}), testing::ExitedWithCode(101), "");
  EXPECT_EXIT(platform::end_as({How::Crashed, SIGSEGV}), testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EXIT(platform::end_as({How::Signalled, SIGTERM}), testing::KilledBySignal(SIGTERM), "");
}

}  // namespace pellomar::hosta
