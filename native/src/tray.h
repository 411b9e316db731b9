#pragma once
// The tray menu, the About box and the settings window.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hosta/app.h"
#include "hosta/invoke.h"
#include "src/agent_status.h"

namespace pellomar {

// The entries that change after start, registered as shared state by build_tray.
struct TrayItems {
  std::shared_ptr<hosta::MenuItem> info_paired;
  std::shared_ptr<hosta::MenuItem> info_poll;
  std::shared_ptr<hosta::MenuItem> info_realtime;
  std::shared_ptr<hosta::MenuItem> info_printers;
  std::shared_ptr<hosta::MenuItem> info_last_print;
  std::shared_ptr<hosta::MenuItem> test_tspl;
  std::shared_ptr<hosta::MenuItem> test_escpos;
  std::shared_ptr<hosta::MenuItem> poll_now;
  std::shared_ptr<hosta::MenuItem> check_update;
  std::shared_ptr<hosta::MenuItem> toggle_autolaunch;
};

// The rows of the job queue and of instant alerts as they read before the orchestrator page has
// reported, at start and while its page is loaded again.
inline constexpr char POLL_LABEL_STARTING[] = "Job queue: starting...";
inline constexpr char REALTIME_LABEL_NOT_PAIRED[] = "Instant job alerts: not paired";

// The fifteen entries as built at start; the check item carries `autolaunch_enabled`.
std::vector<hosta::MenuEntry> tray_menu(bool autolaunch_enabled);

// Builds the tray icon with its menu and registers TrayItems; from then on the check mark also
// follows every launch-at-login switch the pages make. Fails with the shell's sentence (an
// entry, the menu, the icon's PNG or the icon).
Status build_tray(hosta::App& app);

// Whether the orchestrator page, which carries out the tray's commands, is there to take them.
enum class StationPage { Running, Restarting };

// Applies the record's labels and enabled states to the tray; while the page is restarting, the
// entries whose command it would carry out are off. Does nothing while no tray exists. Every
// failure of the shell is dropped.
void refresh_tray(hosta::App& app, const AgentStatus& status, StationPage page = StationPage::Running);

// The text of the update entry: "Check for updates..." when the label is empty or white space,
// else the label as it is.
std::string update_entry_text(std::string_view update_label);

// A click on the entry `id`; other ids do nothing.
void on_tray_menu_event(hosta::App& app, std::string id);

// Broadcasts "tray-command" with the payload as a JSON string; the shell's sentence on failure.
Status emit_tray_command(hosta::App& app, std::string_view payload);

// Shows the About box and returns once it is closed, clearing the About-box-open flag. The body
// of the About thread.
void show_about_box(hosta::App& app, const std::string& text);

// Shows and focuses the settings window, or builds it when there is none. Failures of the shell
// are dropped.
void show_settings_window(hosta::App& app);

// The command open_settings_window: shows the settings window and answers null, always.
void open_settings_window_command(hosta::Invoke& call);

}  // namespace pellomar
