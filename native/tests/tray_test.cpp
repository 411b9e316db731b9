/*
 * Exercises the system tray through a headless TestApp. build_tray makes the fifteen entries, the
 * icon and the tooltip. refresh_tray rewrites ten of the entries from an agent status record.
 * on_tray_menu_event turns a click into a tray-command event, an About box, a quit or a
 * launch-at-login switch. A status record reaches the tray either directly or through the
 * report_agent_status command, and a refresh only has an effect once the tray exists. The
 * launch-at-login tests point XDG_CONFIG_HOME at a temporary folder, so the desktop entry that
 * they create and remove can be checked on disk.
 */
#include "src/tray.h"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "hosta/autostart.h"
#include "src/icons.h"
#include "tests/test_support.h"

namespace pellomar {

using hosta::MenuEntry;
using hosta::MenuKind;
using nlohmann::json;

namespace {
// Points the launch-at-login entry at a temporary configuration folder and registers the facility.
struct AutostartHome {
  test_support::TempDir dir;
  // The variable is set before the AutoLaunch is managed, so the entry it writes lands under the
  // temporary folder that entry() names.
  AutostartHome(hosta::App& app) {
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    app.state().manage(std::make_shared<hosta::AutoLaunch>("Quillmere Pellomar", "/opt/pellomar/pellomar",
                                                           std::vector<std::string>{}));
  }
  std::filesystem::path entry() const { return dir.path() / "autostart" / "Quillmere Pellomar.desktop"; }
};

// Renders an entry as "id|text|kind|on/off" and adds "|checked" when the entry is checked. A
// separator, whose id and text are empty, reads "||separator|on".
std::string describe(const MenuEntry& e) {
  const char* kind = e.kind == MenuKind::Check ? "check" : e.kind == MenuKind::Separator ? "separator" : "plain";
  return e.id + "|" + e.text + "|" + kind + "|" + (e.enabled ? "on" : "off") + (e.checked ? "|checked" : "");
}

std::vector<std::string> describe(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const MenuEntry& e : entries) out.push_back(describe(e));
  return out;
}

// Throws rather than returning a placeholder, so an id that is missing fails the test in which it
// was looked up.
const MenuEntry& entry(const std::vector<MenuEntry>& entries, std::string_view id) {
  for (const MenuEntry& e : entries)
    if (e.id == id) return e;
  throw std::runtime_error("no entry " + std::string(id));
}
}  // namespace

TEST(build_tray, builds_the_fifteen_entries_icon_and_tooltip) {
  test_support::TestApp t;
  ASSERT_TRUE(build_tray(t.app()));
  const std::vector<std::string> expected = {
      "info-paired|Not paired|plain|off",
      "info-poll|Job queue: starting...|plain|off",
      "info-realtime|Instant job alerts: not paired|plain|off",
      "info-printers|Printers: none configured (see Settings)|plain|off",
      "info-last-print|Last print: none yet|plain|off",
      "||separator|on",
      "open-settings|Settings...|plain|on",
      "test-tspl|Test print (TSPL)|plain|off",
      "test-escpos|Test print (ESC/POS)|plain|off",
      "poll-now|Check for a job now|plain|off",
      "check-update|Check for updates...|plain|on",
      "toggle-autolaunch|Launch at login|check|on",  // no facility: counts as not enabled
      "||separator|on",
      "about|About Quillmere Pellomar|plain|on",
      "quit|Quit|plain|on",
  };
  EXPECT_EQ(describe(t.app().tray_entries()), expected);
  const hosta::TraySpec* tray = t.app().tray();
  EXPECT_EQ(tray->tooltip, "Pellomar");
  EXPECT_EQ(tray->icon.width, 32);
  EXPECT_EQ(tray->icon.height, 32);
  // 4096 bytes is 32 x 32 pixels at four RGBA bytes each.
  EXPECT_EQ(tray->icon.rgba.size(), 4096u);
  // A successful build also stores the TrayItems in the app's state, which is where later
  // refreshes read them from.
  EXPECT_NE(t.app().state().find<TrayItems>(), nullptr);
}

TEST(build_tray, checks_launch_at_login_when_it_is_on) {
  // Each pass uses a fresh app, and any enable happens before build_tray, so the check mark is set
  // from the facility's state at build time.
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    test_support::TestApp t;
    AutostartHome home(t.app());
    if (enabled) {
      ASSERT_TRUE(t.app().state().get<hosta::AutoLaunch>().enable());
    }
    ASSERT_TRUE(build_tray(t.app()));
    EXPECT_EQ(entry(t.app().tray_entries(), "toggle-autolaunch").checked, enabled);
  }
}

TEST(build_tray, returns_the_shell_error) {
  test_support::TestApp t;
  ASSERT_TRUE(build_tray(t.app()));
  const Status again = build_tray(t.app());  // the headless shell builds one tray only
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "hosta has built the tray already.");
}

TEST(refresh_tray, applies_labels_and_the_three_enabled_rules) {
  struct Case {
    const char* name;
    const char* status;
    std::vector<std::string> entries;  // the ten entries of TrayItems
  };
  // The three enabled rules: the two test prints follow hasPrinters, poll-now follows paired, and
  // check-update is off while updateBusy is set. A label that is not given is shown as empty. A
  // non-blank update label is kept untrimmed, while one that holds only whitespace, Unicode spaces
  // included, falls back to "Check for updates...".
  const Case cases[] = {
      {"empty record",
       "{}",
       {"info-paired||plain|off", "info-poll||plain|off", "info-realtime||plain|off", "info-printers||plain|off",
        "info-last-print||plain|off", "test-tspl|Test print (TSPL)|plain|off",
        "test-escpos|Test print (ESC/POS)|plain|off", "poll-now|Check for a job now|plain|off",
        "check-update|Check for updates...|plain|on", "toggle-autolaunch|Launch at login|check|on"}},
      {"paired with printers",
       R"({"paired": true, "hasPrinters": true, "pairedLabel": "Paired: Main St",
           "pollLabel": "Job queue: checked at 10:00:00", "realtimeLabel": "Instant job alerts: on",
           "printerLabel": "Printers: Kitchen, Bar", "lastPrintLabel": "Last print: TSPL ok at 10:00:01",
           "updateLabel": " Downloading 10% ", "updateBusy": true})",
       {"info-paired|Paired: Main St|plain|off", "info-poll|Job queue: checked at 10:00:00|plain|off",
        "info-realtime|Instant job alerts: on|plain|off", "info-printers|Printers: Kitchen, Bar|plain|off",
        "info-last-print|Last print: TSPL ok at 10:00:01|plain|off", "test-tspl|Test print (TSPL)|plain|on",
        "test-escpos|Test print (ESC/POS)|plain|on", "poll-now|Check for a job now|plain|on",
        "check-update| Downloading 10% |plain|off", "toggle-autolaunch|Launch at login|check|on"}},
      {"printers but no pairing, blank update label",
       R"({"hasPrinters": true, "updateLabel": " \t\u00a0\u2003\n"})",
       {"info-paired||plain|off", "info-poll||plain|off", "info-realtime||plain|off", "info-printers||plain|off",
        "info-last-print||plain|off", "test-tspl|Test print (TSPL)|plain|on",
        "test-escpos|Test print (ESC/POS)|plain|on", "poll-now|Check for a job now|plain|off",
        "check-update|Check for updates...|plain|on", "toggle-autolaunch|Launch at login|check|on"}},
  };
  // All cases share one tray, so each refresh must also overwrite what the case before it set.
  test_support::TestApp t;
  ASSERT_TRUE(build_tray(t.app()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    refresh_tray(t.app(), read_agent_status(json::parse(c.status)).value());
    std::vector<std::string> changing;
    // Skips the two separators (their lines begin with "|") and the three fixed entries, which
    // leaves the ten entries that a refresh changes.
    for (const std::string& line : describe(t.app().tray_entries()))
      if (!line.starts_with("|") && !line.starts_with("open-settings") && !line.starts_with("about") &&
          !line.starts_with("quit"))
        changing.push_back(line);
    EXPECT_EQ(changing, c.entries);
  }
}

TEST(refresh_tray, does_nothing_before_the_tray_exists) {
  test_support::TestApp t;
  // Before build_tray a refresh has no effect, and the command that carries a status still answers
  // ok.
  refresh_tray(t.app(), read_agent_status(json::parse(R"({"paired": true})")).value());
  const hosta::Answer answer = test_support::invoke(t.app(), "report_agent_status", {{"status", {{"paired", true}}}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(t.app().tray(), nullptr);
}

TEST(refresh_tray, follows_every_status_push) {
  test_support::TestApp t;
  ASSERT_TRUE(build_tray(t.app()));
  ASSERT_TRUE(test_support::invoke(t.app(), "report_agent_status",
                                   {{"status", {{"paired", true}, {"pairedLabel", "Paired: Main St"}}}})
                  .ok);
  EXPECT_EQ(describe(entry(t.app().tray_entries(), "info-paired")), "info-paired|Paired: Main St|plain|off");
  EXPECT_TRUE(entry(t.app().tray_entries(), "poll-now").enabled);
  // An empty record counts as not paired, so poll-now is disabled again.
  ASSERT_TRUE(test_support::invoke(t.app(), "report_agent_status", {{"status", json::object()}}).ok);
  EXPECT_FALSE(entry(t.app().tray_entries(), "poll-now").enabled);
  // A refused record leaves the tray as it was.
  EXPECT_FALSE(test_support::invoke(t.app(), "report_agent_status", {{"status", {{"paired", 1}}}}).ok);
  EXPECT_FALSE(entry(t.app().tray_entries(), "poll-now").enabled);
}

TEST(on_tray_menu_event, sends_tray_commands_and_ignores_other_ids) {
  struct Case {
    const char* id;
    std::vector<std::pair<std::string, std::string>> events;
  };
  // Only four ids send an event, and they must match exactly: a different case or a trailing space
  // sends nothing. The test ids are reported under other names, such as test-tspl as
  // "test-print-tspl", each as a JSON string.
  const Case cases[] = {
      {"poll-now", {{"tray-command", R"("poll-now")"}}},
      {"test-tspl", {{"tray-command", R"("test-print-tspl")"}}},
      {"test-escpos", {{"tray-command", R"("test-print-escpos")"}}},
      {"check-update", {{"tray-command", R"("check-update")"}}},
      {"info-paired", {}},
      {"Poll-now", {}},
      {"poll-now ", {}},
      {"", {}},
      {"open-settings", {}},  // no display: the window is not built, and nothing is reported
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    test_support::TestApp t;
    // No tray is built here, so the event comes straight from the id.
    on_tray_menu_event(t.app(), c.id);
    EXPECT_EQ(t.events(), c.events);
    // None of these ids may end the loop.
    EXPECT_FALSE(t.app().exit_code().has_value());
  }
}

TEST(on_tray_menu_event, quit_ends_the_loop_with_0) {
  test_support::TestApp t;
  on_tray_menu_event(t.app(), "quit");
  EXPECT_EQ(t.app().exit_code(), 0);
}

TEST(on_tray_menu_event, opens_one_about_box_at_a_time) {
  test_support::TestApp t;
  std::promise<void> first_shown, second_shown;
  std::promise<void> close_first;
  std::shared_future<void> closing = close_first.get_future().share();
  std::atomic<int> shown = 0;
  // The first box blocks until close_first is set, which keeps it open. Any later box only signals
  // that it was shown.
  t.app().on_message_box([&](const std::string& title, const std::string& text) {
    EXPECT_EQ(title, "About Quillmere Pellomar");
    EXPECT_EQ(text, "Quillmere Pellomar\n\nVersion " + test_support::package_version());
    if (++shown == 1) {
      first_shown.set_value();
      closing.wait();
    } else {
      second_shown.set_value();
    }
  });
  on_tray_menu_event(t.app(), "about");
  first_shown.get_future().wait();
  on_tray_menu_event(t.app(), "about");  // the box is still open
  // The second click came while the first box was still open, so no second box was shown.
  EXPECT_EQ(shown, 1);
  close_first.set_value();
  // Once the first box has been closed a click opens a new one.
  auto second = second_shown.get_future();
  // The first box closes on a thread of its own, so the test keeps clicking, up to 500 times about
  // 10 ms apart, until a second box appears.
  for (int attempt = 0; attempt < 500 && shown < 2; ++attempt) {
    on_tray_menu_event(t.app(), "about");
    if (second.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) break;
  }
  EXPECT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(on_tray_menu_event, switches_launch_at_login) {
  test_support::TestApp t;
  AutostartHome home(t.app());
  ASSERT_TRUE(build_tray(t.app()));
  const auto checked = [&] { return entry(t.app().tray_entries(), "toggle-autolaunch").checked; };

  // Each click creates or removes the desktop entry and flips the check mark to match.
  t.app().click_tray("toggle-autolaunch");
  EXPECT_TRUE(std::filesystem::exists(home.entry()));
  EXPECT_TRUE(checked());
  t.app().click_tray("toggle-autolaunch");
  EXPECT_FALSE(std::filesystem::exists(home.entry()));
  EXPECT_FALSE(checked());

  // A switch that fails leaves the check mark alone.
  std::filesystem::remove_all(home.dir.path() / "autostart");
  // A file where the autostart folder belongs makes it impossible to write the entry, so the
  // enable fails.
  test_support::write_file(home.dir.path() / "autostart", "a file where the folder belongs");
  t.app().click_tray("toggle-autolaunch");
  EXPECT_FALSE(checked());
}

// The first start's default is switched on by the orchestrator page after the tray is built; the
// mark follows it, and the next click then switches launch at login off.
TEST(build_tray, check_mark_follows_switches_made_by_the_pages) {
  test_support::TestApp t;
  AutostartHome home(t.app());
  // The extension answers the same autostart commands that the pages send. Its setup runs before
  // build_tray, as it does at startup.
  auto extension = hosta::autostart_extension("Quillmere Pellomar", {}, "/opt/pellomar/pellomar");
  ASSERT_TRUE(extension->setup(t.app()));
  ASSERT_TRUE(build_tray(t.app()));
  const auto checked = [&] { return entry(t.app().tray_entries(), "toggle-autolaunch").checked; };
  // Sends a command through the extension as a page of the main window would, expects it to be
  // handled, and requires the answer null.
  const auto page_calls = [&](const std::string& command) {
    std::promise<hosta::Answer> answered;
    hosta::Invoke invoke{command, json::object(), &t.app(),
                         hosta::Responder([&](hosta::Answer a) { answered.set_value(std::move(a)); }), "main"};
    ASSERT_TRUE(extension->handle(invoke));
    EXPECT_EQ(answered.get_future().get().json, "null");
  };
  // No desktop entry exists yet, so the tray starts unchecked.
  ASSERT_FALSE(checked());

  page_calls("autostart.enable");
  EXPECT_TRUE(checked());
  t.app().click_tray("toggle-autolaunch");
  EXPECT_FALSE(std::filesystem::exists(home.entry()));
  EXPECT_FALSE(checked());
  page_calls("autostart.enable");
  EXPECT_TRUE(checked());
  page_calls("autostart.disable");
  EXPECT_FALSE(checked());
}

TEST(icons, decode_to_rgba_at_their_sizes) {
  struct Case {
    const char* name;
    std::span<const unsigned char> png;
    int size;
  };
  // The tray icon must decode to 32 x 32 pixels and the window icon to 128 x 128.
  for (const Case& c : {Case{"tray", TRAY_ICON_BYTES, 32}, Case{"window", WINDOW_ICON_BYTES, 128}}) {
    SCOPED_TRACE(c.name);
    auto image = hosta::decode_png(c.png);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image.value().width, c.size);
    EXPECT_EQ(image.value().height, c.size);
    EXPECT_EQ(image.value().rgba.size(), static_cast<size_t>(c.size * c.size * 4));
  }
  // A GIF signature is not PNG, so decoding must fail.
  const unsigned char not_png[] = {'G', 'I', 'F', '8', '9', 'a'};
  EXPECT_FALSE(hosta::decode_png(not_png));
}

}  // namespace pellomar
