#include "src/lib.h"

#include <future>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/file_fixtures.h"
#include "tests/test_support.h"

namespace pellomar {

using test_support::invoke;

TEST(invoke_handler, rejects_names_it_does_not_know_as_sent) {
  test_support::TestApp t;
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
  EXPECT_FALSE(std::filesystem::exists(home.data_folder()));
}

TEST(invoke_handler, names_a_bytes_payload) {
  test_support::TestApp t;
  std::promise<hosta::Answer> answered;
  hosta::Invoke call{"append_relay_log", std::vector<uint8_t>{1, 2}, &t.app(),
                     hosta::Responder([&](hosta::Answer a) { answered.set_value(std::move(a)); })};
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
  const auto [answer, answering_thread] = answered.get_future().get();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "null");
  // Run inline, the command would have answered on the caller's thread.
  EXPECT_NE(answering_thread, std::this_thread::get_id());
}

TEST(get_hostname, trims_the_name_and_falls_back_to_pellomar) {
  test_support::TempDir dir;
  struct Case {
    const char* name;
    const char* script;
    const char* answer;
  };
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
  EXPECT_EQ(get_hostname((dir.path() / "missing").string()), "pellomar");
  EXPECT_EQ(get_hostname("pellomar-no-such-program"), "pellomar");
}

TEST(context_or_exit, a_context_that_could_not_be_built_ends_the_process_with_101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(context_or_exit(Result<AppContext>::fail("The permission set has no groups or no windows.")),
              testing::ExitedWithCode(101), "^The permission set has no groups or no windows\\.\n$");
}

TEST(socket_folder_or_exit, a_folder_that_is_not_the_users_own_ends_the_process_with_101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test_support::TempDir cache;
  file_fixtures::ScopedEnv cache_env("XDG_CACHE_HOME", cache.path().string());
  file_fixtures::ScopedEnv keep("XDG_RUNTIME_DIR", "");  // put back at the end
  ::unsetenv("XDG_RUNTIME_DIR");
  const std::filesystem::path sockets = cache.path() / "com.quillmere.pellomar" / "sockets";
  socket_folder_or_exit(platform::user_socket_folder(sockets));  // made private: the start goes on

  ::chmod(sockets.c_str(), 0755);
  EXPECT_EXIT(socket_folder_or_exit(platform::user_socket_folder(sockets)),
              testing::ExitedWithCode(CONTEXT_FAILURE_EXIT_CODE),
              // The death test runs again in a child, with a temporary folder of its own.
              "^Pellomar cannot start: .*/com\\.quillmere\\.pellomar/sockets is open to other users\\.\n$");
}

}  // namespace pellomar
