/*
 * Runs tidy_earlier_folder, tidy_log_line, io_error_text and tidy_with_retry against throwaway
 * folder pairs from Folders. Each test checks the outcome kind, reason and sentence, and whether
 * the earlier folder still exists afterwards. The helpers build the state a carry-over leaves
 * behind: equal settings in both folders, a hash file and a marker sentence. Individual cases then
 * break one piece of that state. Permission cases switch to a plain user through AsPlainUser so
 * the system really refuses removal or listing. The worker tests pass a wait callback to
 * tidy_with_retry and read the relay log in the data folder to see which lines were written.
 */
#include "src/earlier_folder_tidy.h"

#include <gtest/gtest.h>

#include "src/carry_over.h"
#include "src/carry_over_internal.h"
#include "tests/file_fixtures.h"
#include "tests/test_support.h"

namespace pellomar {

namespace fs = std::filesystem;
using file_fixtures::Folders;
using test_support::read_file;

// SETTINGS is the text on both sides after a carry-over; CHANGED differs from it, so equality and
// hash checks can be made to fail on purpose.
static const std::string SETTINGS = R"({"printers":[]})";
static const std::string CHANGED = R"({"printers":[{"id":"p1"}]})";

// The marker is the sentence plus a line feed; a case below shows that a marker without that line
// feed is not recognised.
static void mark(const Folders& f, std::string_view sentence) {
  Folders::put(f.data / "carried-over.txt", std::string(sentence) + "\n");
}

// The state right after a carry-over: equal settings on both sides, the hash and the marker.
static void carried(const Folders& f) {
  Folders::put(f.earlier / "pellomar-config.json", SETTINGS);
  Folders::put(f.earlier / "relay-log.txt", "log\n");
  Folders::put(f.data / "pellomar-config.json", SETTINGS);
  // The hash file records hash_text(fnv1a_64) of the earlier settings. The cases show that a
  // matching hash lets the folder go even after the new settings change.
  Folders::put(f.data / "carried-config.hash", hash_text(fnv1a_64(SETTINGS)) + "\n");
  mark(f, MARKER_CARRIED);
}

// A folder in the settings file's place: there, but unreadable as a file.
static void settings_folder_in(const fs::path& folder) {
  // Removing first lets create_directories put a folder where the file was: the path then exists
  // but cannot be read as settings.
  fs::remove(folder / "pellomar-config.json");
  fs::create_directories(folder / "pellomar-config.json");
}

// A read-only folder inside the earlier folder: a plain user may not empty it.
static void refuse_removal(const Folders& f) {
  // With only read and search rights on sub, a non-root user cannot unlink sub/file, so removing
  // the earlier folder fails part way and the file survives.
  Folders::put(f.earlier / "sub" / "file", "x");
  fs::permissions(f.earlier / "sub", fs::perms::owner_read | fs::perms::owner_exec);
}

// The log line for a refused removal: the failure sentence, then the note that it is tried again
// at the next start.
static const std::string REFUSED_LINE =
    "[process] could not remove the earlier data folder: permission denied (os error 13); it is tried again at the "
    "next start\n";

// Each case arranges fresh folders and tidies with no earlier copy running. It then checks kind,
// reason and sentence. Finally it checks that the earlier path, looked at without following links,
// exists exactly when the outcome is neither Removed nor Gone.
TEST(tidy_earlier_folder, decides_by_the_folder_the_marker_and_the_settings) {
  struct Case {
    const char* name;
    std::function<void(const Folders&)> arrange;
    // True when the carry-over happened in this same process; several case pairs differ only in
    // this flag and get different outcomes.
    bool carried_now;
    TidyOutcome outcome;
  };
  using R = KeepReason;
  const auto kept = TidyOutcome::kept;
  // Arranges new settings changed after the carry-over, with the given text in the hash file. When
  // carried_now is false, the outcome then rests on that hash alone.
  const auto with_hash = [](std::string hash_file) {
    return [hash_file](const Folders& f) {
      carried(f);
      Folders::put(f.data / "pellomar-config.json", CHANGED);
      Folders::put(f.data / "carried-config.hash", hash_file);
    };
  };
  // Without earlier settings, the folder is removed at a later start. If the carry-over happened
  // in this process, it is kept as NewSettingsDiffer.
  const auto earlier_settings_gone = [](const Folders& f) {
    carried(f);
    fs::remove(f.earlier / "pellomar-config.json");
  };
  const std::string hash = hash_text(fnv1a_64(SETTINGS));
  std::string upper_hash = hash;
  // The assertion makes sure the hex text has at least one letter; otherwise the upper-case case
  // would repeat the lower-case one and prove nothing.
  for (char& c : upper_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper_hash, hash);

  const Case cases[] = {
      {"no earlier folder", [](const Folders& f) { mark(f, MARKER_CARRIED); }, false, TidyOutcome::gone()},
      {"a link to a folder",
       [](const Folders& f) {
         // Moves the real folder elsewhere and leaves a directory symlink at the earlier path; the
         // link is expected to be kept as NotPlainFolder.
         carried(f);
         fs::create_directories(f.home.root() / "elsewhere");
         fs::rename(f.earlier, f.home.root() / "elsewhere" / "legacy");
         fs::create_directory_symlink(f.home.root() / "elsewhere" / "legacy", f.earlier);
       },
       false, kept(R::NotPlainFolder)},
      {"a file",
       [](const Folders& f) {
         // A regular file at the earlier path is also NotPlainFolder, even with a recognised
         // marker.
         Folders::put(f.earlier, "x");
         mark(f, MARKER_NOTHING_EARLIER);
       },
       false, kept(R::NotPlainFolder)},
      {"no marker", [](const Folders& f) { Folders::put(f.earlier / "x", ""); }, false, kept(R::MarkerNotRecognised)},
      {"a marker without its line feed",
       [](const Folders& f) {
         Folders::put(f.earlier / "x", "");
         Folders::put(f.data / "carried-over.txt", MARKER_NOTHING_EARLIER);
       },
       false, kept(R::MarkerNotRecognised)},
      {"a marker that is not UTF-8",
       [](const Folders& f) {
         Folders::put(f.earlier / "x", "");
         // A byte that is not valid UTF-8 fails recognition even though the line feed is present.
         Folders::put(f.data / "carried-over.txt", "\xff\n");
       },
       false, kept(R::MarkerNotRecognised)},
      {"own settings",
       [](const Folders& f) {
         carried(f);
         mark(f, MARKER_OWN_SETTINGS);
       },
       false, kept(R::HadOwnSettings)},
      {"nothing earlier, only a log and other files",
       [](const Folders& f) {
         Folders::put(f.earlier / "relay-log.txt", "log\n");
         Folders::put(f.earlier / "cache" / "a.bin", "x");
         mark(f, MARKER_NOTHING_EARLIER);
       },
       false, TidyOutcome::removed()},
      {"nothing earlier, but a backup of settings",
       [](const Folders& f) {
         // A .bak copy next to the settings name counts as settings that were not carried, so the
         // folder is kept.
         Folders::put(f.earlier / "pellomar-config.json.bak", "{}");
         mark(f, MARKER_NOTHING_EARLIER);
       },
       false, kept(R::HoldsUncarriedSettings)},
      {"nothing earlier, but settings in another letter case are not settings",
       [](const Folders& f) {
         // The settings name is matched with its exact letter case: this file counts as an
         // ordinary file and the folder is removed.
         Folders::put(f.earlier / "Pellomar-Config.json", "{}");
         mark(f, MARKER_NOTHING_EARLIER);
       },
       false, TidyOutcome::removed()},
      {"carried and equal", carried, false, TidyOutcome::removed()},
      {"carried in this process and equal", carried, true, TidyOutcome::removed()},
      {"new settings missing",
       [](const Folders& f) {
         carried(f);
         fs::remove(f.data / "pellomar-config.json");
       },
       false, kept(R::NewSettingsMissing)},
      {"new settings not an object",
       [](const Folders& f) {
         carried(f);
         Folders::put(f.data / "pellomar-config.json", "[]");
       },
       false, kept(R::NewSettingsUnreadable)},
      {"new settings a folder",
       [](const Folders& f) {
         carried(f);
         // A folder at the settings path reads as NewSettingsUnreadable, not as missing.
         settings_folder_in(f.data);
       },
       false, kept(R::NewSettingsUnreadable)},
      {"earlier settings gone, nothing carried now", earlier_settings_gone, false, TidyOutcome::removed()},
      {"earlier settings gone, carried now", earlier_settings_gone, true, kept(R::NewSettingsDiffer)},
      {"earlier settings unreadable",
       [](const Folders& f) {
         carried(f);
         settings_folder_in(f.earlier);
       },
       false, kept(R::EarlierSettingsUnreadable)},
      {"changed after a carry-over in this process", with_hash(hash + "\n"), true, kept(R::NewSettingsDiffer)},
      {"changed, at a later start, hash matches", with_hash(hash + "\n"), false, TidyOutcome::removed()},
      {"hash with blanks around it", with_hash(" \t" + hash + " \r\n\n"), false, TidyOutcome::removed()},
      {"hash in upper-case digits", with_hash(upper_hash + "\n"), false, kept(R::NotShownCarried)},
      {"hash of other settings", with_hash(hash_text(fnv1a_64(CHANGED)) + "\n"), false, kept(R::NotShownCarried)},
      {"hash not UTF-8", with_hash(hash + "\xff"), false, kept(R::NotShownCarried)},
      {"hash file deleted",
       [](const Folders& f) {
         carried(f);
         Folders::put(f.data / "pellomar-config.json", CHANGED);
         fs::remove(f.data / "carried-config.hash");
       },
       false, kept(R::NotShownCarried)},
      {"hash file deleted, settings still equal",
       [](const Folders& f) {
         carried(f);
         fs::remove(f.data / "carried-config.hash");
       },
       false, TidyOutcome::removed()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    c.arrange(f);
    const TidyOutcome outcome = tidy_earlier_folder(f.earlier, f.data, false, c.carried_now);
    EXPECT_EQ(outcome.kind, c.outcome.kind);
    EXPECT_EQ(outcome.reason, c.outcome.reason);
    EXPECT_EQ(outcome.sentence, c.outcome.sentence);
    const bool removed = c.outcome.kind == TidyOutcome::Kind::Removed;
    // symlink_status looks at the link itself, so the check also holds for the symlink case.
    EXPECT_EQ(fs::exists(fs::symlink_status(f.earlier)), !removed && c.outcome.kind != TidyOutcome::Kind::Gone);
  }
}

TEST(tidy_earlier_folder, leaves_other_folders_and_a_running_earlier_copy_alone) {
  Folders f;
  carried(f);
  // A running earlier copy keeps the folder before anything else is examined. A folder pair other
  // than the expected one gives NotApplicable. The settings file surviving all three calls shows
  // nothing was touched, and the last call with normal arguments then removes the folder.
  EXPECT_EQ(tidy_earlier_folder(f.earlier, f.data, true, false), TidyOutcome::kept(KeepReason::EarlierCopyRunning));
  EXPECT_EQ(tidy_earlier_folder(f.earlier, f.home.root() / "com.example.other", false, false),
            TidyOutcome::kept(KeepReason::NotApplicable));
  EXPECT_EQ(tidy_earlier_folder(f.home.root() / "com.quillmere.pellomar.other", f.data, false, false),
            TidyOutcome::kept(KeepReason::NotApplicable));
  EXPECT_TRUE(fs::exists(f.earlier / "pellomar-config.json"));
  EXPECT_EQ(tidy_earlier_folder(f.earlier, f.data, false, false), TidyOutcome::removed());
}

TEST(tidy_earlier_folder, reports_what_the_system_refused) {
  {
    Folders f;
    carried(f);
    refuse_removal(f);
    // The rest of the block runs as a plain user; if that cannot be arranged, the test stops
    // rather than passing vacuously as root.
    file_fixtures::AsPlainUser user(f.home.root());
    ASSERT_TRUE(user.ok());
    EXPECT_EQ(tidy_earlier_folder(f.earlier, f.data, false, false),
              TidyOutcome::failed("could not remove the earlier data folder: permission denied (os error 13)"));
  }
  {
    Folders f;
    mark(f, MARKER_NOTHING_EARLIER);
    Folders::put(f.earlier / "x", "");
    file_fixtures::AsPlainUser user(f.home.root());
    ASSERT_TRUE(user.ok());
    // Write and search but no read: the folder can be entered but not listed. This is expected as
    // a keep with ContentsUnlisted, not a failure.
    fs::permissions(f.earlier, fs::perms::owner_write | fs::perms::owner_exec);
    EXPECT_EQ(tidy_earlier_folder(f.earlier, f.data, false, false), TidyOutcome::kept(KeepReason::ContentsUnlisted));
  }
  Folders f;
  carried(f);
  file_fixtures::AsPlainUser user(f.home.root());
  ASSERT_TRUE(user.ok());
  // Without search permission on the home root, the earlier path cannot even be examined, which
  // gives the "could not look at" failure.
  fs::permissions(f.home.root(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(tidy_earlier_folder(f.earlier, f.data, false, false),
            TidyOutcome::failed("could not look at the earlier data folder: permission denied (os error 13)"));
  // Restores the home root so its folders are reachable again after the test.
  fs::permissions(f.home.root(), fs::perms::owner_all);
}

// std::nullopt means the outcome writes nothing to the log; every line ends with a line feed.
TEST(tidy_log_line, one_line_for_what_the_owner_should_see) {
  struct Case {
    TidyOutcome outcome;
    std::optional<std::string> line;
  };
  const std::string left = "[process] the earlier data folder was left in place: ";
  const Case cases[] = {
      {TidyOutcome::gone(), std::nullopt},
      {TidyOutcome::removed(), "[process] the earlier data folder was removed; its settings had been carried over\n"},
      {TidyOutcome::failed("could not remove the earlier data folder: permission denied (os error 5)"),
       "[process] could not remove the earlier data folder: permission denied (os error 5); it is tried again at the "
       "next start\n"},
      {TidyOutcome::kept(KeepReason::NotApplicable), std::nullopt},
      {TidyOutcome::kept(KeepReason::EarlierCopyRunning), std::nullopt},
      {TidyOutcome::kept(KeepReason::NotPlainFolder), left + "it is not a plain folder\n"},
      {TidyOutcome::kept(KeepReason::MarkerNotRecognised), std::nullopt},
      {TidyOutcome::kept(KeepReason::HadOwnSettings), std::nullopt},
      {TidyOutcome::kept(KeepReason::NewSettingsMissing), std::nullopt},
      {TidyOutcome::kept(KeepReason::NewSettingsUnreadable), std::nullopt},
      {TidyOutcome::kept(KeepReason::NewSettingsDiffer),
       left + "the settings in the new folder are not the ones that were copied\n"},
      {TidyOutcome::kept(KeepReason::NotShownCarried),
       left + "its settings are not shown to be the ones that were carried over\n"},
      {TidyOutcome::kept(KeepReason::EarlierSettingsUnreadable), left + "its settings could not be read\n"},
      {TidyOutcome::kept(KeepReason::HoldsUncarriedSettings), left + "it holds settings that were not carried over\n"},
      {TidyOutcome::kept(KeepReason::ContentsUnlisted), left + "its contents could not be listed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outcome.reason));
    EXPECT_EQ(tidy_log_line(c.outcome), c.line);
  }
}

TEST(io_error_text, the_kind_phrase_and_the_code) {
  // The phrase comes from the error kind and the number from the code's value; both generic and
  // system category codes are read.
  EXPECT_EQ(io_error_text(std::make_error_code(std::errc::no_such_file_or_directory)), "entity not found (os error 2)");
  EXPECT_EQ(io_error_text(std::error_code(EACCES, std::system_category())), "permission denied (os error 13)");
  EXPECT_EQ(io_error_text(std::error_code(EIO, std::system_category())), "uncategorized error (os error 5)");
}

// The worker tests name another application, so that no probe of the earlier build's mutex can
// meet another test's holder.
static TidyStart start_for(const Folders& f, hosta::App& app, bool carried_now) {
  // Fields in order: the application, its identifier, the earlier folder, the data folder, and
  // whether the carry-over happened in this process.
  return {&app, "com.example.tidy-test", f.earlier, f.data, carried_now};
}

TEST(carry_over_worker, tries_once_more_after_a_failure_and_logs_the_second_outcome) {
  Folders f;
  test_support::TestApp t;
  carried(f);
  refuse_removal(f);
  file_fixtures::AsPlainUser user(f.home.root());
  ASSERT_TRUE(user.ok());
  int waits = 0;
  // The callback stands for the pause between attempts and runs only after a failed first attempt.
  // It restores write permission on sub so the second attempt can remove the folder.
  tidy_with_retry(start_for(f, t.app(), true), [&] {
    ++waits;
    // The first attempt must have stopped with the locked file still in place.
    EXPECT_TRUE(fs::exists(f.earlier / "sub" / "file"));
    fs::permissions(f.earlier / "sub", fs::perms::owner_all);
    // Changed settings now would keep the folder on a carried-now attempt; the second one has none.
    Folders::put(f.data / "pellomar-config.json", CHANGED);
  });
  EXPECT_EQ(waits, 1);
  EXPECT_FALSE(fs::exists(f.earlier));
  // Both outcomes are logged in order: the refusal from the first attempt, then the removal.
  EXPECT_EQ(read_file(f.data / "relay-log.txt"),
            REFUSED_LINE + "[process] the earlier data folder was removed; its settings had been carried over\n");
}

TEST(carry_over_worker, a_second_failure_writes_no_line) {
  Folders f;
  test_support::TestApp t;
  carried(f);
  refuse_removal(f);
  file_fixtures::AsPlainUser user(f.home.root());
  ASSERT_TRUE(user.ok());
  int waits = 0;
  // After a second refusal, only the first attempt's line is in the log.
  tidy_with_retry(start_for(f, t.app(), false), [&] { ++waits; });
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(read_file(f.data / "relay-log.txt"), REFUSED_LINE);
  // Unlocks sub so the leftover folder can be deleted afterwards.
  fs::permissions(f.earlier / "sub", fs::perms::owner_all);
}

TEST(carry_over_worker, no_second_attempt_after_a_decision) {
  struct Case {
    const char* name;
    std::function<void(const Folders&)> arrange;
    std::string log;
  };
  const Case cases[] = {
      {"removed", carried, "[process] the earlier data folder was removed; its settings had been carried over\n"},
      {"kept with a reason",
       [](const Folders& f) {
         carried(f);
         Folders::put(f.data / "pellomar-config.json", CHANGED);
       },
       "[process] the earlier data folder was left in place: the settings in the new folder are not the ones that "
       "were copied\n"},
      {"kept without a line",
       [](const Folders& f) {
         carried(f);
         mark(f, MARKER_OWN_SETTINGS);
       },
       ""},
      {"gone", [](const Folders& f) { mark(f, MARKER_CARRIED); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    test_support::TestApp t;
    c.arrange(f);
    // A callback that fails the test shows that a decided outcome gets no second attempt, whether
    // it wrote a log line or not.
    tidy_with_retry(start_for(f, t.app(), true), [] { ADD_FAILURE() << "no second attempt expected"; });
    EXPECT_EQ(read_file(f.data / "relay-log.txt"), c.log);
  }
}

}  // namespace pellomar
