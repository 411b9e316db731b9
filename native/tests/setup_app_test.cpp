/*
 * Checks setup_app, which runs the startup steps in SetupSteps and writes the outcome to the relay
 * log. Recorder fills every step with a lambda that logs its name into calls and returns a preset
 * field. Each test sets fields, runs setup_app on a test app, then compares the calls, the relay
 * log, the standard error text and the exit code. The steps run in a fixed order, and a running
 * earlier build's mutex stops everything after the first step. The tidy starts at most once and
 * only with an earlier folder, and only the tray's failure becomes setup_app's result.
 */
#include <gtest/gtest.h>

#include "src/lib.h"
#include "src/tray.h"
#include "tests/test_support.h"

namespace pellomar {

using std::chrono::system_clock;

namespace {
// Setup steps that record what the hook asked, in order.
struct Recorder {
  std::vector<std::string> calls;
  // Absent lets setup go past the mutex probe; Present makes it end there.
  platform::MutexProbe mutex = platform::MutexProbe::Absent;
  std::optional<std::string> carried_line;
  bool carried = false;
  // The data folder expected below is this path with the identifier appended.
  std::optional<std::filesystem::path> local = std::filesystem::path("/home/owner/.local/share");
  std::optional<std::filesystem::path> earlier =
      std::filesystem::path("/home/owner/.local/share/com.quillmere.pellomar.legacy");
  Result<StartupCheck> entry = StartupCheck::Unchanged;
  // A default Status counts as success: tests that leave it unset expect setup_app to succeed.
  Status tray;
  std::optional<TidyStart> tidy;
  std::string standard_error;
  // 1797191514 seconds since 1970, the unix time the started line is expected to show.
  system_clock::time_point now = system_clock::time_point(std::chrono::seconds(1797191514));

  // write_error is the only step not logged in calls; whatever it is given is gathered into
  // standard_error instead.
  SetupSteps steps() {
    return {
        .mutex_state =
            [this](std::string_view name) {
              calls.push_back("mutex " + std::string(name));
              return mutex;
            },
        .carry_over =
            [this](hosta::App&) {
              calls.push_back("carry over");
              return carried_line;
            },
        .clock =
            [this] {
              calls.push_back("clock");
              return now;
            },
        .local_app_data =
            [this] {
              calls.push_back("local app data");
              return local;
            },
        .earlier_folder =
            [this](std::string_view identifier, const std::filesystem::path& data) {
              calls.push_back("earlier folder " + std::string(identifier) + " " + data.string());
              return earlier;
            },
        .carried =
            [this] {
              calls.push_back("carried");
              return carried;
            },
        .start_tidy =
            [this](TidyStart start) {
              calls.push_back("start tidy");
              tidy = start;
            },
        .check_entry =
            [this](std::string_view name) {
              calls.push_back("check entry " + std::string(name));
              return entry;
            },
        .build_tray =
            [this](hosta::App&) {
              calls.push_back("build tray");
              return tray;
            },
        .write_error = [this](std::string_view line) { standard_error += line; },
    };
  }
};

std::string started_line() {
  return "[process] started, version " + test_support::package_version() + ", unix time 1797191514\n";
}

std::string relay_log(const test_support::DataHome& home) {
  return test_support::read_file(home.data_folder() / "relay-log.txt");
}
}  // namespace

TEST(setup_app, runs_its_steps_in_order) {
  test_support::DataHome home;
  test_support::TestApp t;
  Recorder r;
  r.carried = true;
  r.carried_line = "[process] the pairing and the printers were carried over from the earlier installation\n";
  ASSERT_TRUE(setup_app(t.app(), r.steps()));
  // The mutex is named after the identifier plus .legacy-sim. The earlier folder is looked up from
  // the identifier and the data folder built from local app data.
  const std::vector<std::string> expected = {
      "mutex com.quillmere.pellomar.legacy-sim",
      "carry over",
      "clock",
      "local app data",
      "earlier folder com.quillmere.pellomar /home/owner/.local/share/com.quillmere.pellomar",
      "carried",
      "start tidy",
      "check entry Quillmere Pellomar",
      "build tray",
  };
  EXPECT_EQ(r.calls, expected);
  EXPECT_EQ(
      relay_log(home),
      started_line() + "[process] the pairing and the printers were carried over from the earlier installation\n");
  // The tidy receives the app, the identifier, both folders and the carried answer, which is read
  // just before the tidy starts.
  ASSERT_TRUE(r.tidy);
  EXPECT_EQ(r.tidy->app, &t.app());
  EXPECT_EQ(r.tidy->identifier, "com.quillmere.pellomar");
  EXPECT_EQ(r.tidy->earlier_folder, "/home/owner/.local/share/com.quillmere.pellomar.legacy");
  EXPECT_EQ(r.tidy->data_folder, "/home/owner/.local/share/com.quillmere.pellomar");
  EXPECT_TRUE(r.tidy->carried);
  EXPECT_EQ(r.standard_error, "");
  EXPECT_FALSE(t.app().exit_code());
}

TEST(setup_app, ends_at_once_when_the_earlier_build_runs) {
  test_support::DataHome home;
  test_support::TestApp t;
  Recorder r;
  r.mutex = platform::MutexProbe::Present;
  // With the earlier build running, only the probe is called and a line goes to standard error.
  // The exit code is 0 and no data folder is made.
  ASSERT_TRUE(setup_app(t.app(), r.steps()));
  EXPECT_EQ(r.calls, std::vector<std::string>{"mutex com.quillmere.pellomar.legacy-sim"});
  EXPECT_EQ(r.standard_error, "[process] an earlier copy of Pellomar is still running; this copy closes\n");
  EXPECT_EQ(t.app().exit_code(), 0);
  EXPECT_FALSE(std::filesystem::exists(home.data_folder()));
}

TEST(setup_app, goes_on_when_the_earlier_mutex_is_absent_or_refused) {
  // AccessDenied is treated like Absent: setup runs through to the tray and writes only the
  // started line.
  for (platform::MutexProbe state : {platform::MutexProbe::Absent, platform::MutexProbe::AccessDenied}) {
    test_support::DataHome home;
    test_support::TestApp t;
    Recorder r;
    r.mutex = state;
    ASSERT_TRUE(setup_app(t.app(), r.steps()));
    EXPECT_EQ(r.calls.back(), "build tray");
    EXPECT_FALSE(t.app().exit_code());
    EXPECT_EQ(relay_log(home), started_line());
  }
}

TEST(setup_app, probes_the_earlier_build_only_under_its_own_identifier) {
  test_support::DataHome home;
  // An app with a different identifier, here ending in .beta, never probes the mutex. Present then
  // has no effect, and carry over is the first call.
  hosta::HeadlessApp app({"Quillmere Pellomar", "0.3.2", "com.quillmere.pellomar.beta"}, nullptr);
  Recorder r;
  r.mutex = platform::MutexProbe::Present;
  ASSERT_TRUE(setup_app(app, r.steps()));
  EXPECT_EQ(r.calls.front(), "carry over");
  EXPECT_FALSE(app.exit_code());
}

TEST(setup_app, writes_the_startup_entry_outcome) {
  struct Case {
    const char* name;
    Result<StartupCheck> entry;
    std::string line;
  };
  // Only a repaired entry and an error leave a line after the started one; Unchanged and NoEntry
  // write nothing.
  const Case cases[] = {
      {"repaired", StartupCheck::Repaired,
       "[process] the autostart entry named a file that is gone; it now names this program\n"},
      {"unchanged", StartupCheck::Unchanged, ""},
      {"no entry", StartupCheck::NoEntry, ""},
      {"error", Result<StartupCheck>::fail("could not read the startup entry: permission denied"),
       "[process] startup entry not checked: could not read the startup entry: permission denied\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::DataHome home;
    test_support::TestApp t;
    Recorder r;
    r.entry = c.entry;
    ASSERT_TRUE(setup_app(t.app(), r.steps()));
    EXPECT_EQ(relay_log(home), started_line() + c.line);
  }
}

TEST(setup_app, starts_the_tidy_once_per_process_and_only_with_an_earlier_folder) {
  test_support::DataHome home;
  test_support::TestApp t;
  // Without local app data, neither the earlier folder nor the carried answer is asked for. A
  // second setup_app on the same app then skips everything from the local app data step onwards.
  Recorder no_local;
  no_local.local = std::nullopt;
  ASSERT_TRUE(setup_app(t.app(), no_local.steps()));  // the flag is spent even though no thread starts
  EXPECT_FALSE(no_local.tidy);
  EXPECT_EQ(std::count(no_local.calls.begin(), no_local.calls.end(), "carried"), 0);

  Recorder later;
  ASSERT_TRUE(setup_app(t.app(), later.steps()));
  EXPECT_FALSE(later.tidy);
  EXPECT_EQ(std::count(later.calls.begin(), later.calls.end(), "local app data"), 0);
}

TEST(setup_app, starts_no_tidy_without_an_earlier_folder) {
  test_support::DataHome home;
  test_support::TestApp t;
  Recorder r;
  // A missing earlier folder skips the tidy, but setup still reaches the tray.
  r.earlier = std::nullopt;
  ASSERT_TRUE(setup_app(t.app(), r.steps()));
  EXPECT_FALSE(r.tidy);
  EXPECT_EQ(r.calls.back(), "build tray");
}

TEST(setup_app, goes_on_when_the_relay_log_cannot_be_written) {
  test_support::TempDir dir;
  // XDG_DATA_HOME names a file, so the relay log cannot be written. setup_app still goes on to the
  // tray and succeeds, even with the entry error it would log.
  test_support::write_file(dir.path() / "not-a-folder", "");
  ::setenv("XDG_DATA_HOME", (dir.path() / "not-a-folder").c_str(), 1);
  test_support::TestApp t;
  Recorder r;
  r.entry = Result<StartupCheck>::fail("could not open the startup list: permission denied");
  ASSERT_TRUE(setup_app(t.app(), r.steps()));
  EXPECT_EQ(r.calls.back(), "build tray");
}

TEST(setup_app, returns_the_tray_error) {
  test_support::DataHome home;
  test_support::TestApp t;
  Recorder r;
  r.tray = Status::fail("hosta could not build the tray icon.");
  // The tray's error text comes back unchanged as setup_app's result.
  const Status outcome = setup_app(t.app(), r.steps());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "hosta could not build the tray icon.");
}

TEST(setup_app, builds_the_real_tray) {
  test_support::DataHome home;
  test_support::TestApp t;
  Recorder r;
  SetupSteps steps = r.steps();
  // The real build_tray leaves a TrayItems entry in the app's state.
  steps.build_tray = build_tray;
  ASSERT_TRUE(setup_app(t.app(), steps));
  EXPECT_NE(t.app().state().find<TrayItems>(), nullptr);
}

TEST(unix_seconds, truncates_and_stops_at_1970) {
  using std::chrono::milliseconds;
  struct Case {
    system_clock::time_point time;
    int64_t seconds;
  };
  // Milliseconds are cut down to whole seconds, so 1797191514999 becomes 1797191514, and any time
  // before 1970 gives 0.
  const Case cases[] = {
      {system_clock::time_point(milliseconds(1797191514999)), 1797191514},
      {system_clock::time_point(milliseconds(0)), 0},
      {system_clock::time_point(milliseconds(-1)), 0},
      {system_clock::time_point(milliseconds(-86400000)), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(unix_seconds(c.time), c.seconds);
}

}  // namespace pellomar
