/*
 * Connects the station to the shell. A fixed table maps each page command name to a handler that
 * runs inline in the dispatcher or as a guarded runtime task. Start-up helpers turn a failed
 * context or socket folder into a fatal exit, and the page-end, page-settle and restart hooks feed
 * the relay log. setup_app runs the start sequence through a SetupSteps bundle:
 * station_setup_steps supplies the real platform calls, and other steps can be swapped in. The
 * earlier-copy check comes first, so a closing copy writes nothing, and tidy_started limits the
 * tidy thread to one per process.
 */
#include "src/lib.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "base/utf8.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "platform/wording.h"
#include "hosta/fatal.h"
#include "src/agent_status.h"
#include "src/build_constants.h"
#include "src/carry_over.h"
#include "src/config_file.h"
#include "src/connectivity.h"
#include "src/printing.h"
#include "src/relay_log.h"
#include "src/tray.h"

namespace pellomar {

std::string get_hostname(const std::string& program) {
  static constexpr std::string_view FALLBACK = "pellomar";
  auto ran = platform::run_program(program, {}, std::nullopt);
  if (!ran || ran.value().exit_code != 0) return std::string(FALLBACK);
  const std::string& out = ran.value().standard_output;
  if (!utf8::is_valid(out)) return std::string(FALLBACK);
  // The UTF-8 check comes before trimming, so output made only of white space, such as "  \n",
  // trims to empty and also falls back.
  const std::string_view name = utf8::trim_white_space(out);
  return std::string(name.empty() ? FALLBACK : name);
}

// Always answers false.
static void is_dev_command(hosta::Invoke& call) { call.responder.resolve(false); }

static void get_hostname_command(hosta::Invoke& call) {
  call.responder.resolve(get_hostname(platform::hostname_program()));
}

namespace {
// One row of the dispatch table.
struct Command {
  std::string_view name;
  bool task;  // runs on the runtime; otherwise to completion inside the dispatcher
  void (*run)(hosta::Invoke& call);
};
}  // namespace

// The lookup scans this table in order and the first name that matches wins. Rows marked true go
// to spawn_guarded; the others answer before invoke_handler returns.
static constexpr Command COMMANDS[] = {
    {"is_dev", false, is_dev_command},
    {"get_hostname", false, get_hostname_command},
    {"get_agent_status", false, get_agent_status_command},
    {"report_agent_status", false, report_agent_status_command},
    {"read_config_file", false, read_config_file_command},
    {"write_config_file", false, write_config_file_command},
    {"append_relay_log", false, append_relay_log_command},
    {"open_settings_window", true, open_settings_window_command},
    {"list_printers", true, list_printers_command},
    {"check_printer_connectivity", true, check_printer_connectivity_command},
    {"print_job", true, print_job_command},
    {"run_test_print", true, run_test_print_command},
    {"send_bytes", true, send_bytes_command},
};

bool invoke_handler(hosta::Invoke& call) {
  for (const Command& command : COMMANDS) {
    if (command.name != call.command) continue;
    if (!command.task) {
      command.run(call);
      return true;
    }
    // The call is moved into the task, so it must not be touched here afterwards; the true return
    // still tells the bridge the command was taken.
    hosta::spawn_guarded(std::move(call), command.run);
    return true;
  }
  return false;
}

Result<AppContext> build_generated_context() {
  // An exception thrown while building becomes an ordinary failure, with what() as its sentence.
  try {
    return generated_context();
  } catch (const std::exception& fault) {
    return Result<AppContext>::fail(fault.what());
  }
}

AppContext context_or_exit(Result<AppContext> built) {
  // A failure's text becomes the fatal sentence; the move below runs only for a built context.
  if (!built) hosta::fatal(built.error());
  return std::move(built).value();
}

void socket_folder_or_exit(const Result<std::filesystem::path>& folder) {
  // A found folder needs nothing more here; only the failure is acted on.
  if (!folder) hosta::fatal("Pellomar cannot start: " + folder.error() + ".");
}

void on_second_instance(hosta::App& app, std::vector<std::string>, std::string) { show_settings_window(app); }

void on_page_ended(hosta::App& app, const hosta::PageEnd& end) {
  // Lines are held only for a silent reload: a told end, or an end that closes the window, holds
  // nothing.
  app.state().get<HeldPageLines>().page_ended(end.window, !end.told && end.next == hosta::PageEnd::Next::Reload);
  if (end.told) (void)append_relay_log(app, page_ended_line(end));
  // Only the main window's page reports the station's live state, so only its end takes that state
  // back.
  if (end.window == MAIN_WINDOW_LABEL) station_page_ended(app);
}

void on_page_settled(hosta::App& app, const std::string& window) {
  // An empty text means the page held no lines, and nothing is written.
  const std::string held = app.state().get<HeldPageLines>().settled(window);
  if (!held.empty()) (void)append_relay_log(app, held);
}

void on_station_restarting(const hosta::ProcessRestart& restart) {
  // The append's result is dropped, so a failed log write never holds up the restart.
  if (restart.restart.told) (void)append_relay_log(build_constants::IDENTIFIER, station_restarting_line(restart));
}

int64_t unix_seconds(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  // duration_cast truncates toward zero: 1.9 s after the epoch gives 1, and -2 s is clamped to 0.
  return seconds < 0 ? 0 : seconds;
}

// The tidy thread: detached, default stack, no name; a thread that cannot be started stops the
// program.
static void start_tidy_thread(TidyStart start) {
  // start is moved into the lambda, so the detached thread owns its copy.
  auto started = platform::start_detached_thread("", [start = std::move(start)] { carry_over_worker(start); });
  if (!started) hosta::fatal("failed to spawn thread: " + started.error().message);
}

SetupSteps station_setup_steps() {
  return {
      .mutex_state = platform::probe_named_mutex,
      .carry_over = carry_over_at_start,
      .clock = [] { return std::chrono::system_clock::now(); },
      .local_app_data = platform::local_app_data_folder,
      .earlier_folder = earlier_data_folder,
      .carried = carried_over_this_run,
      .start_tidy = start_tidy_thread,
      .check_entry = check_startup_entry,
      .build_tray = build_tray,
      .write_error =
          [](std::string_view line) {
            // The flush makes the line reach standard error before app.exit runs.
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
          },
  };
}

// Set once the tidy of the earlier folder has been considered in this process.
static std::atomic<bool> tidy_started = false;

// The station's own entry point; tests can call the two-argument form with their own steps.
Status setup_app(hosta::App& app) { return setup_app(app, station_setup_steps()); }

Status setup_app(hosta::App& app, const SetupSteps& steps) {
  const std::string& identifier = app.package().identifier;
  // Only the build's own identifier checks for the earlier copy's mutex; other identifiers skip
  // this check.
  if (identifier == build_constants::IDENTIFIER &&
      steps.mutex_state(earlier_mutex_name()) == platform::MutexProbe::Present) {
    steps.write_error("[process] an earlier copy of Pellomar is still running; this copy closes\n");
    // Returns success after asking to exit, so no log line is written and no tray is built.
    app.exit(0);
    return {};
  }

  // Carry-over runs before the start line, but its line is appended after it, so the log reads
  // start first, then what was carried.
  const std::optional<std::string> carried_line = steps.carry_over(app);
  const int64_t now = unix_seconds(steps.clock());
  (void)append_relay_log(
      app, "[process] started, version " + app.package().version + ", unix time " + std::to_string(now) + "\n");
  if (carried_line) (void)append_relay_log(app, *carried_line);

  // exchange returns the old value, so only the first setup in a process goes on. The flag stays
  // set even when no folder is found, so the tidy is never retried.
  if (!tidy_started.exchange(true)) {
    if (auto local = steps.local_app_data()) {
      const std::filesystem::path data_folder = *local / identifier;
      if (auto earlier = steps.earlier_folder(identifier, data_folder))
        steps.start_tidy({&app, identifier, *earlier, data_folder, steps.carried()});
    }
  }

  auto entry = steps.check_entry(app.package().product_name);
  // A failed or repaired startup entry is only logged; neither changes the result.
  if (!entry) {
    (void)append_relay_log(app, "[process] startup entry not checked: " + entry.error() + "\n");
  } else if (entry.value() == StartupCheck::Repaired) {
    (void)append_relay_log(app, std::string(platform::wording::STARTUP_ENTRY_REPAIRED_LINE));
  }

  // The tray's status is the only error setup_app returns.
  return steps.build_tray(app);
}

}  // namespace pellomar
