// The road from the executable's entry to the running event loop.
#include "program/run.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/free_memory.h"
#include "platform/startup_list.h"
#include "platform/supervision.h"
#include "platform/thread.h"
#include "platform/user_socket.h"
#include "hosta/app_folders.h"
#include "hosta/autostart.h"
#include "hosta/builder.h"
#include "hosta/extensions.h"
#include "hosta/fatal.h"
#include "hosta/network_extensions.h"
#include "hosta/supervisor.h"
#include "src/agent_status.h"
#include "src/build_constants.h"
#include "src/data_folder.h"
#include "src/icons.h"
#include "src/lib.h"
#include "src/relay_log.h"

namespace pellomar {

// Until the event loop takes these signals over, logout, kill and Ctrl-C end the program at
// once with 0, as they do afterwards; without this they would kill it mid-start.
static void end_on_stop_signals() {
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) std::signal(number, [](int) { std::_Exit(0); });
}

// The station in a process of its own, started again after a crash; the program ends as that
// process ended. A station that cannot be started so runs here.
[[noreturn]] static void supervise_station() {
  std::optional<platform::ProcessEnd> end;
  {
    platform::Supervisor supervisor;
    end = hosta::supervise({
        .start = [&supervisor](int number) -> std::optional<int> {
          auto started = supervisor.start(number);
          if (!started) return std::nullopt;
          return started.value();
        },
        .wait = [&supervisor](int process) { return supervisor.wait(process); },
        .pause = [&supervisor](std::chrono::milliseconds time) { supervisor.pause(time); },
        .stop_asked = [&supervisor] { return supervisor.stop_asked(); },
        .clock = [] { return hosta::RestartSchedule::Clock::now(); },
        .restarting = on_station_restarting,
    });
  }
  if (!end) run(false);
  platform::end_as(*end);
}

void main_entry() {
  end_on_stop_signals();
  if (const std::optional<int> start = platform::take_supervisor_mark()) run(*start > 1);
  supervise_station();
}

// The shell's part of the context, with the windows' default icon decoded from the built-in PNG.
static hosta::Context shell_context(AppContext&& context) {
  auto icon = hosta::decode_png(TRAY_ICON_BYTES);
  if (!icon) hosta::invariant_broken("TRAY_ICON_BYTES is a fixed, already-valid embedded PNG");
  return {.package = std::move(context.package),
          .windows = {std::move(context.main_window)},
          .capabilities = std::move(context.capabilities),
          .pages = context.pages,
          .default_window_icon = std::move(icon).value()};
}

void run(bool again) {
  platform::give_freed_memory_back_promptly();
  const auto program = platform::running_program_path();
  std::optional<Result<AppContext>> built;
  auto ran = platform::run_on_thread(0x800000, "build-context", [&built] { built.emplace(build_generated_context()); });
  if (!ran) hosta::fatal("unable to create thread with 8MiB stack: " + platform::system_error_text(ran.error()));
  AppContext context = context_or_exit(std::move(*built));
  const hosta::AppFolders folders = hosta::app_folders(context.package.identifier);
  // The single-instance guard's folder is checked before the shell starts, so a folder that
  // another user prepared is refused with a sentence rather than as a fault.
  socket_folder_or_exit(platform::user_socket_folder(folders.sockets.value_or(std::filesystem::path())));
  // The data folder is made private before the web engine makes it; one made open to others (by
  // hand, or by an earlier version) is closed again.
  if (folders.data) {
    if (const auto said = make_data_folder_private(*folders.data)) std::fprintf(stderr, "%s\n", said->c_str());
  }

  // The network extensions take the scope and the update settings from the built context.
  hosta::Builder builder;
  builder.extension(hosta::single_instance_extension(on_second_instance, !again))
      .extension(hosta::opener_extension())
      .extension(hosta::http_extension(context.http_scope))
      .extension(hosta::fs_extension())
      .extension(hosta::websocket_extension(context.http_scope))
      .extension(hosta::autostart_extension(std::nullopt, {}, program ? program.value() : std::filesystem::path()))
      .extension(hosta::updater_extension(update_config(context.update)))
      .manage(std::make_shared<AgentStatusStore>())
      .manage(std::make_shared<HeldPageLines>())
      .invoke_handler(invoke_handler)
      .setup([](hosta::App& app) { return setup_app(app); })
      .page_ended(on_page_ended)
      .page_settled(on_page_settled);

  auto app = std::move(builder).build(shell_context(std::move(context)));
  if (!app) hosta::fatal(std::string("error while running ") + build_constants::PRODUCT_NAME + ": " + app.error());
  std::exit(app.value()->run());
}

}  // namespace pellomar
