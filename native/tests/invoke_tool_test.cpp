// pellomar-invoke as a person or a script uses it.
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace pellomar {

using test_support::run_tool;

TEST(pellomar_invoke, one_call_prints_the_answer_or_the_rejection) {
  test_support::DataHome home;
  const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", home.root().string()}};
  struct Case {
    std::vector<std::string> argv;
    int exit_code;
    const char* out;
  };
  const Case cases[] = {
      {{PELLOMAR_INVOKE, "is_dev"}, 0, "false\n"},
      {{PELLOMAR_INVOKE, "is_dev", "{}"}, 0, "false\n"},
      {{PELLOMAR_INVOKE, "Is_Dev"}, 1, "\"Command Is_Dev not found\"\n"},
      {{PELLOMAR_INVOKE, "append_relay_log", R"({"text":"hosta\n"})"}, 0, "null\n"},
      {{PELLOMAR_INVOKE, "append_relay_log", R"({"text":null})"},
       1,
       "\"invalid args `text` for command `append_relay_log`: invalid type: null, expected a string\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[1]);
    const auto run = run_tool(c.argv, "", env);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
  EXPECT_EQ(test_support::read_file(home.data_folder() / "relay-log.txt"), "app\n");
  EXPECT_EQ(run_tool({PELLOMAR_INVOKE}).exit_code, 2);
}

TEST(pellomar_invoke, many_calls_share_one_process) {
  const std::string input =
      "get_agent_status {}\n"
      "report_agent_status {\"status\":{\"paired\":true,\"pairedLabel\":\"Paired\"}}\n"
      "report_agent_status {\"status\":3}\n"
      "get_agent_status\n"
      "print-job {}\n";
  const auto run = run_tool({PELLOMAR_INVOKE, "-"}, input);
  EXPECT_EQ(run.exit_code, 0);
  const std::string stored =
      R"({"paired":true,"hasPrinters":false,"lastUnpairReason":null,"pairedLabel":"Paired","pollLabel":"",)"
      R"("realtimeLabel":"","printerLabel":"","lastPrintLabel":"","lastPrint":null,"pollState":null,)"
      R"("realtime":null,"updateLabel":"","updateBusy":false,"update":null})";
  EXPECT_EQ(run.out,
            "ok {\"paired\":false,\"hasPrinters\":false,\"lastUnpairReason\":null,\"pairedLabel\":\"\","
            "\"pollLabel\":\"\",\"realtimeLabel\":\"\",\"printerLabel\":\"\",\"lastPrintLabel\":\"\","
            "\"lastPrint\":null,\"pollState\":null,\"realtime\":null,\"updateLabel\":\"\",\"updateBusy\":false,"
            "\"update\":null}\n"
            "ok null\n"
            "err \"invalid args `status` for command `report_agent_status`: invalid type: integer `3`, expected "
            "struct AgentStatus\"\n"
            "ok " +
                stored + "\n" + "err \"Command print-job not found\"\n");
  EXPECT_EQ(run.err, "event agent-status " + stored + "\n");
}

TEST(pellomar_invoke, refuses_arguments_nested_too_deep_and_reads_the_rest) {
  const auto print_job = [](size_t depth) {
    return "print_job {\"target\":\"\",\"language\":\"tspl\",\"documentType\":\"bill\",\"flip\":false,\"payload\":" +
           std::string(depth, '[') + std::string(depth, ']') + "}\n";
  };
  // The deep line would crash a recursive copy of the arguments; the process answers both lines.
  const auto run = run_tool({PELLOMAR_INVOKE, "-"}, print_job(90000) + print_job(200));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "err \"The data is nested more than 256 levels deep, which the station does not read.\"\n"
            "err \"Could not read this bill's data: invalid type: sequence, expected a string\"\n");
}

TEST(pellomar_invoke, reaches_every_extension_the_windows_are_granted) {
  test_support::DataHome home;
  test_support::TempDir config;
  std::filesystem::create_directories(home.data_folder() / "logs");
  const std::string data = home.data_folder().string();
  const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", home.root().string()},
                                                  {"XDG_CONFIG_HOME", config.path().string()}};
  const std::string input = "fs.writeTextFile {\"path\":\"" + data + "/notes.txt\",\"data\":\"tea\"}\n" +
                            "fs.readTextFile {\"path\":\"" + data + "/notes.txt\"}\n" + "fs.readTextFile {\"path\":\"" +
                            data + "/logs\"}\n" + "fs.readTextFile {\"path\":\"" + data + "/notes.txt\\u0000x\"}\n" +
                            "autostart.isEnabled {}\n"
                            "opener.openUrl {\"url\":\"file:///etc/passwd\"}\n";
  const auto run = run_tool({PELLOMAR_INVOKE, "-"}, input, env);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "ok null\n"
            "ok \"tea\"\n"
            "err \"" +
                data +
                "/logs: Is a directory (os error 21)\"\n"
                "err \"hosta refuses " +
                data +
                "/notes.txt\\\\x00x: it holds a control character.\"\n"
                "ok false\n"
                "err \"hosta opens only mailto:, tel:, http and https links, not file:///etc/passwd.\"\n");
}

}  // namespace pellomar
