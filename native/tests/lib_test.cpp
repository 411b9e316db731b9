/*
 * Tests the app's command entry and its handling of page ends through a headless test app.
 * invoke_handler is checked on unknown names, bad or bytes arguments, and commands answered on
 * another thread. on_page_ended and on_page_settled take back what the orchestrator page reported,
 * tell the tray and the settings page, and decide when relay-log lines are written. Also covered
 * are on_station_restarting's log line, get_hostname's trimming and fallback, and exiting with
 * code 101 when the context or the socket folder cannot be used.
 */
#include "src/lib.h"

#include <csignal>
#include <future>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "src/agent_status.h"
#include "src/tray.h"
#include "tests/file_fixtures.h"
#include "tests/test_support.h"

namespace pellomar {

using test_support::invoke;

TEST(invoke_handler, rejects_names_it_does_not_know_as_sent) {
  test_support::TestApp t;
  // Names match exactly: a different case, a dash, a trailing space and an empty name all miss.
  // The answer is the sentence as a JSON string, hence dump().
  for (const char* name : {"Is_Dev", "print-job", "is_dev ", "", "websocket.connect"}) {
    SCOPED_TRACE(name);
    const hosta::Answer answer = invoke(t.app(), name, nlohmann::json::object());
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, nlohmann::json(std::string("Command ") + name + " not found").dump());
  }
}

TEST(invoke_handler, is_dev_answers_false) {
  test_support::TestApp t;
  const hosta::Answer answer = invoke(t.app(), "is_dev", nlohmann::json::object());
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "false");
}

TEST(invoke_handler, rejects_bad_text_arguments_before_writing) {
  test_support::DataHome home;
  test_support::TestApp t;
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // A missing key, a wrong-case key and arguments that are null rather than an object all give the
  // missing-key sentence. A present value of the wrong kind names what it found instead.
  const Case cases[] = {
      {"append_relay_log", "{}",
       "invalid args `text` for command `append_relay_log`: command append_relay_log missing required key text"},
      {"append_relay_log", R"({"Text": "a"})",
       "invalid args `text` for command `append_relay_log`: command append_relay_log missing required key text"},
      {"append_relay_log", R"({"text": null})",
       "invalid args `text` for command `append_relay_log`: invalid type: null, expected a string"},
      {"append_relay_log", R"({"text": 5})",
       "invalid args `text` for command `append_relay_log`: invalid type: integer `5`, expected a string"},
      {"append_relay_log", "null",
       "invalid args `text` for command `append_relay_log`: command append_relay_log missing required key text"},
      {"append_relay_log", R"({"text": ["a"]})",
       "invalid args `text` for command `append_relay_log`: invalid type: sequence, expected a string"},
      {"report_agent_status", "{}",
       "invalid args `status` for command `report_agent_status`: command report_agent_status missing required key "
       "status"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const hosta::Answer answer = invoke(t.app(), c.command, nlohmann::json::parse(c.args));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, nlohmann::json(c.error).dump());
  }
  // Nothing was created in the data folder, so arguments are checked before anything is written.
  EXPECT_FALSE(std::filesystem::exists(home.data_folder()));
}

TEST(invoke_handler, names_a_bytes_payload) {
  test_support::TestApp t;
  std::promise<hosta::Answer> answered;
  // The arguments are bytes instead of a JSON object. The answer arrives through the Responder, so
  // a promise waits for it.
  hosta::Invoke call{"append_relay_log", std::vector<uint8_t>{1, 2}, &t.app(),
                     hosta::Responder([&](hosta::Answer a) { answered.set_value(std::move(a)); })};
  // invoke_handler returns true even though the answer that follows is an error, so its return
  // value and answer.ok mean different things.
  ASSERT_TRUE(invoke_handler(call));
  EXPECT_EQ(answered.get_future().get().json,
            nlohmann::json("invalid args `text` for command `append_relay_log`: command append_relay_log expected a "
                           "value for key text but the IPC call used a bytes payload")
                .dump());
}

TEST(invoke_handler, answers_task_commands_from_the_runtime) {
  test_support::TestApp t;
  std::promise<std::pair<hosta::Answer, std::thread::id>> answered;
  hosta::Invoke call{"open_settings_window", nlohmann::json::object(), &t.app(), hosta::Responder([&](hosta::Answer a) {
                       answered.set_value({std::move(a), std::this_thread::get_id()});
                     })};
  ASSERT_TRUE(invoke_handler(call));
  // Blocks until the Responder has run, on whichever thread answered.
  const auto [answer, answering_thread] = answered.get_future().get();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  // Run inline, the command would have answered on the caller's thread.
  EXPECT_NE(answering_thread, std::this_thread::get_id());
}

// The orchestrator page's end, seen from the tray, the stored record, the settings page's event
// and the relay log; the settings window's end touches none but the log.
TEST(on_page_ended, the_station_page_s_end_takes_back_what_it_reported_until_it_reports_again) {
  using nlohmann::json;
  using namespace std::chrono_literals;
  // What the tray shows: the ten entries that change, "id|text|on/off".
  const auto tray = [](hosta::HeadlessApp& app) {
    std::vector<std::string> rows;
    // The static entries (an empty id, settings, about, quit, autolaunch) are left out, so only
    // the report-driven rows remain.
    for (const hosta::MenuEntry& e : app.tray_entries())
      if (!e.id.empty() && e.id != "open-settings" && e.id != "about" && e.id != "quit" && e.id != "toggle-autolaunch")
        rows.push_back(e.id + "|" + e.text + "|" + (e.enabled ? "on" : "off"));
    return rows;
  };
  // A full report from a paired station: realtime connected and an update downloading.
  const json relay = {
      {"paired", true},
      {"hasPrinters", true},
      {"pairedLabel", "Paired: Test Kitchen"},
      {"pollLabel", "Job queue: checked at 10:00:00"},
      {"realtimeLabel", "Instant job alerts: connected (relay)"},
      {"printerLabel", "Printers: Kitchen"},
      {"lastPrintLabel", "Last print: ESCPOS ok at 10:00:01"},
      {"lastPrint", {{"ok", true}}},
      {"pollState", {{"lastAt", "2026-12-14T10:00:00.000Z"}, {"lastError", nullptr}}},
      {"realtime", {{"connected", true}, {"mode", "relay"}, {"text", "connected (relay)"}}},
      {"updateLabel", "Update: downloading 40%"},
      {"updateBusy", true},
      {"update", {{"state", "downloading"}, {"busy", true}}},
  };
  // An unpaired report that still has a printer; realtime reads "not paired".
  const json unpaired = {
      {"hasPrinters", true},
      {"lastUnpairReason", "token revoked"},
      {"pairedLabel", "Not paired"},
      {"pollLabel", "Job queue: not paired"},
      {"realtimeLabel", "Instant job alerts: not paired"},
      {"printerLabel", "Printers: Kitchen"},
      {"lastPrintLabel", "Last print: none yet"},
      {"realtime", {{"connected", false}, {"mode", "stopped"}, {"text", "off"}}},
      {"updateLabel", "Check for updates..."},
      {"update", {{"state", "idle"}, {"busy", false}}},
  };
  struct Case {
    const char* name;
    json reported;
    std::string window;
    json stored;                    // the record while the page is down
    std::vector<std::string> rows;  // the tray meanwhile
  };
  // Overlays the keys of changes onto record; in the first case it is applied to taken_back first
  // and the result is then applied to relay.
  const auto with = [](json record, const json& changes) {
    record.update(changes);
    return record;
  };
  // The fields a page end resets. The realtime label is reset only in the paired case, since the
  // unpaired record keeps "not paired".
  const json taken_back = {{"pollLabel", "Job queue: starting..."},
                           {"pollState", nullptr},
                           {"realtime", nullptr},
                           {"updateLabel", ""},
                           {"updateBusy", false},
                           {"update", nullptr}};
  // After the main page ends, the test and poll commands are off even with printers, and
  // check-update shows its plain text. When the settings window ends, the record and tray keep the
  // report, and check-update stays off because the update is busy.
  const Case cases[] = {
      {"connected on the relay, an update downloading",
       relay,
       "main",
       with(relay, with(taken_back, {{"realtimeLabel", "Instant job alerts: starting..."}})),
       {"info-paired|Paired: Test Kitchen|off", "info-poll|Job queue: starting...|off",
        "info-realtime|Instant job alerts: starting...|off", "info-printers|Printers: Kitchen|off",
        "info-last-print|Last print: ESCPOS ok at 10:00:01|off", "test-tspl|Test print (TSPL)|off",
        "test-escpos|Test print (ESC/POS)|off", "poll-now|Check for a job now|off",
        "check-update|Check for updates...|off"}},
      {"not paired, with a printer",
       unpaired,
       "main",
       with(unpaired, taken_back),
       {"info-paired|Not paired|off", "info-poll|Job queue: starting...|off",
        "info-realtime|Instant job alerts: not paired|off", "info-printers|Printers: Kitchen|off",
        "info-last-print|Last print: none yet|off", "test-tspl|Test print (TSPL)|off",
        "test-escpos|Test print (ESC/POS)|off", "poll-now|Check for a job now|off",
        "check-update|Check for updates...|off"}},
      {"the settings window's page",
       relay,
       "settings",
       relay,
       {"info-paired|Paired: Test Kitchen|off", "info-poll|Job queue: checked at 10:00:00|off",
        "info-realtime|Instant job alerts: connected (relay)|off", "info-printers|Printers: Kitchen|off",
        "info-last-print|Last print: ESCPOS ok at 10:00:01|off", "test-tspl|Test print (TSPL)|on",
        "test-escpos|Test print (ESC/POS)|on", "poll-now|Check for a job now|on",
        "check-update|Update: downloading 40%|off"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::DataHome home;
    test_support::TestApp t;
    ASSERT_TRUE(build_tray(t.app()));
    ASSERT_TRUE(invoke(t.app(), "report_agent_status", {{"status", c.reported}}).ok);
    const size_t events_before = t.events().size();

    // A crash, first in a row, to be reloaded with no wait.
    on_page_ended(t.app(), {c.window, hosta::PageEndCause::Crashed, 1, hosta::PageEnd::Next::Reload, 0ms});
    // The expected record goes through the same read and serialize path, so it matches
    // get_agent_status byte for byte.
    const std::string stored = agent_status_to_json(read_agent_status(c.stored).value());
    EXPECT_EQ(invoke(t.app(), "get_agent_status", json::object()).json, stored);
    EXPECT_EQ(tray(t.app()), c.rows);
    const auto events = t.events();
    // Only the main window's end sends an agent-status event, carrying the stored record.
    if (c.window == "main") {
      ASSERT_EQ(events.size(), events_before + 1);
      EXPECT_EQ(events.back(), std::make_pair(std::string("agent-status"), stored));
    } else {
      EXPECT_EQ(events.size(), events_before);
    }
    // Either window's end writes its line to the relay log.
    EXPECT_EQ(test_support::read_file(home.data_folder() / "relay-log.txt"),
              "[process] the page of the window " + c.window + " stopped: its process crashed; loading it again\n");

    // The reloaded page's first report puts the tray's commands back.
    ASSERT_TRUE(invoke(t.app(), "report_agent_status", {{"status", c.reported}}).ok);
    // Row 5 is test-tspl, back on only when the report has printers.
    EXPECT_EQ(tray(t.app())[5], c.reported.value("hasPrinters", false) ? "test-tspl|Test print (TSPL)|on"
                                                                       : "test-tspl|Test print (TSPL)|off");
  }
}

TEST(on_page_ended, an_end_not_worth_a_line_writes_none) {
  using namespace std::chrono_literals;
  test_support::DataHome home;
  test_support::TestApp t;
  // Twenty ends in a row, each waiting a minute before the next load.
  hosta::PageEnd end{"main", hosta::PageEndCause::Ended, 20, hosta::PageEnd::Next::Reload, 60000ms};
  // told false marks an end not worth a log line.
  end.told = false;
  on_page_ended(t.app(), end);
  EXPECT_FALSE(std::filesystem::exists(home.data_folder() / "relay-log.txt"));
  // The record is taken back all the same.
  EXPECT_EQ(t.app().state().get<AgentStatusStore>().get().poll_label, "Job queue: starting...");
}

// A page that keeps ending soon after its loads: a load after an end that got no line writes
// nothing until it has lived a minute; one that dies first leaves nothing in the log.
TEST(on_page_ended, the_next_load_after_an_end_without_a_line_writes_once_it_settles) {
  using namespace std::chrono_literals;
  test_support::DataHome home;
  test_support::TestApp t;
  const auto log = home.data_folder() / "relay-log.txt";
  // Appends a line as the main window's page would.
  const auto page_writes = [&](const std::string& line) {
    EXPECT_TRUE(invoke(t.app(), "append_relay_log", {{"text", line}}, "main").ok);
  };
  // An end with no log line before each load.
  hosta::PageEnd untold{"main", hosta::PageEndCause::Crashed, 20, hosta::PageEnd::Next::Reload, 60000ms};
  untold.told = false;

  // The first load's line is dropped when its page ends again before settling.
  on_page_ended(t.app(), untold);
  page_writes("loaded 1\n");
  on_page_ended(t.app(), untold);
  page_writes("loaded 2\n");
  page_writes("started 2\n");
  // The second load's lines are held back, not yet written.
  EXPECT_FALSE(std::filesystem::exists(log));
  // Settling writes the held lines, in order.
  on_page_settled(t.app(), "main");
  EXPECT_EQ(test_support::read_file(log), "loaded 2\nstarted 2\n");
  // Once settled, later lines are written at once.
  page_writes("hint\n");
  EXPECT_EQ(test_support::read_file(log), "loaded 2\nstarted 2\nhint\n");
}

TEST(on_station_restarting, writes_its_line_to_the_station_s_data_folder_when_it_is_worth_one) {
  using namespace std::chrono_literals;
  test_support::DataHome home;
  // told false writes nothing, even at eleven in a row.
  on_station_restarting({SIGTRAP, {.in_a_row = 11, .wait = 60000ms, .told = false}});
  EXPECT_FALSE(std::filesystem::exists(home.data_folder() / "relay-log.txt"));
  // With told left at its default the line is written: signal 5 by name, the count in a row, and
  // the 1000 ms wait shown as "1 s".
  on_station_restarting({SIGTRAP, {.in_a_row = 2, .wait = 1000ms}});
  EXPECT_EQ(test_support::read_file(home.data_folder() / "relay-log.txt"),
            "[process] the station ended by signal 5 (SIGTRAP) (2 times in a row); starting it again in 1 s\n");
}

TEST(get_hostname, trims_the_name_and_falls_back_to_pellomar) {
  test_support::TempDir dir;
  struct Case {
    const char* name;
    const char* script;
    const char* answer;
  };
  // Output is trimmed of spaces, tabs and CR/LF. A non-zero exit, no output, blank output or bytes
  // that are not UTF-8 all fall back to "pellomar". Output on stderr is ignored.
  const Case cases[] = {
      {"crlf", "printf 'KITCHEN-PC\\r\\n'", "KITCHEN-PC"},
      {"spaces", "printf '  front desk \\n'", "front desk"},
      {"fails", "echo KITCHEN-PC; exit 3", "pellomar"},
      {"silent", "exit 0", "pellomar"},
      {"blank", "printf ' \\r\\n\\t'", "pellomar"},
      {"not_utf8", "printf 'PC\\377\\n'", "pellomar"},
      {"stderr_only", "echo oops >&2; printf 'PC-1\\n'", "PC-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto program = dir.path() / c.name;
    test_support::write_file(program, std::string("#!/bin/sh\n") + c.script + "\n");
    ::chmod(program.c_str(), 0700);
    EXPECT_EQ(get_hostname(program.string()), c.answer);
  }
  // A missing file and a name not found as a program also fall back.
  EXPECT_EQ(get_hostname((dir.path() / "missing").string()), "pellomar");
  EXPECT_EQ(get_hostname("pellomar-no-such-program"), "pellomar");
}

TEST(context_or_exit, a_context_that_could_not_be_built_ends_the_process_with_101) {
  // The threadsafe style runs the death test again in a child, away from this process's threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The failure sentence is printed alone, with a line break after it, before the exit.
  EXPECT_EXIT(context_or_exit(Result<AppContext>::fail("The permission set has no groups or no windows.")),
              testing::ExitedWithCode(101), "^The permission set has no groups or no windows\\.\n$");
}

TEST(socket_folder_or_exit, a_folder_that_is_not_the_users_own_ends_the_process_with_101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test_support::TempDir cache;
  // The socket folder is placed under this temporary cache.
  file_fixtures::ScopedEnv cache_env("XDG_CACHE_HOME", cache.path().string());
  // Without XDG_RUNTIME_DIR the folder comes from XDG_CACHE_HOME; ScopedEnv puts the value back
  // afterwards.
  file_fixtures::ScopedEnv keep("XDG_RUNTIME_DIR", "");  // put back at the end
  ::unsetenv("XDG_RUNTIME_DIR");
  // The path that user_socket_folder is expected to create and check.
  const std::filesystem::path sockets = cache.path() / "com.quillmere.pellomar" / "sockets";
  socket_folder_or_exit(platform::user_socket_folder(sockets));  // made private: the start goes on

  ::chmod(sockets.c_str(), 0755);
  // Once the folder is opened to group and others (0755), the same call refuses it and exits with
  // the sentence naming the path.
  EXPECT_EXIT(socket_folder_or_exit(platform::user_socket_folder(sockets)),
              testing::ExitedWithCode(CONTEXT_FAILURE_EXIT_CODE),
              // The death test runs again in a child, with a temporary folder of its own.
              "^Pellomar cannot start: .*/com\\.quillmere\\.pellomar/sockets is open to other users\\.\n$");
}

}  // namespace pellomar
