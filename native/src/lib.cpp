#include "lib.h"

#include <string_view>

#include "agent_status.h"
#include "config_file.h"
#include "connectivity.h"
#include "platform.h"
#include "printing.h"
#include "relay_log.h"
#include "tray.h"
#include "utf8.h"

std::string get_hostname(const std::string& program) {
  static constexpr std::string_view FALLBACK = "pellomar";
  auto ran = platform::run_program(program, {}, std::nullopt);
  if (!ran || ran.value().exit_code != 0) return std::string(FALLBACK);
  const std::string& out = ran.value().standard_output;
  if (!utf8::is_valid(out)) return std::string(FALLBACK);
  const std::string_view name = utf8::trim_white_space(out);
  return std::string(name.empty() ? FALLBACK : name);
}

static void is_dev_command(hosta::Invoke& call) { call.responder.resolve(false); }

static void get_hostname_command(hosta::Invoke& call) {
  call.responder.resolve(get_hostname(platform::hostname_program()));
}

namespace {
struct Command {
  std::string_view name;
  bool task;  // runs on the runtime; otherwise to completion inside the dispatcher
  void (*run)(hosta::Invoke& call);
};
}  // namespace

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
    hosta::App& app = *call.app;
    app.runtime().spawn([run = command.run, task_call = std::move(call)]() mutable { run(task_call); });
    return true;
  }
  return false;
}
