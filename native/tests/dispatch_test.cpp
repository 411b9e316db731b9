/*
 * Drives hosta::dispatch through Bridge, which pairs a TestApp with the build's generated
 * capabilities and six Echo extensions. Bridge waits on a promise for the one answer each call
 * must produce. The tests check that per-window grants gate extension operations, and that station
 * commands reach the invoke handler from any window. They also check that the shell answers app.*
 * and event.emit itself, and that an exception from an extension, a handler or a spawned task
 * rejects only that call. The last test checks the channel-flow accounting behind the taken-items
 * command.
 */
#include <future>
#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

#include "hosta/builder.h"
#include "src/build_config.h"
#include "src/lib.h"
#include "tests/test_support.h"

namespace pellomar {

using nlohmann::json;

namespace {
// An extension that answers every operation with its own name, so a test sees where a call went.
class Echo final : public hosta::Extension {
 public:
  explicit Echo(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  // Returning false for a command ending in .missing lets a test see the dispatcher treat an
  // operation as not taken. Every other command is answered with "ran " plus its name.
  bool handle(hosta::Invoke& call) override {
    if (call.command.ends_with(".missing")) return false;
    call.responder.resolve("ran " + call.command);
    return true;
  }

 private:
  std::string name_;
};

// An extension whose operations throw, as a fault deep in a command would.
class Thrower final : public hosta::Extension {
 public:
  std::string_view name() const override { return "fs"; }
  // readFile throws a std::exception with a message, readDir throws an int with none, and exists
  // answers before it throws. Every other command returns false, so it is not taken.
  bool handle(hosta::Invoke& call) override {
    if (call.command == "fs.readFile") throw std::runtime_error("reading the file: Is a directory");
    if (call.command == "fs.readDir") throw 7;
    if (call.command == "fs.exists") {
      call.responder.resolve(true);
      throw std::runtime_error("after the answer");
    }
    return false;
  }
};

struct Bridge {
  test_support::TestApp t;
  hosta::Capabilities capabilities = generated_context().value().capabilities;
  std::vector<std::unique_ptr<hosta::Extension>> extensions;

  Bridge() {
    for (const char* name : {"autostart", "http", "websocket", "updater", "fs", "opener"})
      extensions.push_back(std::make_unique<Echo>(name));
  }

  // The responder counts its answers and passes only the first to the promise, because setting a
  // promise twice throws. get() blocks until an answer arrives, even one from another thread.
  hosta::Answer call(const std::string& window, const std::string& command, const json& args = json::object(),
                     const hosta::InvokeHandler& handler = invoke_handler) {
    std::promise<hosta::Answer> answered;
    auto answer = answered.get_future();
    int answers = 0;
    hosta::dispatch({command, args, &t.app(), hosta::Responder([&answered, &answers](hosta::Answer a) {
                       if (++answers == 1) answered.set_value(std::move(a));
                     }),
                     window},
                    capabilities, extensions, handler);
    hosta::Answer got = answer.get();
    // Checks that no second answer had arrived by the time the first was read.
    EXPECT_EQ(answers, 1);
    return got;
  }
};
}  // namespace

TEST(dispatch, enforces_each_windows_grants) {
  struct Case {
    const char* window;
    const char* command;
    bool ok;
    const char* answer;
  };
  // downloadAndInstall is denied in both windows, and the window "other" has no grants. A denial
  // names both the command and the window.
  const Case cases[] = {
      {"main", "updater.check", true, R"("ran updater.check")"},
      {"main", "updater.download", true, R"("ran updater.download")"},
      {"main", "updater.install", true, R"("ran updater.install")"},
      {"settings", "updater.check", false, R"("updater.check is not allowed in the window settings.")"},
      {"settings", "updater.download", false, R"("updater.download is not allowed in the window settings.")"},
      {"settings", "updater.install", false, R"("updater.install is not allowed in the window settings.")"},
      {"main", "updater.downloadAndInstall", false,
       R"("updater.downloadAndInstall is not allowed in the window main.")"},
      {"settings", "updater.downloadAndInstall", false,
       R"("updater.downloadAndInstall is not allowed in the window settings.")"},
      {"settings", "autostart.enable", true, R"("ran autostart.enable")"},
      {"settings", "websocket.connect", true, R"("ran websocket.connect")"},
      {"main", "http.fetch", true, R"("ran http.fetch")"},
      {"main", "fs.readTextFile", true, R"("ran fs.readTextFile")"},
      {"main", "shell.execute", false, R"("shell.execute is not allowed in the window main.")"},
      {"other", "autostart.enable", false, R"("autostart.enable is not allowed in the window other.")"},
  };
  Bridge bridge;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.command);
    const hosta::Answer answer = bridge.call(c.window, c.command);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.json, c.answer);
  }
}

TEST(dispatch, sends_station_commands_to_the_handler_from_every_window) {
  Bridge bridge;
  for (const char* window : {"main", "settings", "other"}) {
    SCOPED_TRACE(window);
    // is_dev answers false, and command names are case-sensitive, so Is_Dev is not found.
    EXPECT_EQ(bridge.call(window, "is_dev").json, "false");
    const hosta::Answer unknown = bridge.call(window, "Is_Dev");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.json, R"("Command Is_Dev not found")");
  }
}

TEST(dispatch, rejects_granted_operations_nobody_takes) {
  Bridge bridge;
  bridge.extensions.clear();
  const hosta::Answer answer = bridge.call("main", "autostart.enable");
  EXPECT_FALSE(answer.ok);
  // Without extensions, a granted operation is reported as not found rather than as a grant error.
  EXPECT_EQ(answer.json, R"("Command autostart.enable not found")");
}

TEST(dispatch, answers_the_shells_own_operations) {
  Bridge bridge;
  EXPECT_EQ(bridge.call("settings", "app.version").json, nlohmann::json(test_support::package_version()).dump());
  EXPECT_EQ(bridge.call("main", "app.name").json, R"("Quillmere Pellomar")");
  EXPECT_EQ(bridge.call("main", "app.identifier").json, R"("com.quillmere.pellomar")");
#ifdef _WIN32
  EXPECT_EQ(bridge.call("settings", "app.platform").json, R"("windows")");
#else
  EXPECT_EQ(bridge.call("settings", "app.platform").json, R"("linux")");
#endif

  std::string heard;
  // The listener receives the payload as JSON text, and the emit is also recorded in the app's
  // event list.
  bridge.t.app().listen("config-changed", [&heard](const std::string& payload) { heard = payload; });
  const hosta::Answer emitted =
      bridge.call("settings", "event.emit", {{"event", "config-changed"}, {"payload", {{"reason", "paired"}}}});
  EXPECT_TRUE(emitted.ok);
  EXPECT_EQ(heard, R"({"reason":"paired"})");
  EXPECT_EQ(bridge.t.events().back(),
            (std::pair<std::string, std::string>{"config-changed", R"({"reason":"paired"})"}));

  // event.emit without an event name is rejected while its arguments are read.
  const hosta::Answer nameless = bridge.call("main", "event.emit", {{"payload", 1}});
  EXPECT_FALSE(nameless.ok);
  EXPECT_EQ(nameless.json,
            R"("invalid args `event` for command `event.emit`: command event.emit missing required key event")");
}

TEST(dispatch, a_command_that_throws_rejects_only_its_own_call) {
  Bridge bridge;
  bridge.extensions.clear();
  bridge.extensions.push_back(std::make_unique<Thrower>());
  struct Case {
    const char* command;
    bool ok;
    const char* answer;
  };
  // A std::exception's message follows "failed:"; a thrown non-exception gives the plain "failed."
  // form. fs.readTextFile is not taken by Thrower, so it is not found.
  const Case cases[] = {
      {"fs.readFile", false, R"("The command fs.readFile failed: reading the file: Is a directory")"},
      {"fs.readDir", false, R"("The command fs.readDir failed.")"},
      {"fs.exists", true, "true"},  // answered before it threw: that answer stands, alone
      {"fs.readTextFile", false, R"("Command fs.readTextFile not found")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const hosta::Answer answer = bridge.call("main", c.command);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.json, c.answer);
  }

  // The station's handler too, also when it has handed its call on to a task before throwing.
  const hosta::InvokeHandler throwing = [](hosta::Invoke& call) -> bool {
    if (call.command == "hand_on") {
      call.app->runtime().spawn(
          [task_call = std::move(call)]() mutable { task_call.responder.resolve("from the task"); });
    }
    throw std::logic_error("handler fault");
  };
  EXPECT_EQ(bridge.call("main", "is_dev", json::object(), throwing).json,
            R"("The command is_dev failed: handler fault")");
  EXPECT_EQ(bridge.call("main", "hand_on", json::object(), throwing).json, R"("from the task")");
  // The dispatcher keeps working after handler faults.
  EXPECT_EQ(bridge.call("settings", "is_dev").json, "false");
}

TEST(dispatch, a_task_that_throws_rejects_its_call_and_the_runtime_goes_on) {
  Bridge bridge;
  const auto spawn = [&bridge](std::string command, void (*run)(hosta::Invoke&)) {
    std::promise<hosta::Answer> answered;
    auto answer = answered.get_future();
    // spawn_guarded runs the task, and a throw inside it becomes a rejection whose message is the
    // exception's what() text.
    hosta::spawn_guarded({std::move(command), json::object(), &bridge.t.app(),
                          hosta::Responder([&answered](hosta::Answer a) { answered.set_value(std::move(a)); })},
                         run);
    return answer.get();
  };
  EXPECT_EQ(spawn("print_job", [](hosta::Invoke&) { throw std::bad_alloc(); }).json,
            R"("The command print_job failed: std::bad_alloc")");
  // A later task still runs and answers, which shows the runtime went on after the throw.
  EXPECT_EQ(spawn("send_bytes", [](hosta::Invoke& call) { call.responder.resolve("sent"); }).json, R"("sent")");
}

TEST(dispatch, a_pages_report_of_taken_items_frees_its_own_channel_only) {
  Bridge b;
  const auto flow = b.t.app().channel_flows().open("main", 7);
  // Two items sent on main's channel 7 leave BUDGET + 10 + 2 * ITEM_COST outstanding, since each
  // item costs its size plus CHANNEL_ITEM_COST.
  flow->sent(0, hosta::CHANNEL_BUDGET);
  flow->sent(1, 10);
  struct Case {
    const char* window;
    json args;
    bool ok;
    size_t outstanding;  // after the call
  };
  // The settings window cannot free main's channel, an unknown channel is accepted but frees
  // nothing, and a negative index is rejected. Index 0 frees item 0 (BUDGET + ITEM_COST) and
  // leaves 10 + ITEM_COST. Index 5 frees every item up to it, leaving 0.
  const Case cases[] = {
      {"settings", {{"channel", 7}, {"index", 1}}, true, hosta::CHANNEL_BUDGET + 10 + 2 * hosta::CHANNEL_ITEM_COST},
      {"main", {{"channel", 8}, {"index", 1}}, true, hosta::CHANNEL_BUDGET + 10 + 2 * hosta::CHANNEL_ITEM_COST},
      {"main", {{"channel", 7}, {"index", -1}}, false, hosta::CHANNEL_BUDGET + 10 + 2 * hosta::CHANNEL_ITEM_COST},
      {"main", {{"channel", 7}, {"index", 0}}, true, 10 + hosta::CHANNEL_ITEM_COST},
      {"main", {{"channel", 7}, {"index", 5}}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.args.dump());
    EXPECT_EQ(b.call(c.window, std::string(hosta::CHANNEL_TAKEN_COMMAND), c.args).ok, c.ok);
    EXPECT_EQ(flow->outstanding(), c.outstanding);
  }
  EXPECT_TRUE(flow->has_room());
}

}  // namespace pellomar
