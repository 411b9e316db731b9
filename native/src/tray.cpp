/*
 * Builds the tray icon and its menu, keeps the menu items that change after start in shared state,
 * and routes menu clicks. tray_menu lists the entries. build_tray creates the tray from them and
 * registers a TrayItems that refresh_tray, toggle_autolaunch and the autostart-changed listener
 * look up later, so these skip their item updates until build_tray has run. Clicks arrive in
 * on_tray_menu_event: four ids are broadcast to the pages as "tray-command", and the rest act in
 * native code. The About box runs on its own thread, and an atomic flag allows only one box at a
 * time.
 */
#include "src/tray.h"

#include <algorithm>
#include <atomic>
#include <cassert>

#include "base/utf8.h"
#include "platform/thread.h"
#include "platform/wording.h"
#include "hosta/autostart.h"
#include "hosta/fatal.h"
#include "src/icons.h"

namespace pellomar {

using hosta::MenuEntry;
using hosta::MenuKind;

// Set while an About box is on screen, so a second click opens no second box.
static std::atomic<bool> about_box_open = false;

std::vector<MenuEntry> tray_menu(bool autolaunch_enabled) {
  // Info rows are built disabled: they only show text that refresh_tray sets.
  const auto row = [](const char* id, const char* text) { return MenuEntry{id, text, MenuKind::Plain, false}; };
  // The test, poll and update entries start disabled until refresh_tray sees a running page that
  // can carry out their commands.
  const auto action = [](const char* id, const char* text, bool enabled) {
    return MenuEntry{id, text, MenuKind::Plain, enabled};
  };
  const MenuEntry separator{"", "", MenuKind::Separator, true};
  return {
      row("info-paired", "Not paired"),
      row("info-poll", POLL_LABEL_STARTING),
      row("info-realtime", REALTIME_LABEL_NOT_PAIRED),
      row("info-printers", "Printers: none configured (see Settings)"),
      row("info-last-print", "Last print: none yet"),
      separator,
      action("open-settings", "Settings...", true),
      action("test-tspl", "Test print (TSPL)", false),
      action("test-escpos", "Test print (ESC/POS)", false),
      action("poll-now", "Check for a job now", false),
      action("check-update", "Check for updates...", true),
      MenuEntry{"toggle-autolaunch", std::string(platform::wording::LAUNCH_AT_LOGIN_ITEM), MenuKind::Check, true,
                autolaunch_enabled},
      separator,
      action("about", "About Quillmere Pellomar", true),
      action("quit", "Quit", true),
  };
}

// The launch-at-login facility's answer; a failed question, or no facility, counts as off.
static bool autolaunch_enabled(hosta::App& app) {
  const auto* launch = app.state().find<hosta::AutoLaunch>();
  if (!launch) return false;
  auto enabled = launch->is_enabled();
  // An error from is_enabled counts as off, like a missing facility.
  return enabled && enabled.value();
}

Status build_tray(hosta::App& app) {
  const std::vector<MenuEntry> menu = tray_menu(autolaunch_enabled(app));
  auto icon = hosta::decode_png(TRAY_ICON_BYTES);
  if (!icon) return Failure{icon.error()};
  auto items = app.create_tray({std::move(icon).value(), "Pellomar", menu, on_tray_menu_event});
  if (!items) return Failure{items.error()};
  // The built items stand in the menu's order.
  const hosta::MenuItems& built = items.value();
  const auto item = [&](std::string_view id) {
    const auto entry = std::find_if(menu.begin(), menu.end(), [id](const MenuEntry& e) { return e.id == id; });
    assert(entry != menu.end() && "the tray updates only items of its menu");
    // An entry's index in menu picks the built item at the same index, e.g. "info-poll" at index 1
    // takes built.at(1). This relies on the shell building one item per entry, in order.
    return built.at(static_cast<size_t>(entry - menu.begin()));
  };
  app.state().manage(std::make_shared<TrayItems>(TrayItems{
      .info_paired = item("info-paired"),
      .info_poll = item("info-poll"),
      .info_realtime = item("info-realtime"),
      .info_printers = item("info-printers"),
      .info_last_print = item("info-last-print"),
      .test_tspl = item("test-tspl"),
      .test_escpos = item("test-escpos"),
      .poll_now = item("poll-now"),
      .check_update = item("check-update"),
      .toggle_autolaunch = item("toggle-autolaunch"),
  }));
  // The pages switch launch at login too (the first start's default): the mark follows them.
  app.listen(std::string(hosta::AUTOSTART_CHANGED_EVENT), [&app](const std::string& payload) {
    // The text is parsed without exceptions; a payload that is not a JSON boolean leaves the mark
    // as it is.
    const hosta::Json enabled = hosta::Json::parse(payload, nullptr, false);
    // The items are looked up on each event, not captured, so the listener only needs the app.
    const TrayItems* items = app.state().find<TrayItems>();
    if (items && enabled.is_boolean()) (void)items->toggle_autolaunch->set_checked(enabled.get<bool>());
  });
  return {};
}

std::string update_entry_text(std::string_view update_label) {
  // A label that is empty or only white space falls back to the default text.
  if (utf8::trim_white_space(update_label).empty()) return "Check for updates...";
  return std::string(update_label);
}

void refresh_tray(hosta::App& app, const AgentStatus& status, StationPage page) {
  const TrayItems* items = app.state().find<TrayItems>();
  if (!items) return;
  (void)items->info_paired->set_text(status.paired_label);
  (void)items->info_poll->set_text(status.poll_label);
  (void)items->info_realtime->set_text(status.realtime_label);
  (void)items->info_printers->set_text(status.printer_label);
  (void)items->info_last_print->set_text(status.last_print_label);
  // While the page restarts, the entries whose commands it carries out are off, whatever the
  // status says.
  const bool running = page == StationPage::Running;
  (void)items->test_tspl->set_enabled(running && status.has_printers);
  (void)items->test_escpos->set_enabled(running && status.has_printers);
  (void)items->poll_now->set_enabled(running && status.paired);
  (void)items->check_update->set_text(update_entry_text(status.update_label));
  (void)items->check_update->set_enabled(running && !status.update_busy);
}

Status emit_tray_command(hosta::App& app, std::string_view payload) {
  // The payload is sent as a JSON string, e.g. poll-now goes out as "poll-now" in quotes.
  return app.emit("tray-command", hosta::compact_json(hosta::Json(std::string(payload))));
}

// Switches launch at login over; the check mark then shows the facility's new answer.
static void toggle_autolaunch(hosta::App& app) {
  const auto* launch = app.state().find<hosta::AutoLaunch>();
  if (!launch) return;
  auto before = launch->is_enabled();
  // An unreadable answer counts as off, so enable is tried. A failed switch returns and leaves the
  // mark as it was.
  const bool was_enabled = before && before.value();
  if (!(was_enabled ? launch->disable() : launch->enable())) return;
  auto after = launch->is_enabled();
  // If the new state cannot be read, the mark keeps the state from before the switch.
  const bool enabled = after ? after.value() : was_enabled;
  if (const TrayItems* items = app.state().find<TrayItems>()) (void)items->toggle_autolaunch->set_checked(enabled);
}

void show_about_box(hosta::App& app, const std::string& text) {
  app.message_box("About Quillmere Pellomar", text);
  // The flag is cleared only after the box closes, so clicks made while the box is up are ignored.
  about_box_open.exchange(false);
}

void on_tray_menu_event(hosta::App& app, std::string id) {
  struct TrayCommand {
    std::string_view id;
    std::string_view payload;
  };
  // Maps a menu id to the command the page receives; the two test entries send different names
  // from their ids.
  static constexpr TrayCommand TRAY_COMMANDS[] = {
      {"poll-now", "poll-now"},
      {"test-tspl", "test-print-tspl"},
      {"test-escpos", "test-print-escpos"},
      {"check-update", "check-update"},
  };
  for (const TrayCommand& command : TRAY_COMMANDS) {
    if (command.id != id) continue;
    (void)emit_tray_command(app, command.payload);
    return;
  }
  if (id == "quit") {
    app.exit(0);
  } else if (id == "about") {
    // exchange returns the old value; true means a box is already open, so this click does
    // nothing.
    if (about_box_open.exchange(true)) return;
    std::string text = "Quillmere Pellomar\n\nVersion " + app.package().version;
    // message_box returns only once the box closes, so it runs on its own thread. The thread holds
    // app by reference.
    auto started = platform::start_detached_thread("", [&app, text = std::move(text)] { show_about_box(app, text); });
    if (!started) hosta::fatal("failed to spawn thread: " + started.error().message);
  } else if (id == "open-settings") {
    show_settings_window(app);
  } else if (id == "toggle-autolaunch") {
    toggle_autolaunch(app);
  }
}

void show_settings_window(hosta::App& app) {
  // A true result means an existing settings window was shown, so none is built.
  if (app.show_window("settings")) return;
  auto icon = hosta::decode_png(WINDOW_ICON_BYTES);
  if (!icon) hosta::invariant_broken("WINDOW_ICON_BYTES is a fixed, already-valid embedded PNG");
  (void)app.create_window({.label = "settings",
                           .page = "settings.html",
                           .title = "Pellomar settings",
                           .width = 460,
                           .height = 600,
                           .resizable = false,
                           .visible = true,
                           .skip_taskbar = false,
                           .icon = std::move(icon).value()});
}

void open_settings_window_command(hosta::Invoke& call) {
  show_settings_window(*call.app);
  // The answer is null even when the window could not be shown or built.
  call.responder.resolve(nullptr);
}

}  // namespace pellomar
