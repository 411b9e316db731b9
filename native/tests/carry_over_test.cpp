/*
 * Tests carrying the settings and the log from an earlier installation's data folder into the
 * current one. carry_over writes copies under ".carrying" names, checks them, and leaves a marker,
 * carried-over.txt; once the marker exists, later calls return AlreadyMarked. The tests pin each
 * outcome, the file modes, the hash file and the exact error sentences. Helpers such as
 * earlier_data_folder, fnv1a_64, hash_text, check_copied_settings and carrying_path are tested
 * alone. carry_over_at_start is tested as the single line it returns for the start-up report. Each
 * test builds its own Folders.
 */
#include "src/carry_over.h"

#include <gtest/gtest.h>

#include "platform/named_mutex.h"
#include "src/carry_over_internal.h"
#include "tests/file_fixtures.h"
#include "tests/test_support.h"

namespace pellomar {

namespace fs = std::filesystem;
using file_fixtures::Folders;
using test_support::read_file;

// This is the marker text after a successful carry, compared whole with its newline.
static const std::string CARRIED_MARKER = std::string(MARKER_CARRIED) + "\n";

TEST(earlier_data_folder, only_for_this_identifier_and_its_own_folder) {
  struct Case {
    std::string identifier;
    fs::path folder;
    std::optional<fs::path> earlier;
  };
  // An earlier folder is offered only when the folder's last component equals the identifier
  // exactly, and it is the sibling with ".legacy" appended. A trailing slash, a difference in case
  // or another identifier yields none.
  const Case cases[] = {
      {"com.quillmere.pellomar", "/d/com.quillmere.pellomar", fs::path("/d/com.quillmere.pellomar.legacy")},
      {"com.quillmere.pellomar", "/d/other", std::nullopt},
      {"com.quillmere.pellomar", "/d/com.quillmere.pellomar/", std::nullopt},
      {"com.quillmere.Pellomar", "/d/com.quillmere.Pellomar", std::nullopt},
      {"com.example.app", "/d/com.quillmere.pellomar", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(earlier_data_folder(c.identifier, c.folder), c.earlier);
  }
}

TEST(probe_named_mutex, the_earlier_builds_listener_is_present_and_nothing_is_absent) {
  file_fixtures::RuntimeDir runtime;
  const std::string name = "com.quillmere.pellomar.legacy-sim";
  // Before any holder exists, the probe reports Absent.
  EXPECT_EQ(platform::probe_named_mutex(name), platform::MutexProbe::Absent);
  {
    file_fixtures::MutexHolder holder(name);
    ASSERT_TRUE(holder.listening());
    EXPECT_EQ(platform::probe_named_mutex(name), platform::MutexProbe::Present);
  }
  // The holder's socket file stays in the runtime folder after it ends, yet the probe reports
  // Absent, so a leftover file alone does not count as a listener.
  EXPECT_EQ(platform::probe_named_mutex(name), platform::MutexProbe::Absent);  // the file it left is stale
  EXPECT_TRUE(fs::is_socket(runtime.path() / name));
}

TEST(carry_over, a_fresh_install_marks_that_there_was_nothing) {
  Folders f;
  // With no earlier settings the outcome is NothingEarlier and the marker gets its own sentence.
  // The data folder is created with mode 0700 and the marker with 0600, and no settings file
  // appears.
  ASSERT_EQ(carry_over(f.earlier, f.data).value(), CarryOutcome::NothingEarlier);
  EXPECT_EQ(read_file(f.data / "carried-over.txt"), "There were no earlier settings to carry over.\n");
  EXPECT_EQ(file_fixtures::mode_of(f.data), 0700u);
  EXPECT_EQ(file_fixtures::mode_of(f.data / "carried-over.txt"), 0600u);
  EXPECT_FALSE(fs::exists(f.data / "pellomar-config.json"));
  // A second call finds the marker and stops there.
  EXPECT_EQ(carry_over(f.earlier, f.data).value(), CarryOutcome::AlreadyMarked);
}

TEST(carry_over, own_settings_are_never_replaced) {
  Folders f;
  Folders::put(f.data / "pellomar-config.json", R"({"own":true})");
  Folders::put(f.earlier / "pellomar-config.json", R"({"earlier":true})");
  // Settings already in the data folder are kept and no hash is written, but a marker still
  // records why nothing was carried.
  ASSERT_EQ(carry_over(f.earlier, f.data).value(), CarryOutcome::OwnSettings);
  EXPECT_EQ(read_file(f.data / "carried-over.txt"), "This folder had its own settings; nothing was carried over.\n");
  EXPECT_EQ(read_file(f.data / "pellomar-config.json"), R"({"own":true})");
  EXPECT_FALSE(fs::exists(f.data / "carried-config.hash"));
}

TEST(carry_over, carries_settings_and_the_filtered_log) {
  Folders f;
  const std::string settings = "{\n  \"pairing\": {\"token\": \"t\"},\n  \"printers\": []\n}";
  Folders::put(f.earlier / "pellomar-config.json", settings);
  // The earlier log holds the name in three spellings and an invalid byte. The expected copy has
  // each spelling replaced by "app" and the byte replaced by the UTF-8 replacement character.
  Folders::put(f.earlier / "relay-log.txt", "2026-01-01 10:00:00.000  HOSTA hosta Hosta\n\xff end\n");

  // The outcome is CarriedWithLog here, and plain Carried when no log is copied.
  ASSERT_EQ(carry_over(f.earlier, f.data).value(), CarryOutcome::CarriedWithLog);
  EXPECT_EQ(read_file(f.data / "pellomar-config.json"), settings);
  EXPECT_EQ(read_file(f.data / "relay-log.txt"), "2026-01-01 10:00:00.000  app app app\n\xef\xbf\xbd end\n");
  // The hash file holds the text form of the settings' FNV-1a 64 hash followed by a newline.
  EXPECT_EQ(read_file(f.data / "carried-config.hash"), hash_text(fnv1a_64(settings)) + "\n");
  EXPECT_EQ(read_file(f.data / "carried-over.txt"), CARRIED_MARKER);
  for (const char* name : {"pellomar-config.json", "relay-log.txt", "carried-config.hash"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(file_fixtures::mode_of(f.data / name), 0600u);
  }
  // After a successful carry no .carrying file remains, so those files exist only while copying.
  EXPECT_FALSE(fs::exists(f.data / "pellomar-config.json.carrying"));
  EXPECT_FALSE(fs::exists(f.data / "relay-log.txt.carrying"));
  EXPECT_EQ(read_file(f.earlier / "pellomar-config.json"), settings);  // the earlier folder is left alone
}

TEST(carry_over, an_existing_log_is_never_overwritten) {
  Folders f;
  Folders::put(f.earlier / "pellomar-config.json", "{}");
  Folders::put(f.earlier / "relay-log.txt", "earlier\n");
  Folders::put(f.data / "relay-log.txt", "ours\n");
  // A log already in the data folder keeps its content, and the outcome drops to Carried.
  ASSERT_EQ(carry_over(f.earlier, f.data).value(), CarryOutcome::Carried);
  EXPECT_EQ(read_file(f.data / "relay-log.txt"), "ours\n");
}

TEST(carry_over, any_marker_means_already_marked) {
  // Any marker counts, even an empty one or one with another outcome's sentence, because its
  // content is never read.
  for (const std::string content : {"", "something else", "There were no earlier settings to carry over."}) {
    SCOPED_TRACE(content);
    Folders f;
    Folders::put(f.data / "carried-over.txt", content);
    Folders::put(f.earlier / "pellomar-config.json", "{}");
    EXPECT_EQ(carry_over(f.earlier, f.data).value(), CarryOutcome::AlreadyMarked);
    EXPECT_FALSE(fs::exists(f.data / "pellomar-config.json"));
  }
  Folders f;  // a folder in the marker's place is a marker too
  // A directory at the marker's path counts as well.
  fs::create_directories(f.data / "carried-over.txt");
  EXPECT_EQ(carry_over(f.earlier, f.data).value(), CarryOutcome::AlreadyMarked);
}

TEST(carry_over, never_writes_through_a_planted_link) {
  using file_fixtures::PlantedLink;
  struct Case {
    const char* name;
    CarryOutcome outcome;
  };
  // A link is planted where a copy or the marker will be written. For a .carrying name the carry
  // still succeeds with the real content and the link is gone afterwards; a link at the marker's
  // path stops the carry.
  const Case cases[] = {
      {"pellomar-config.json.carrying", CarryOutcome::CarriedWithLog},
      {"relay-log.txt.carrying", CarryOutcome::CarriedWithLog},
      {"carried-over.txt", CarryOutcome::AlreadyMarked},  // a link is a marker, whatever it leads to
  };
  for (const Case& c : cases) {
    for (const PlantedLink::Kind kind : PlantedLink::KINDS) {
      Folders f;
      Folders::put(f.earlier / "pellomar-config.json", "{}");
      Folders::put(f.earlier / "relay-log.txt", "earlier\n");
      const PlantedLink link(kind, f.data / c.name);
      SCOPED_TRACE(std::string(c.name) + ", " + link.what());
      const auto outcome = carry_over(f.earlier, f.data);
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(outcome.value(), c.outcome);
      // Whatever the link leads to must stay as it was.
      EXPECT_TRUE(link.outside_untouched());
      if (c.outcome == CarryOutcome::AlreadyMarked) continue;
      // symlink_status confirms that the settings landed as a regular file and not through a link.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f.data / "pellomar-config.json")));
      EXPECT_EQ(read_file(f.data / "pellomar-config.json"), "{}");
      EXPECT_EQ(read_file(f.data / "relay-log.txt"), "earlier\n");
      EXPECT_FALSE(fs::exists(fs::symlink_status(f.data / c.name)));
    }
  }
}

TEST(carry_over, copies_regular_files_only) {
  using file_fixtures::PlantedLink;
  // Only regular files are read from the earlier folder. A linked log is skipped and the outcome
  // is Carried, while linked settings fail the whole carry and leave no marker.
  for (const PlantedLink::Kind kind : PlantedLink::KINDS) {
    {
      Folders f;
      Folders::put(f.earlier / "pellomar-config.json", "{}");
      const PlantedLink link(kind, f.earlier / "relay-log.txt");
      SCOPED_TRACE(std::string("the earlier log is ") + link.what());
      const auto outcome = carry_over(f.earlier, f.data);
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(outcome.value(), CarryOutcome::Carried);
      EXPECT_FALSE(fs::exists(fs::symlink_status(f.data / "relay-log.txt")));
    }
    Folders f;
    const PlantedLink link(kind, f.earlier / "pellomar-config.json");
    SCOPED_TRACE(std::string("the earlier settings are ") + link.what());
    const auto outcome = carry_over(f.earlier, f.data);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "could not read the earlier settings: not a file");
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.data / "carried-over.txt")));
  }
}

TEST(carry_over, the_hash_keeps_its_leading_zeros) {
  // Settings whose hash is below 16^15, so its first digit is a zero.
  std::string settings;
  // Counts upward until a settings text hashes below 2^60 = 16^15, so its 16-digit hex form starts
  // with '0'.
  for (int i = 0;; ++i) {
    settings = "{\"n\":" + std::to_string(i) + "}";
    if (fnv1a_64(settings) < (uint64_t{1} << 60)) break;
  }
  Folders f;
  Folders::put(f.earlier / "pellomar-config.json", settings);
  ASSERT_EQ(carry_over(f.earlier, f.data).value(), CarryOutcome::Carried);
  const std::string hash = read_file(f.data / "carried-config.hash");
  // 16 hex digits plus the newline make 17 characters, which shows that hash_text pads the hash
  // instead of dropping leading zeros.
  EXPECT_EQ(hash.size(), 17u);
  EXPECT_EQ(hash.front(), '0');
  EXPECT_EQ(hash, hash_text(fnv1a_64(settings)) + "\n");
}

TEST(fnv1a_64, known_values) {
  // The hash of the empty string is FNV-1a 64's offset basis. The last check shows that hash_text
  // pads 1 to 16 digits.
  EXPECT_EQ(hash_text(fnv1a_64("")), "cbf29ce484222325");
  EXPECT_EQ(hash_text(fnv1a_64("a")), "af63dc4c8601ec8c");
  EXPECT_EQ(hash_text(fnv1a_64("foobar")), "85944171f73967e8");
  EXPECT_EQ(hash_text(0x1), "0000000000000001");
}

TEST(carry_over, failures_leave_no_marker_and_no_temporary_file) {
  struct Case {
    const char* name;
    std::function<void(const Folders&)> arrange;
    std::string sentence;
  };
  // Returns an arrange step that writes the given text as the earlier settings.
  const auto earlier_settings = [](std::string text) {
    return [text](const Folders& f) { Folders::put(f.earlier / "pellomar-config.json", text); };
  };
  const std::string not_settings = "could not copy the earlier settings: the file is not readable as settings";
  // The earlier settings must parse as exactly one JSON object. An array, a bare string, broken
  // text or trailing content all fail with the same sentence.
  const Case cases[] = {
      {"an array", earlier_settings("[1, 2]"), not_settings},
      {"a bare string", earlier_settings("\"text\""), not_settings},
      {"broken JSON", earlier_settings("{\"a\": "), not_settings},
      {"an object and more", earlier_settings("{} {}"), not_settings},
      {"settings that are a folder",
       [](const Folders& f) { fs::create_directories(f.earlier / "pellomar-config.json"); },
       "could not read the earlier settings: not a file"},
      {"settings that are a link loop",
       [](const Folders& f) {
         fs::create_directories(f.earlier);
         // The link names itself, so following it loops and the settings read as not a file.
         fs::create_symlink("pellomar-config.json", f.earlier / "pellomar-config.json");
       },
       "could not read the earlier settings: not a file"},
      {"a file in the data folder's place",
       [](const Folders& f) {
         Folders::put(f.earlier / "pellomar-config.json", "{}");
         // A plain file at the data folder's path makes creating the folder fail.
         Folders::put(f.data, "");
       },
       "could not create the data folder: entity already exists"},
      {"a folder in the settings copy's place",
       [](const Folders& f) {
         Folders::put(f.earlier / "pellomar-config.json", "{}");
         // A non-empty directory at the .carrying path blocks the copy; the log case below uses
         // the same trick.
         Folders::put(f.data / "pellomar-config.json.carrying" / "x", "");
       },
       "could not copy the earlier settings: entity already exists"},
      {"a folder in the log copy's place",
       [](const Folders& f) {
         Folders::put(f.earlier / "pellomar-config.json", "{}");
         Folders::put(f.earlier / "relay-log.txt", "log\n");
         Folders::put(f.data / "relay-log.txt.carrying" / "x", "");
       },
       "could not copy the earlier log: entity already exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    c.arrange(f);
    const auto outcome = carry_over(f.earlier, f.data);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), c.sentence);
    // After any failure there is no marker, no regular .carrying file, no settings and no hash, so
    // the next start tries again.
    EXPECT_FALSE(fs::exists(f.data / "carried-over.txt"));
    EXPECT_FALSE(fs::is_regular_file(f.data / "pellomar-config.json.carrying"));
    EXPECT_FALSE(fs::exists(f.data / "pellomar-config.json"));
    EXPECT_FALSE(fs::exists(f.data / "carried-config.hash"));
  }
}

TEST(carry_over, a_failed_carry_over_is_tried_again_and_keeps_a_log_it_copied) {
  Folders f;
  Folders::put(f.earlier / "pellomar-config.json", "[]");
  Folders::put(f.earlier / "relay-log.txt", "earlier\n");
  // "[]" fails the settings check, but the log, which was copied before the check, stays.
  EXPECT_FALSE(carry_over(f.earlier, f.data).ok());
  EXPECT_EQ(read_file(f.data / "relay-log.txt"), "earlier\n");

  Folders::put(f.earlier / "pellomar-config.json", "{}");
  // The retry carries the settings and leaves the copied log alone. The outcome is Carried because
  // the log was already there.
  EXPECT_EQ(carry_over(f.earlier, f.data).value(), CarryOutcome::Carried);
  EXPECT_EQ(read_file(f.data / "relay-log.txt"), "earlier\n");
}

TEST(check_copied_settings, compares_then_reads_as_settings) {
  struct Case {
    std::string source, copy;
    std::optional<std::string> sentence;
  };
  // The bytes are compared first, so a trailing space counts as a difference. Only then must the
  // text be a JSON object, which "null" and empty text are not.
  const Case cases[] = {
      {"{}", "{}", std::nullopt},
      {R"({"a":[1]})", R"({"a":[1]})", std::nullopt},
      {"{}", "{} ", "could not copy the earlier settings: the copy differs from the original"},
      {"{\"a\":1}", "{\"a\":2}", "could not copy the earlier settings: the copy differs from the original"},
      {"null", "null", "could not copy the earlier settings: the file is not readable as settings"},
      {"", "", "could not copy the earlier settings: the file is not readable as settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.copy);
    const Status checked = check_copied_settings(c.source, c.copy);
    EXPECT_EQ(checked.ok(), !c.sentence);
    if (c.sentence) {
      EXPECT_EQ(checked.error(), *c.sentence);
    }
  }
}

TEST(carrying_path, needs_a_file_name_that_is_text) {
  // The temporary name appends ".carrying" to the whole file name. A path with no file name, or a
  // name that is not valid text, gives "bad file name" under the caller's label.
  EXPECT_EQ(carrying_path("/d/pellomar-config.json", "the earlier settings").value(),
            fs::path("/d/pellomar-config.json.carrying"));
  EXPECT_EQ(carrying_path("/d/", "the earlier log").error(), "could not copy the earlier log: bad file name");
  EXPECT_EQ(carrying_path("/d/\xff.json", "the earlier settings").error(),
            "could not copy the earlier settings: bad file name");
}

TEST(carry_over_at_start, gives_the_line_of_its_outcome_and_sets_the_flag) {
  Folders f;
  test_support::TestApp t;
  Folders::put(f.earlier / "pellomar-config.json", "[]");
  // A failure is reported as one "[process]" line and leaves no marker, so the same app tries
  // again below.
  EXPECT_EQ(carry_over_at_start(t.app()),
            "[process] could not carry the earlier settings over: could not copy the earlier settings: the file is "
            "not readable as settings\n");

  Folders::put(f.earlier / "pellomar-config.json", "{}");
  Folders::put(f.earlier / "relay-log.txt", "x\n");
  EXPECT_EQ(carry_over_at_start(t.app()),
            "[process] the pairing and the printers were carried over from the earlier installation (and its log)\n");
  // The flag records that this run carried the settings over.
  EXPECT_TRUE(carried_over_this_run());
  // Once the marker is in place, there is nothing left to report.
  EXPECT_EQ(carry_over_at_start(t.app()), std::nullopt);
}

TEST(carry_over_at_start, without_the_log_and_without_anything_earlier) {
  {
    Folders f;
    test_support::TestApp t;
    Folders::put(f.earlier / "pellomar-config.json", "{}");
    // Because the data folder already has a log, the line leaves out "(and its log)".
    Folders::put(f.data / "relay-log.txt", "");
    EXPECT_EQ(carry_over_at_start(t.app()),
              "[process] the pairing and the printers were carried over from the earlier installation\n");
  }
  Folders f;
  test_support::TestApp t;
  // A fresh install reports nothing but still writes its marker.
  EXPECT_EQ(carry_over_at_start(t.app()), std::nullopt);
  EXPECT_EQ(read_file(f.data / "carried-over.txt"), "There were no earlier settings to carry over.\n");
}

}  // namespace pellomar
