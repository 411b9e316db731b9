/*
 * Tests hosta::AutoLaunch on the XDG autostart folder and the way its entries read back through
 * the startup-entry check. ConfigHome points XDG_CONFIG_HOME at a fresh temporary folder, so each
 * test's entry file sits in a place of its own. The tests cover writing and removing the entry,
 * finding the folder from HOME, failures to make the folder or to find the program, and the
 * autostart extension's script commands with their events. They also cover the round trip with
 * repair_run_value and check_startup_entry.
 */
#include "hosta/autostart.h"

#include <gtest/gtest.h>

#include "platform/desktop_exec.h"
#include "platform/startup_list.h"
#include "src/startup_entry.h"
#include "tests/test_support.h"

namespace pellomar {

namespace {
struct ConfigHome {
  test_support::TempDir dir;
  // The variable is set in the constructor and not restored afterwards.
  ConfigHome() { ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1); }
  std::filesystem::path entry() const { return dir.path() / "autostart" / "Quillmere Pellomar.desktop"; }
};
}  // namespace

TEST(auto_launch, writes_and_removes_the_xdg_entry) {
  ConfigHome home;
  const hosta::AutoLaunch launch("Quillmere Pellomar", "/opt/quillmere pellomar/pellomar", {});
  // No entry exists yet, so the facility answers off.
  EXPECT_EQ(launch.is_enabled().value(), false);
  ASSERT_TRUE(launch.enable());
  EXPECT_EQ(launch.is_enabled().value(), true);
  // The program path holds a space, so Exec quotes it.
  EXPECT_EQ(test_support::read_file(home.entry()),
            "[Desktop Entry]\nType=Application\nName=Quillmere Pellomar\nExec=\"/opt/quillmere pellomar/pellomar\"\n"
            "X-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(launch.enable());  // enabling twice leaves one entry
  ASSERT_TRUE(launch.disable());
  EXPECT_FALSE(std::filesystem::exists(home.entry()));
  // Disabling with no entry to remove still succeeds.
  EXPECT_TRUE(launch.disable());  // nothing to remove
}

TEST(auto_launch, finds_the_folder_from_home_without_a_full_xdg_config_home) {
  // A relative XDG_CONFIG_HOME is ignored, as the startup-entry check ignores it: both use one file.
  for (const char* xdg : {static_cast<const char*>(nullptr), "relative/config"}) {
    SCOPED_TRACE(xdg ? xdg : "unset");
    test_support::TempDir home;
    if (xdg) {
      ::setenv("XDG_CONFIG_HOME", xdg, 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    ::setenv("HOME", home.path().c_str(), 1);
    const hosta::AutoLaunch launch("Quillmere Pellomar", "/usr/bin/pellomar", {"--quiet"});
    // Without an absolute XDG_CONFIG_HOME, the folder is HOME/.config/autostart, and the
    // startup-entry check finds the same file.
    EXPECT_EQ(launch.entry_path().value(), home.path() / ".config" / "autostart" / "Quillmere Pellomar.desktop");
    EXPECT_EQ(platform::autostart_entry_file("Quillmere Pellomar"), launch.entry_path().value());
    // A path without special characters and its argument are written bare.
    EXPECT_NE(launch.entry_text().find("\nExec=/usr/bin/pellomar --quiet\n"), std::string::npos);
  }
}

TEST(auto_launch, reports_a_folder_it_cannot_make) {
  ConfigHome home;
  // A file where the autostart folder belongs makes creating the folder fail, and the failure text
  // starts with that folder's path.
  test_support::write_file(home.dir.path() / "autostart", "");
  const hosta::AutoLaunch launch("Quillmere Pellomar", "/usr/bin/pellomar", {});
  const Status enabled = launch.enable();
  ASSERT_FALSE(enabled);
  EXPECT_TRUE(enabled.error().starts_with((home.dir.path() / "autostart").string() + ": ")) << enabled.error();
}

TEST(auto_launch, extension_answers_the_script_interface) {
  ConfigHome home;
  test_support::TestApp t;
  // No entry name is given, so the product name names the entry.
  auto extension = hosta::autostart_extension(std::nullopt, {}, "/usr/bin/pellomar");
  ASSERT_TRUE(extension->setup(t.app()));
  const auto call = [&](const std::string& command) {
    std::promise<hosta::Answer> answered;
    hosta::Invoke invoke{command, nlohmann::json::object(), &t.app(),
                         hosta::Responder([&](hosta::Answer a) { answered.set_value(std::move(a)); }), "main"};
    // A command the extension does not handle answers "unhandled" here.
    if (!extension->handle(invoke)) return std::string("unhandled");
    return answered.get_future().get().json;
  };
  using Events = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(call("autostart.isEnabled"), "false");
  EXPECT_EQ(call("autostart.enable"), "null");
  EXPECT_EQ(call("autostart.isEnabled"), "true");
  // The product name names the entry when the program gives none.
  EXPECT_TRUE(std::filesystem::exists(home.entry()));
  EXPECT_EQ(call("autostart.disable"), "null");
  EXPECT_EQ(call("autostart.isEnabled"), "false");
  EXPECT_EQ(call("autostart.toggle"), "unhandled");
  EXPECT_NE(t.app().state().find<hosta::AutoLaunch>(), nullptr);
  // Each switch that worked is announced with the state it left; a failed one is not.
  EXPECT_EQ(t.events(), (Events{{"autostart-changed", "true"}, {"autostart-changed", "false"}}));
  // A folder at the entry's own path makes enable fail; no event is added, so the count stays at
  // two.
  std::filesystem::create_directories(home.entry());  // a folder where the entry belongs
  EXPECT_NE(call("autostart.enable"), "null");
  EXPECT_EQ(t.events().size(), 2u);
}

TEST(auto_launch, without_the_program_s_path_writes_no_entry) {
  ConfigHome home;
  const hosta::AutoLaunch launch("Quillmere Pellomar", "", {});
  // An empty program path fails with this sentence and creates neither the entry nor the autostart
  // folder.
  EXPECT_EQ(launch.enable().error(), "hosta cannot find this program's file for launch at login.");
  EXPECT_FALSE(std::filesystem::exists(home.entry()));
  EXPECT_FALSE(std::filesystem::exists(home.dir.path() / "autostart"));
}

// What launch at login writes, the startup-entry check reads: the same program, left alone; and a
// program that is gone, repaired to another path by the same rules.
TEST(auto_launch, entry_reads_back_through_the_startup_entry_check) {
  ConfigHome home;
  // The paths hold a quote, a backslash, a dollar, a percent and a backtick, each of which must
  // survive the round trip through the Exec value.
  for (const char* program : {"/opt/quillmere pellomar/pellomar", "/opt/a\"b/pellomar", "/opt/a\\b/pellomar",
                              "/opt/a$b/pellomar", "/opt/100%/pellomar", "/opt/all \"$`\\%/pellomar"}) {
    SCOPED_TRACE(program);
    ASSERT_TRUE(hosta::AutoLaunch("Quillmere Pellomar", program, {"--minimized"}).enable());
    const std::string written = test_support::read_file(home.entry());
    // The list name is empty because the autostart folder has no name.
    const auto exec = platform::read_startup_command("", "Quillmere Pellomar").value();
    ASSERT_TRUE(exec);
    EXPECT_EQ(platform::split_exec_value(*exec), (platform::ExecProgram{program, "--minimized"}));
    // An entry naming this very program is reported unchanged and left byte for byte as it was.
    EXPECT_EQ(repair_run_value("", "Quillmere Pellomar", program).value(), StartupCheck::Unchanged);
    EXPECT_EQ(test_support::read_file(home.entry()), written);

    const std::string moved = std::string(program) + " moved";
    // The moved path does not exist, so the stored program is kept only while it exists; here the
    // entry is repaired and keeps "--minimized".
    EXPECT_EQ(repair_run_value("", "Quillmere Pellomar", moved).value(), StartupCheck::Repaired);
    const auto repaired = platform::read_startup_command("", "Quillmere Pellomar").value();
    EXPECT_EQ(platform::split_exec_value(*repaired), (platform::ExecProgram{moved, "--minimized"}));
  }
}

TEST(auto_launch, entry_is_left_alone_by_the_startup_entry_check) {
  ConfigHome home;
  // The entry names the running program's real path, so check_startup_entry finds it equal and
  // writes nothing.
  const hosta::AutoLaunch launch("Quillmere Pellomar", platform::running_program_path().value(), {});
  ASSERT_TRUE(launch.enable());
  const std::string before = test_support::read_file(home.entry());
  auto checked = check_startup_entry("Quillmere Pellomar");
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked.value(), StartupCheck::Unchanged);
  EXPECT_EQ(test_support::read_file(home.entry()), before);
}

}  // namespace pellomar
