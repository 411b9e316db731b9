#pragma once
// The start-up of the program, the command dispatcher that the shell's bridge hands every page
// call to, and the two shell commands that belong to no other module.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/named_mutex.h"
#include "hosta/fatal.h"
#include "hosta/invoke.h"
#include "hosta/page_restarts.h"
#include "hosta/supervisor.h"
#include "src/build_config.h"
#include "src/earlier_folder_tidy.h"
#include "src/startup_entry.h"

namespace pellomar {

// The body of the context thread. A fault while building (an exception) is a failure too.
Result<AppContext> build_generated_context();

// The exit code of a program whose application context could not be built.
inline constexpr int CONTEXT_FAILURE_EXIT_CODE = hosta::FATAL_EXIT_CODE;

// The built context; a failure ends the process with its sentence as one line on standard error
// and CONTEXT_FAILURE_EXIT_CODE.
AppContext context_or_exit(Result<AppContext> built);

// The folder of the single-instance guard's socket, as the platform found it: when it could not be
// had (another user's folder, one open to others, a link), the process ends the same way, with a
// sentence that names the fault.
void socket_folder_or_exit(const Result<std::filesystem::path>& folder);

// A later start of the program was handed over: the settings window is shown. The arguments and
// working folder are dropped unread.
void on_second_instance(hosta::App& app, std::vector<std::string> arguments, std::string working_folder);

// A window's page ended on its own (the shell loads it again, or closes its window): the relay log
// tells of it when the end is worth a line, and when it is the orchestrator page, what that page
// reported of its live state is taken back until the reloaded page reports. When the end is not
// worth a line, the lines of the page's next load are held until it settles (HeldPageLines).
void on_page_ended(hosta::App& app, const hosta::PageEnd& end);

// A window's page has lived a minute since its load: the lines it held are written.
void on_page_settled(hosta::App& app, const std::string& window);

// The station's process ended by a crash and its supervisor starts it again: the relay log tells
// of it when the restart is worth a line. The supervisor has no application: the line goes to the
// data folder of the build's identifier.
void on_station_restarting(const hosta::ProcessRestart& restart);

// What the setup hook calls outside this module, so each of its outcomes can be tried.
struct SetupSteps {
  std::function<platform::MutexProbe(std::string_view name)> mutex_state;
  std::function<std::optional<std::string>(hosta::App& app)> carry_over;
  std::function<std::chrono::system_clock::time_point()> clock;
  std::function<std::optional<std::filesystem::path>()> local_app_data;
  std::function<std::optional<std::filesystem::path>(std::string_view identifier, const std::filesystem::path& data)>
      earlier_folder;
  std::function<bool()> carried;
  std::function<void(TidyStart start)> start_tidy;  // starts the detached tidy thread
  std::function<Result<StartupCheck>(std::string_view value_name)> check_entry;
  std::function<Status(hosta::App& app)> build_tray;
  std::function<void(std::string_view line)> write_error;  // one line to standard error
};

// The station's own steps.
SetupSteps station_setup_steps();

// The setup hook, run once on the UI thread when the event loop is ready. Ends the process (exit
// code 0) when the earlier build runs; otherwise carries the earlier settings over, writes the
// start line, starts the tidy of the earlier folder once per process, checks the startup entry
// and builds the tray, whose failure is its only error.
Status setup_app(hosta::App& app);
Status setup_app(hosta::App& app, const SetupSteps& steps);

// Whole seconds since 1970-01-01T00:00:00Z, truncated; 0 for a time before it.
int64_t unix_seconds(std::chrono::system_clock::time_point time);

// Takes the call when its name is one of the station's commands (compared byte for byte) and
// answers it, inline or from a task of the runtime; false for any other name, leaving the call
// unanswered for the bridge.
bool invoke_handler(hosta::Invoke& call);

// This computer's name as `program` prints it, trimmed; "pellomar" when the program cannot be
// started, fails, prints nothing, or prints something that is not UTF-8.
std::string get_hostname(const std::string& program);

}  // namespace pellomar
