#include "src/startup_entry.h"

#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "tests/file_fixtures.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using test_support::read_file;

TEST(split_command, finds_the_program_and_its_arguments) {
  struct Case { std::string command; std::optional<SplitCommand> split; };
  const Case cases[] = {
      // Quoted: up to the closing quote, the path untrimmed.
      {R"("C:\Old\pellomar.exe" --minimized)", SplitCommand{R"(C:\Old\pellomar.exe)", "--minimized"}},
      {R"(  "C:\a b\p.exe"  x  y )", SplitCommand{R"(C:\a b\p.exe)", "x  y"}},
      {R"("C:\Old\p.exe"--x)", SplitCommand{R"(C:\Old\p.exe)", "--x"}},
      {R"(" C:\p.exe ")", SplitCommand{R"( C:\p.exe )", ""}},
      {R"("C:\open)", std::nullopt},
      {R"("" x)", std::nullopt},
      {R"("  " x)", std::nullopt},
      // Unquoted: up to the first ".exe" that ends the text or is followed by white space.
      {"C:\\Program Files\\Pellomar\\pellomar.exe ", SplitCommand{"C:\\Program Files\\Pellomar\\pellomar.exe", ""}},
      {"C:\\My Apps\\x.exe.d\\pellomar.exe -a", SplitCommand{"C:\\My Apps\\x.exe.d\\pellomar.exe", "-a"}},
      {"C:\\a.exeb\\p.EXE", SplitCommand{"C:\\a.exeb\\p.EXE", ""}},
      {"C:\\a.exe\\b.exe\t-x\t", SplitCommand{"C:\\a.exe\\b.exe", "-x"}},
      {"C:\\x.exe\rarg", SplitCommand{"C:\\x.exe", "arg"}},
      {"C:\\x.exe\farg", SplitCommand{"C:\\x.exe", "arg"}},
      {"C:\\x.exe\x0b" "arg", std::nullopt},  // VT does not end a path
      {"C:\\no\\program", std::nullopt},
      {"/opt/pellomar/pellomar", std::nullopt},
      {"", std::nullopt},
      {" \t\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(split_command(c.command), c.split);
  }
}

TEST(split_folder_and_file, splits_the_normalised_text) {
  EXPECT_EQ(normalize_path_text(" C:/Program Files/ÄB/P.EXE\n"), "c:\\program files\\Äb\\p.exe");
  EXPECT_EQ(split_folder_and_file("C:/A/B.exe"), (FolderAndFile{"c:\\a", "b.exe"}));
  EXPECT_EQ(split_folder_and_file("p.exe"), (FolderAndFile{"", "p.exe"}));
}

TEST(repaired_command, rewrites_only_what_names_a_file_that_is_gone_or_the_earlier_build) {
  const std::string program = "C:\\Program Files\\Quillmere Pellomar\\pellomar.exe";
  const std::string quoted = "\"" + program + "\"";
  const std::set<std::string> existing = {
      R"(C:\Old\pellomar.exe)",
      "C:\\Program Files\\Quillmere Pellomar\\Pellomar-Legacy.exe",
      R"(C:\Other\pellomar-legacy.exe)",
  };
  struct Case { std::string stored; std::optional<std::string> command; };
  const Case cases[] = {
      {program + " ", std::nullopt},  // the launch-at-login extension's own form
      {"c:\\program files\\quillmere pellomar\\PELLOMAR.EXE", std::nullopt},
      {"C:/Program Files/Quillmere Pellomar/pellomar.exe", std::nullopt},
      {"  " + quoted + "  ", std::nullopt},
      {R"("C:\Gone\pellomar.exe" --minimized)", quoted + " --minimized"},
      {R"("C:\Gone\pellomar.exe"--minimized)", quoted + " --minimized"},
      {R"(C:\Gone\pellomar.exe)", quoted},
      {R"("C:\Old\pellomar.exe" --minimized)", std::nullopt},
      {"C:\\Program Files\\Quillmere Pellomar\\Pellomar-Legacy.exe -x", quoted + " -x"},
      {R"(C:\Other\pellomar-legacy.exe)", std::nullopt},
      {R"(C:\Gone\PELLOMAR-LEGACY.EXE)", quoted},
      {R"(%LOCALAPPDATA%\Pellomar\pellomar.exe)", quoted},
      {R"("C:\open)", std::nullopt},
      {"C:\\no\\program", std::nullopt},
  };
  const auto exists = [&](std::string_view path) { return existing.count(std::string(path)) > 0; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(repaired_command(c.stored, program, exists), c.command);
  }
  EXPECT_EQ(repaired_command(R"(C:\Gone\p.exe a)", " " + program + "\t", exists), quoted + " a");
}

TEST(file_exists, files_and_folders_exist) {
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "f", "");
  fs::create_directory_symlink(dir.path() / "missing", dir.path() / "dangling");
  EXPECT_TRUE(file_exists((dir.path() / "f").string()));
  EXPECT_TRUE(file_exists(dir.path().string()));
  EXPECT_FALSE(file_exists((dir.path() / "missing").string()));
  EXPECT_FALSE(file_exists((dir.path() / "dangling").string()));
  EXPECT_FALSE(file_exists(""));
}

namespace {
// Points the autostart folder at a temporary folder for the life of the object.
class ConfigHome {
 public:
  ConfigHome() {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    had_ = old != nullptr;
    if (old) old_ = old;
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }
  ~ConfigHome() {
    if (had_) {
      ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  fs::path folder() const { return dir_.path() / "autostart"; }
  fs::path entry() const { return folder() / "Quillmere Pellomar.desktop"; }
  const fs::path& root() const { return dir_.path(); }
  void put_entry(std::string_view exec_line) const {
    fs::create_directories(folder());
    test_support::write_file(entry(), desktop_file(exec_line));
  }
  static std::string desktop_file(std::string_view exec_line) {
    return "[Desktop Entry]\nType=Application\nName=Quillmere Pellomar\n" + std::string(exec_line) +
           "\nX-GNOME-Autostart-enabled=true\n";
  }

 private:
  test_support::TempDir dir_;
  std::string old_;
  bool had_ = false;
};
}  // namespace

static constexpr std::string_view RUN = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

TEST(repair_run_value, rewrites_only_the_exec_line_of_the_autostart_file) {
  ConfigHome config;
  const std::string program = "/opt/pellomar/pellomar";
  config.put_entry("Exec=\"/gone/old pellomar.exe\" --minimized");
  EXPECT_EQ(repair_run_value(RUN, "Quillmere Pellomar", program).value(), StartupCheck::Repaired);
  EXPECT_EQ(read_file(config.entry()), ConfigHome::desktop_file("Exec=\"/opt/pellomar/pellomar\" --minimized"));
  EXPECT_FALSE(fs::exists(fs::path(config.entry()) += ".tmp"));
  EXPECT_EQ(repair_run_value(RUN, "Quillmere Pellomar", program).value(), StartupCheck::Unchanged);
}

TEST(repair_run_value, leaves_entries_it_does_not_need_to_touch) {
  ConfigHome config;
  const std::string program = "/opt/pellomar/pellomar";
  struct Case { std::string exec_line; };
  const Case cases[] = {
      {"Exec=/opt/pellomar/pellomar"},         // the launch-at-login extension's form
      {"Exec=\"" + config.root().string() + "\""},  // an existing folder counts as existing
      {"Exec=\"/opt/pellomar/pellomar"},       // no closing quote
      {"Exec=/somewhere/else/program"},        // nothing that ends in ".exe"
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec_line);
    config.put_entry(c.exec_line);
    EXPECT_EQ(repair_run_value(RUN, "Quillmere Pellomar", program).value(), StartupCheck::Unchanged);
    EXPECT_EQ(read_file(config.entry()), ConfigHome::desktop_file(c.exec_line));
  }
}

TEST(repair_run_value, a_missing_list_or_entry_is_no_entry_and_creates_nothing) {
  ConfigHome config;
  EXPECT_EQ(repair_run_value(RUN, "Quillmere Pellomar", "/p").value(), StartupCheck::NoEntry);
  EXPECT_FALSE(fs::exists(config.folder()));
  fs::create_directories(config.folder());
  EXPECT_EQ(repair_run_value(RUN, "Quillmere Pellomar", "/p").value(), StartupCheck::NoEntry);
  EXPECT_TRUE(fs::is_empty(config.folder()));
}

TEST(repair_run_value, names_the_step_that_failed) {
  ConfigHome config;
  // An entry without a command line is an entry of the wrong type.
  fs::create_directories(config.folder());
  test_support::write_file(config.entry(), "[Desktop Entry]\nType=Application\n[Other]\nExec=/x.exe\n");
  EXPECT_EQ(repair_run_value(RUN, "Quillmere Pellomar", "/p").error(),
            "could not read the startup entry: uncategorized error");
  fs::remove(config.entry());
  fs::create_directories(config.entry());
  EXPECT_EQ(repair_run_value(RUN, "Quillmere Pellomar", "/p").error(),
            "could not read the startup entry: is a directory");
  fs::remove_all(config.folder());
  test_support::write_file(config.folder(), "");
  EXPECT_EQ(repair_run_value(RUN, "Quillmere Pellomar", "/p").error(),
            "could not open the startup list: not a directory");
}

TEST(repair_run_value, a_refused_write_is_reported) {
  ConfigHome config;
  config.put_entry("Exec=\"/gone/p.exe\"");
  file_fixtures::AsPlainUser user(config.root());
  ASSERT_TRUE(user.ok());
  fs::permissions(config.folder(), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(repair_run_value(RUN, "Quillmere Pellomar", "/p").error(),
            "could not update the startup entry: permission denied");
  EXPECT_EQ(read_file(config.entry()), ConfigHome::desktop_file("Exec=\"/gone/p.exe\""));
}

TEST(check_startup_entry, names_the_running_program) {
  ConfigHome config;
  config.put_entry("Exec=\"/gone/pellomar.exe\" -a");
  EXPECT_EQ(check_startup_entry("Quillmere Pellomar").value(), StartupCheck::Repaired);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(read_file(config.entry()), ConfigHome::desktop_file("Exec=\"" + self + "\" -a"));
  EXPECT_EQ(check_startup_entry("Quillmere Pellomar").value(), StartupCheck::Unchanged);
  EXPECT_EQ(check_startup_entry("Another Name").value(), StartupCheck::NoEntry);
}
