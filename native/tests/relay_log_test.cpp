/*
 * Checks the relay log and the lines written to it. append_relay_log appends filtered text to
 * relay-log.txt in the data folder, creating both with owner-only modes. It reports each failure
 * as the path followed by the OS message. The append_relay_log command does the same but turns
 * each call into one line. page_ended_line and station_restarting_line format the restart lines.
 * HeldPageLines decides, per window, whether a line is written now, held until the page settles,
 * or dropped when the page ends again.
 */
#include "src/relay_log.h"

#include <algorithm>
#include <csignal>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "src/data_folder.h"
#include "src/log_text.h"
#include "tests/file_fixtures.h"
#include "tests/test_support.h"

namespace pellomar {

using test_support::read_file;

TEST(append_relay_log, appends_filtered_text_as_given) {
  test_support::DataHome home;
  test_support::TestApp t;
  const auto log = home.data_folder() / "relay-log.txt";

  // Even an empty append leaves the file in place, so the log exists from the first call.
  ASSERT_TRUE(append_relay_log(t.app(), "").ok());
  EXPECT_TRUE(std::filesystem::exists(log));
  EXPECT_EQ(read_file(log), "");

  ASSERT_TRUE(append_relay_log(t.app(), "a").ok());
  ASSERT_TRUE(append_relay_log(t.app(), "b").ok());
  // Text is appended as given, with no newline added, except that the filter rewrites the word
  // Hosta to app.
  ASSERT_TRUE(append_relay_log(t.app(), "\n[process] Hosta says hi\n").ok());
  EXPECT_EQ(read_file(log), "ab\n[process] app says hi\n");

  // The folder must be 0700 and the file 0600, readable by the owner alone.
  struct stat folder {
  }, file{};
  ASSERT_EQ(::stat(home.data_folder().c_str(), &folder), 0);
  ASSERT_EQ(::stat(log.c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
}

TEST(append_relay_log, the_command_answers_null) {
  test_support::DataHome home;
  test_support::TestApp t;
  const hosta::Answer answer = test_support::invoke(t.app(), "append_relay_log", {{"text", "line\n"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  EXPECT_EQ(read_file(home.data_folder() / "relay-log.txt"), "line\n");
}

TEST(append_relay_log, the_command_writes_one_line_per_call_whatever_it_holds) {
  test_support::DataHome home;
  test_support::TestApp t;
  // The second text is 1<<20 = 1048576 bytes long, yet the log must stay under MAX_PAGE_LINE_BYTES
  // + 100, so the command cuts it. Its inner newlines become a backslash followed by n, which
  // leaves exactly one line per call.
  for (const std::string& text : {std::string("a\n[process] the program ends\n"), std::string(1 << 20, 'e') + "\n"}) {
    ASSERT_TRUE(test_support::invoke(t.app(), "append_relay_log", {{"text", text}}).ok);
  }
  const std::string log = read_file(home.data_folder() / "relay-log.txt");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  const std::string first = "a\\n[process] the program ends\n";
  EXPECT_EQ(log.substr(0, first.size()), first);
  EXPECT_LT(log.size(), MAX_PAGE_LINE_BYTES + 100);
}

TEST(append_relay_log, reports_folder_and_file_errors_with_the_path) {
  test_support::DataHome home;
  test_support::TestApp t;

  // The data folder's place is taken by a file.
  test_support::write_file(home.data_folder(), "not a folder");
  // Error 17 is EEXIST, raised while creating the folder; the message leads with the path that
  // failed.
  EXPECT_EQ(append_relay_log(t.app(), "x").error(), home.data_folder().string() + ": File exists (os error 17)");
  std::filesystem::remove(home.data_folder());

  // The log's place is taken by a folder.
  std::filesystem::create_directories(home.data_folder() / "relay-log.txt");
  // Error 21, EISDIR, comes from opening the log itself, so the path named is the file's.
  EXPECT_EQ(append_relay_log(t.app(), "x").error(),
            (home.data_folder() / "relay-log.txt").string() + ": Is a directory (os error 21)");
}

TEST(append_relay_log, never_appends_through_a_planted_link) {
  using file_fixtures::PlantedLink;
  // For each kind of link planted at the log's path, the append fails with error 40, ELOOP, and
  // the link's outside target stays untouched.
  for (const PlantedLink::Kind kind : PlantedLink::KINDS) {
    test_support::DataHome home;
    test_support::TestApp t;
    const auto log = home.data_folder() / "relay-log.txt";
    const PlantedLink link(kind, log);
    SCOPED_TRACE(link.what());
    EXPECT_EQ(append_relay_log(t.app(), "line\n").error(),
              log.string() + ": Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(link.outside_untouched());
  }
}

TEST(append_relay_log, without_a_data_folder_says_unknown_path) {
  test_support::TestApp t;
  // HOME and XDG_DATA_HOME are saved and restored because unsetting both leaves no data folder,
  // which both calls then report as unknown path.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const std::string old_xdg = xdg ? xdg : "";
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(append_relay_log(t.app(), "x").error(), "unknown path");
  EXPECT_EQ(data_file_path(t.app(), "relay-log.txt").error(), "unknown path");
  ::setenv("HOME", home.c_str(), 1);
  if (xdg) ::setenv("XDG_DATA_HOME", old_xdg.c_str(), 1);
}

TEST(page_ended_line, tells_the_window_the_cause_and_what_comes_next) {
  using hosta::PageEnd;
  using hosta::PageEndCause;
  using namespace std::chrono_literals;
  struct Case {
    PageEnd end;
    const char* line;
  };
  // The repeat count shows only above one, and the delay only when it is not zero, in whole
  // seconds. The skipped count, when set, agrees in number: "1 end was", "59 ends were".
  const Case cases[] = {
      {{"main", PageEndCause::Crashed, 1, PageEnd::Next::Reload, 0ms},
       "[process] the page of the window main stopped: its process crashed; loading it again\n"},
      {{"main", PageEndCause::MemoryLimit, 3, PageEnd::Next::Reload, 2000ms},
       "[process] the page of the window main stopped: its process went over its memory limit (3 times in a row); "
       "loading it again in 2 s\n"},
      {{"settings", PageEndCause::Ended, 10, PageEnd::Next::CloseWindow, 0ms},
       "[process] the page of the window settings stopped: its process was ended (10 times in a row); the window is "
       "closed\n"},
      {{"main", PageEndCause::Crashed, 70, PageEnd::Next::Reload, 60000ms, true, 59},
       "[process] the page of the window main stopped: its process crashed (70 times in a row); loading it again in "
       "60 s; 59 ends since the last such line were not written\n"},
      {{"main", PageEndCause::Ended, 1, PageEnd::Next::Reload, 0ms, true, 1},
       "[process] the page of the window main stopped: its process was ended; loading it again; 1 end since the last "
       "such line was not written\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(page_ended_line(c.end), c.line);
}

TEST(held_page_lines, hold_a_load_after_an_untold_end_until_it_settles_or_ends) {
  struct Step {
    // Ended calls page_ended with true, an end with no line of its own, which makes the window's
    // next lines wait. EndedTold passes false, after which lines go out at once.
    enum { Line, Ended, EndedTold, Settled } what;
    std::string window;
    std::string line = {};     // the line written (Line)
    std::string written = {};  // what is to be written now; "-" for a line held
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // big plus "ab" reaches MAX_BYTES exactly and is still held. The "c" that passes the bound
  // releases all three at once, and later lines are no longer held.
  const std::string big(HeldPageLines::MAX_BYTES - 2, 'x');
  const Case cases[] = {
      {"no end yet: written at once", {{Step::Line, "main", "a\n", "a\n"}}},
      {"an end with a line of its own: the next load is written at once",
       {{Step::EndedTold, "main"}, {Step::Line, "main", "a\n", "a\n"}}},
      {"held until the page settles, then written in order; the others' lines are not held",
       {{Step::Ended, "main"},
        {Step::Line, "main", "a\n", "-"},
        {Step::Line, "settings", "s\n", "s\n"},
        {Step::Line, "main", "b\n", "-"},
        {Step::Settled, "main", "", "a\nb\n"},
        {Step::Line, "main", "c\n", "c\n"},
        {Step::Settled, "main", "", ""}}},
      {"a page that ends before it settles takes its lines with it",
       {{Step::Ended, "main"},
        {Step::Line, "main", "a\n", "-"},
        {Step::Ended, "main"},
        {Step::Line, "main", "b\n", "-"},
        {Step::EndedTold, "main"},
        {Step::Settled, "main", "", ""},
        {Step::Line, "main", "c\n", "c\n"}}},
      {"past the bound the hold ends, and what was held goes with the line",
       {{Step::Ended, "main"},
        {Step::Line, "main", big, "-"},
        {Step::Line, "main", "ab", "-"},
        {Step::Line, "main", "c", big + "abc"},
        {Step::Line, "main", "d", "d"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldPageLines held;
    for (const Step& step : c.steps) {
      switch (step.what) {
        // take returns nothing for a held line, shown here as "-". Otherwise it returns the text
        // to write now, which may carry held lines in front of it.
        case Step::Line: EXPECT_EQ(held.take(step.window, step.line).value_or("-"), step.written); break;
        case Step::Ended: held.page_ended(step.window, true); break;
        case Step::EndedTold: held.page_ended(step.window, false); break;
        // settled hands back the held lines in order and ends the hold. A second settle gives an
        // empty string, as does a settle after a new end has dropped the lines.
        case Step::Settled: EXPECT_EQ(held.settled(step.window), step.written); break;
      }
    }
  }
}

TEST(station_restarting_line, tells_the_signal_and_when_the_station_starts_again) {
  using namespace std::chrono_literals;
  struct Case {
    hosta::ProcessRestart restart;
    const char* line;
  };
  // Lines name the signal by number and by name, and follow the same count, delay and skip rules
  // as the page lines.
  const Case cases[] = {
      {{SIGTRAP, {1, 0ms}}, "[process] the station ended by signal 5 (SIGTRAP); starting it again\n"},
      {{SIGSEGV, {3, 2000ms}},
       "[process] the station ended by signal 11 (SIGSEGV) (3 times in a row); starting it again in 2 s\n"},
      {{SIGKILL, {70, 60000ms, true, 59}},
       "[process] the station ended by signal 9 (SIGKILL) (70 times in a row); starting it again in 60 s; 59 ends "
       "since the last such line were not written\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(station_restarting_line(c.restart), c.line);
}

}  // namespace pellomar
