/*
 * Exercises the two config-file commands through the app's invoke path. read_config_file answers
 * JSON null while no file exists, and otherwise the file's text as a JSON string.
 * write_config_file stores the text verbatim by writing a temporary file and renaming it over the
 * target. Each test builds its own Folders fixture and TestApp, so every case starts from an empty
 * data folder. The checks cover file and folder modes, the temporary file being gone, errors that
 * carry the failing path, and how a failed carry-over from the earlier installation is retried and
 * logged on each read.
 */
#include "src/config_file.h"

#include <gtest/gtest.h>

#include "tests/file_fixtures.h"
#include "tests/test_support.h"

namespace pellomar {

namespace fs = std::filesystem;
using file_fixtures::Folders;
using test_support::invoke;
using test_support::read_file;

// Encodes text as a JSON string literal, the form in which these commands answer both file text
// and errors; for example, not json at all becomes "not json at all" with the quotes included.
static std::string json_text(std::string_view text) { return nlohmann::json(text).dump(); }

TEST(read_config_file, answers_null_without_a_file_and_the_text_as_written) {
  Folders f;
  test_support::TestApp t;
  hosta::Answer answer = invoke(t.app(), "read_config_file", nlohmann::json::object());
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  EXPECT_FALSE(fs::exists(f.data / "pellomar-config.json"));

  // The texts are valid JSON, the empty string and non-JSON, which shows that writes store
  // whatever they get without parsing it. One app is reused, so each write replaces the previous
  // file.
  for (const std::string text : {"{\n  \"apiBaseUrl\": \"https://a.example\"\n}", "", "not json at all"}) {
    SCOPED_TRACE(text);
    answer = invoke(t.app(), "write_config_file", {{"text", text}});
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, "null");
    EXPECT_EQ(read_file(f.data / "pellomar-config.json"), text);
    // The temporary file being absent after success shows that the write ended by renaming it, not
    // by copying it.
    EXPECT_FALSE(fs::exists(f.data / "pellomar-config.json.tmp"));
    EXPECT_EQ(file_fixtures::mode_of(f.data / "pellomar-config.json"), 0600u);
    answer = invoke(t.app(), "read_config_file", nlohmann::json::object());
    EXPECT_TRUE(answer.ok);
    // Reading back wraps the text as a JSON string, so an empty file answers "" and not null.
    EXPECT_EQ(answer.json, json_text(text));
  }
}

TEST(write_config_file, creates_the_data_folder_on_a_first_start) {
  Folders f;
  test_support::TestApp t;
  EXPECT_TRUE(invoke(t.app(), "write_config_file", {{"text", "{}"}}).ok);
  // The data folder is made with mode 0700, matching the 0600 of the file inside it.
  EXPECT_EQ(file_fixtures::mode_of(f.data), 0700u);
  EXPECT_EQ(read_file(f.data / "pellomar-config.json"), "{}");
  // Writing runs no carry-over.
  EXPECT_FALSE(fs::exists(f.data / "carried-over.txt"));
}

TEST(read_config_file, reports_unreadable_files_with_their_path) {
  // Each case plants something unreadable at the config path; error is the message expected after
  // the path and ": ".
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"not UTF-8", [](const fs::path& file) { Folders::put(file, "{\"a\":\"\xff\"}"); },
       "stream did not contain valid UTF-8"},
      {"a folder", [](const fs::path& file) { fs::create_directories(file); }, "Is a directory (os error 21)"},
  };
  // A fresh Folders and TestApp per case keeps one planted entry from affecting the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    test_support::TestApp t;
    c.arrange(f.data / "pellomar-config.json");
    const hosta::Answer answer = invoke(t.app(), "read_config_file", nlohmann::json::object());
    EXPECT_FALSE(answer.ok);
    // A failed read answers ok false with "<path>: <message>" as a JSON string.
    EXPECT_EQ(answer.json, json_text((f.data / "pellomar-config.json").string() + ": " + c.error));
  }
}

TEST(read_config_file, a_missing_folder_on_the_way_reads_as_no_file) {
  Folders f;
  test_support::TestApp t;
  // The data folder's place is taken by a file: the carry-over fails, the read finds no file.
  Folders::put(f.data, "");
  // There is no error here even though the path cannot be opened: a blocked parent counts as no
  // file.
  const hosta::Answer answer = invoke(t.app(), "read_config_file", nlohmann::json::object());
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
}

TEST(read_config_file, tries_a_failed_carry_over_at_every_read_until_it_is_marked) {
  Folders f;
  test_support::TestApp t;
  const std::string failed =
      "[process] could not carry the earlier settings over: could not copy the earlier settings: the file is not "
      "readable as settings\n";
  // A JSON array is valid JSON, but the carry-over rejects it as settings.
  Folders::put(f.earlier / "pellomar-config.json", "[\"not settings\"]");

  EXPECT_EQ(invoke(t.app(), "read_config_file", nlohmann::json::object()).json, "null");
  EXPECT_EQ(invoke(t.app(), "read_config_file", nlohmann::json::object()).json, "null");
  // Nothing marks the failure, so each of the two reads retries the carry-over and logs one line;
  // no .carrying file is left behind.
  EXPECT_EQ(read_file(f.data / "relay-log.txt"), failed + failed);
  EXPECT_FALSE(fs::exists(f.data / "pellomar-config.json.carrying"));

  const std::string settings = R"({"printers":[]})";
  Folders::put(f.earlier / "pellomar-config.json", settings);
  // Once valid settings are in the earlier place, the next read carries them over and answers
  // them.
  EXPECT_EQ(invoke(t.app(), "read_config_file", nlohmann::json::object()).json, json_text(settings));
  EXPECT_EQ(invoke(t.app(), "read_config_file", nlohmann::json::object()).json, json_text(settings));
  // The second read adds no log line, so a successful carry-over is marked and not repeated.
  EXPECT_EQ(
      read_file(f.data / "relay-log.txt"),
      failed + failed + "[process] the pairing and the printers were carried over from the earlier installation\n");
}

TEST(write_config_file, reports_folder_and_file_failures) {
  Folders f;
  test_support::TestApp t;
  // A plain file at the data folder's path makes creating the folder fail with EEXIST, and the
  // error names that folder.
  Folders::put(f.data, "");
  hosta::Answer answer = invoke(t.app(), "write_config_file", {{"text", "{}"}});
  EXPECT_EQ(answer.json, json_text(f.data.string() + ": File exists (os error 17)"));
  fs::remove(f.data);

  // A folder at the temporary file's name is not removed, and the file cannot be made new.
  fs::create_directories(f.data / "pellomar-config.json.tmp");
  answer = invoke(t.app(), "write_config_file", {{"text", "{}"}});
  EXPECT_EQ(answer.json, json_text((f.data / "pellomar-config.json.tmp").string() + ": File exists (os error 17)"));
  // The failed write leaves no config file behind.
  EXPECT_FALSE(fs::exists(f.data / "pellomar-config.json"));

  // A non-string text is rejected while the arguments are parsed, before any file is touched.
  answer = invoke(t.app(), "write_config_file", {{"text", 5}});
  EXPECT_EQ(answer.json,
            json_text("invalid args `text` for command `write_config_file`: invalid type: integer `5`, expected a "
                      "string"));
}

TEST(write_config_file, a_failed_rename_leaves_the_old_file_whole) {
  Folders f;
  test_support::TestApp t;
  // A folder that is not empty can't be replaced by a file.
  Folders::put(f.data / "pellomar-config.json" / "old", "old");
  const hosta::Answer answer = invoke(t.app(), "write_config_file", {{"text", "new"}});
  // The rename onto the non-empty folder fails, and the error names the final path, not the
  // temporary one.
  EXPECT_EQ(answer.json, json_text((f.data / "pellomar-config.json").string() + ": Is a directory (os error 21)"));
  EXPECT_EQ(read_file(f.data / "pellomar-config.json" / "old"), "old");
  // The new text stays in the temporary file, and the old content is untouched.
  EXPECT_EQ(read_file(f.data / "pellomar-config.json.tmp"), "new");
}

TEST(write_config_file, a_planted_temporary_file_is_replaced_not_followed) {
  using file_fixtures::PlantedLink;
  // For each kind of link planted at the temporary path, the write must make a fresh regular file
  // rather than write through the link.
  for (const PlantedLink::Kind kind : PlantedLink::KINDS) {
    Folders f;
    test_support::TestApp t;
    const PlantedLink link(kind, f.data / "pellomar-config.json.tmp");
    SCOPED_TRACE(link.what());
    EXPECT_EQ(invoke(t.app(), "write_config_file", {{"text", "{}"}}).json, "null");
    // symlink_status looks at the entry itself, so this fails if the config path ended up as a
    // link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(f.data / "pellomar-config.json")));
    EXPECT_EQ(read_file(f.data / "pellomar-config.json"), "{}");
    // symlink_status also catches a dangling link left at the temporary path.
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.data / "pellomar-config.json.tmp")));
    EXPECT_TRUE(link.outside_untouched());
  }
}

}  // namespace pellomar
