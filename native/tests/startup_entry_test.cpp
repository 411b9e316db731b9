/*
 * Tests how a stored startup command is split, compared with the running program and rewritten,
 * first as pure functions and then on a real autostart desktop file. The pure tests pass an
 * `exists` lambda that answers from a fixed set, so their outcome depends on no real files. The
 * file tests point XDG_CONFIG_HOME at a temporary folder through ConfigHome, write one entry, call
 * repair_run_value or check_startup_entry and compare the whole file byte for byte. Most file
 * cases call the repair a second time to show that a repaired entry is then reported Unchanged.
 */
#include "src/startup_entry.h"

#include <chrono>
#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "platform/desktop_exec.h"
#include "platform/platform.h"
#include "platform/startup_list.h"
#include "tests/file_fixtures.h"
#include "tests/test_support.h"

namespace pellomar {

namespace fs = std::filesystem;
using test_support::read_file;

// Per these cases, a quoted path is taken verbatim up to its closing quote and must hold some
// non-blank character, while an unquoted path ends at the first ".exe", in any letter case, that
// is followed by space, tab, CR, FF or the end. So "x.exe.d" and "a.exeb" are passed over, and VT
// ends nothing. Arguments come back trimmed: "  x  y " gives "x  y".
TEST(split_command, finds_the_program_and_its_arguments) {
  struct Case {
    std::string command;
    std::optional<SplitCommand> split;
  };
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
      {"C:\\x.exe\x0b"
       "arg",
       std::nullopt},  // VT does not end a path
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
  // The expected result shows trimming, slashes turned to backslashes and lower case for ASCII
  // letters only: "ÄB" becomes "Äb".
  EXPECT_EQ(normalize_path_text(" C:/Program Files/ÄB/P.EXE\n"), "c:\\program files\\Äb\\p.exe");
  // The folder comes back normalised and without its last separator; a bare file name gets an
  // empty folder.
  EXPECT_EQ(split_folder_and_file("C:/A/B.exe"), (FolderAndFile{"c:\\a", "b.exe"}));
  EXPECT_EQ(split_folder_and_file("p.exe"), (FolderAndFile{"", "p.exe"}));
}

// A command that already names the program, in any letter case, with slashes or surrounded by
// spaces, is kept. A gone path becomes the quoted program, and a space is added before arguments
// even where none was stored. An existing other program stays, except the legacy name in the
// program's own folder. "%LOCALAPPDATA%" is not expanded, so that path is gone to `exists`.
TEST(repaired_command, rewrites_only_what_names_a_file_that_is_gone_or_the_earlier_build) {
  const std::string program = "C:\\Program Files\\Quillmere Pellomar\\pellomar.exe";
  const std::string quoted = "\"" + program + "\"";
  const std::set<std::string> existing = {
      R"(C:\Old\pellomar.exe)",
      "C:\\Program Files\\Quillmere Pellomar\\Pellomar-Legacy.exe",
      R"(C:\Other\pellomar-legacy.exe)",
  };
  struct Case {
    std::string stored;
    std::optional<std::string> command;
  };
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
  // The program text is trimmed before it is quoted, so " p\t" still yields exactly `quoted`.
  EXPECT_EQ(repaired_command(R"(C:\Gone\p.exe a)", " " + program + "\t", exists), quoted + " a");
}

// Unlike the Windows rules, letter case counts here, and the program's unquoted form with a space
// is rewritten. Everything after the program is kept byte for byte, escapes and field codes
// included. An uppercase legacy name that exists is left alone, and an unquoted "$" makes the
// value unusable.
TEST(repaired_exec_value, rewrites_only_what_names_a_file_that_is_gone_or_the_earlier_build) {
  const std::string program = "/home/ann/Quillmere Pellomar/pellomar";
  const std::string quoted = "\"" + program + "\"";
  const std::set<std::string> existing = {
      "/old/pellomar",
      "/home/ann/Quillmere Pellomar/pellomar-legacy.exe",
      "/home/ann/Quillmere Pellomar/PELLOMAR-LEGACY.EXE",
      "/other/pellomar-legacy.exe",
  };
  struct Case {
    std::string stored;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {quoted, std::nullopt},  // the launch-at-login extension's form
      {quoted + " --minimized", std::nullopt},
      {program, quoted},                                      // its earlier, unquoted form, which never started
      {"\"/home/ann/quillmere pellomar/pellomar\"", quoted},  // letter case counts
      {"\"/gone/pellomar\" --minimized", quoted + " --minimized"},
      {"/gone/pellomar", quoted},
      {R"("/gone/p" "a\\\\b" %U)", quoted + R"( "a\\\\b" %U)"},  // the rest kept as the file holds it
      {"/old/pellomar --x", std::nullopt},
      {"\"/home/ann/Quillmere Pellomar/pellomar-legacy.exe\" -x", quoted + " -x"},
      {"/other/pellomar-legacy.exe", std::nullopt},
      {"\"/home/ann/Quillmere Pellomar/PELLOMAR-LEGACY.EXE\"", std::nullopt},
      {"\"/open", std::nullopt},
      {"/gone/a$b", std::nullopt},
  };
  const auto exists = [&](std::string_view path) { return existing.count(std::string(path)) > 0; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(repaired_exec_value(c.stored, program, exists), c.value);
  }
}

// Quotes appear only when the path needs them. Inside quotes, quote, backslash and "$" are escaped
// with a backslash, and each backslash is doubled again for the desktop-file string, so a"b
// becomes a\\"b. "%" is doubled even unquoted. Each result must parse back to the same program and
// "-a" and must pass a second check, so a repair never repeats.
TEST(repaired_exec_value, writes_this_program_by_the_desktop_entry_rules) {
  const auto gone = [](std::string_view) { return false; };
  struct Case {
    std::string program;
    std::string value;
  };
  const Case cases[] = {
      {"/opt/pellomar/pellomar", "/opt/pellomar/pellomar -a"},
      {"/opt/my apps/pellomar", R"("/opt/my apps/pellomar" -a)"},
      {R"(/opt/a"b/pellomar)", R"("/opt/a\\"b/pellomar" -a)"},
      {R"(/opt/a\b/pellomar)", R"("/opt/a\\\\b/pellomar" -a)"},
      {"/opt/a$b/pellomar", R"("/opt/a\\$b/pellomar" -a)"},
      {"/opt/100%/pellomar", "/opt/100%%/pellomar -a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const auto value = repaired_exec_value("/gone/pellomar -a", c.program, gone);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, c.value);
    EXPECT_EQ(platform::split_exec_value(*value), (platform::ExecProgram{c.program, "-a"}));
    EXPECT_EQ(repaired_exec_value(*value, c.program, gone), std::nullopt);  // a second check leaves it
  }
}

// Links are followed, so a dangling link counts as missing, while a folder counts as existing; an
// empty path is missing.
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
  // Whether the variable was set is kept apart from its value, so the destructor can tell an empty
  // value from an absent one and either restore it or unset it.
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
  // The autostart folder sits under the config home, and repair_run_value is shown reading entries
  // there.
  fs::path folder() const { return dir_.path() / "autostart"; }
  // The file name is the entry name plus ".desktop", so check_startup_entry("Another Name") finds
  // no file.
  fs::path entry() const { return folder() / "Quillmere Pellomar.desktop"; }
  const fs::path& root() const { return dir_.path(); }
  // The folder is created and any earlier entry is overwritten, so one ConfigHome can serve each
  // case of a loop.
  void put_entry(std::string_view exec_line) const {
    fs::create_directories(folder());
    test_support::write_file(entry(), desktop_file(exec_line));
  }
  // The same text builds the expected files, so a comparison covers every line, not only Exec.
  static std::string desktop_file(std::string_view exec_line) {
    return "[Desktop Entry]\nType=Application\nName=Quillmere Pellomar\n" + std::string(exec_line) +
           "\nX-GNOME-Autostart-enabled=true\n";
  }

 private:
  // Destroyed after the destructor body has reset the variable, so the folder is gone only once
  // nothing points to it.
  test_support::TempDir dir_;
  std::string old_;
  bool had_ = false;
};
}  // namespace

// The Windows registry path for startup commands; here it is passed through while the repair works
// on the autostart file.
static constexpr std::string_view RUN = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The third case needs quoting for the space-free path because of the quote, backslash and "$",
// and doubles "%". The check for a ".tmp" sibling makes sure no such file is left beside the
// entry.
TEST(repair_run_value, rewrites_only_the_exec_line_of_the_autostart_file) {
  ConfigHome config;
  struct Case {
    std::string exec_line;
    std::string program;
    std::string repaired;
  };
  const Case cases[] = {
      {"Exec=\"/gone/old pellomar.exe\" --minimized", "/opt/pellomar/pellomar",
       "Exec=/opt/pellomar/pellomar --minimized"},
      // An unquoted program that is gone: no ".exe" needed here.
      {"Exec=/somewhere/else/program", "/opt/Quillmere Pellomar/pellomar",
       R"(Exec="/opt/Quillmere Pellomar/pellomar")"},
      {"Exec=/gone/p %U", R"(/opt/a"b\c$d%/p)", R"(Exec="/opt/a\\"b\\\\c\\$d%%/p" %U)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec_line);
    config.put_entry(c.exec_line);
    EXPECT_EQ(repair_run_value(RUN, "Quillmere Pellomar", c.program).value(), StartupCheck::Repaired);
    EXPECT_EQ(read_file(config.entry()), ConfigHome::desktop_file(c.repaired));
    EXPECT_FALSE(fs::exists(fs::path(config.entry()) += ".tmp"));
    EXPECT_EQ(repair_run_value(RUN, "Quillmere Pellomar", c.program).value(), StartupCheck::Unchanged);
  }
}

// The comment, the localised Name, the spaces around "=", the trailing spaces and CR, the later
// key and the Exec line of another group must all survive. Only the 12 characters of "\"/gone/p\"
// -a" are replaced, so the "  \r" after them stays.
TEST(repair_run_value, keeps_everything_else_of_the_file) {
  ConfigHome config;
  const std::string before =
      "# written by hand\n[Desktop Entry]\nType=Application\nName=Quillmere Pellomar\nName[de]=Pellomar\n"
      "Exec = \"/gone/p\" -a  \r\nX-GNOME-Autostart-Delay=5\n\n[Desktop Action x]\nExec=/gone/q\n";
  fs::create_directories(config.folder());
  test_support::write_file(config.entry(), before);
  EXPECT_EQ(repair_run_value(RUN, "Quillmere Pellomar", "/opt/my apps/pellomar").value(), StartupCheck::Repaired);
  std::string after = before;
  after.replace(after.find("\"/gone/p\" -a"), 12, "\"/opt/my apps/pellomar\" -a");
  EXPECT_EQ(read_file(config.entry()), after);
}

// Each case must report Unchanged and leave the file byte-identical, including entries that cannot
// be parsed.
TEST(repair_run_value, leaves_entries_it_does_not_need_to_touch) {
  ConfigHome config;
  const std::string program = "/opt/pellomar/pellomar";
  struct Case {
    std::string exec_line;
  };
  const Case cases[] = {
      {"Exec=/opt/pellomar/pellomar"},              // the launch-at-login extension's form
      {"Exec=\"" + config.root().string() + "\""},  // an existing folder counts as existing
      {"Exec=\"/opt/pellomar/pellomar"},            // no closing quote
      {"Exec=/bin/sh -c true"},                     // another program that is there
      {"Exec=/gone/a$b"},                           // a reserved character unquoted
      {"Exec=/gone/a\\q"},                          // not a desktop-file string
      {"Exec=\"/opt/pellomar/pellomar\"x"},         // a quoted argument is quoted in whole
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec_line);
    config.put_entry(c.exec_line);
    EXPECT_EQ(repair_run_value(RUN, "Quillmere Pellomar", program).value(), StartupCheck::Unchanged);
    EXPECT_EQ(read_file(config.entry()), ConfigHome::desktop_file(c.exec_line));
  }
}

// Neither a missing folder nor an empty one is an error, and neither is created or filled.
TEST(repair_run_value, a_missing_list_or_entry_is_no_entry_and_creates_nothing) {
  ConfigHome config;
  EXPECT_EQ(repair_run_value(RUN, "Quillmere Pellomar", "/p").value(), StartupCheck::NoEntry);
  EXPECT_FALSE(fs::exists(config.folder()));
  fs::create_directories(config.folder());
  EXPECT_EQ(repair_run_value(RUN, "Quillmere Pellomar", "/p").value(), StartupCheck::NoEntry);
  EXPECT_TRUE(fs::is_empty(config.folder()));
}

// Each message names the failed step and then the system's text. An entry whose Desktop Entry
// group has no Exec fails as uncategorized, an entry that is a folder fails at reading, and an
// autostart path that is a plain file fails at listing.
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

// ASSERT stops here if the user setup failed, since the read-and-search-only folder must then
// refuse the write. The entry must still hold its old text afterwards.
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

// The program written is read from /proc/self/exe and formatted by desktop_exec_value, and an
// entry under another name is not found.
TEST(check_startup_entry, names_the_running_program) {
  ConfigHome config;
  config.put_entry("Exec=\"/gone/pellomar.exe\" -a");
  EXPECT_EQ(check_startup_entry("Quillmere Pellomar").value(), StartupCheck::Repaired);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(read_file(config.entry()),
            ConfigHome::desktop_file("Exec=" + platform::desktop_exec_value({self}) + " -a"));
  EXPECT_EQ(check_startup_entry("Quillmere Pellomar").value(), StartupCheck::Unchanged);
  EXPECT_EQ(check_startup_entry("Another Name").value(), StartupCheck::NoEntry);
}

// Runs in a copy of the test program that deletes its own file first, as an update that replaces
// the running program does: /proc/self/exe then reads "<path> (deleted)", which is no path to write.
TEST(check_startup_entry, a_program_whose_file_is_gone_leaves_the_entry_alone) {
  // The child branch: it checks that it runs from the copy, deletes that copy and expects the
  // lookup to fail as NotFound. It returns so that it never sets up the parent's files.
  if (const char* self = std::getenv("PELLOMAR_TEST_DELETED_COPY")) {
    ASSERT_EQ(fs::read_symlink("/proc/self/exe"), fs::path(self));
    ASSERT_TRUE(fs::remove(self));
    ASSERT_TRUE(fs::read_symlink("/proc/self/exe").string().ends_with(" (deleted)"));
    EXPECT_EQ(platform::running_program_path().error(), platform::ErrorKind::NotFound);
    EXPECT_EQ(check_startup_entry("Quillmere Pellomar").error(), "could not find this program: entity not found");
    return;
  }
  // The parent branch: the copy is made executable and named in the variable for the child, which
  // is given only this test and 60 seconds to finish. The variable is unset afterwards so later
  // tests take the normal path. On failure the child's output is shown, and the entry must be
  // untouched.
  ConfigHome config;
  config.put_entry("Exec=/gone/pellomar -a");
  const fs::path copy = config.root() / "pellomar-tests";
  fs::copy_file("/proc/self/exe", copy);
  fs::permissions(copy, fs::perms::owner_all);
  ::setenv("PELLOMAR_TEST_DELETED_COPY", copy.c_str(), 1);
  auto ran = platform::run_program(
      copy.string(), {"--gtest_filter=check_startup_entry.a_program_whose_file_is_gone_leaves_the_entry_alone"},
      std::chrono::seconds(60));
  ::unsetenv("PELLOMAR_TEST_DELETED_COPY");
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran.value().exit_code, 0) << ran.value().standard_output;
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(read_file(config.entry()), ConfigHome::desktop_file("Exec=/gone/pellomar -a"));
}

}  // namespace pellomar
