// Runs station commands through the real dispatcher with a headless application handle, as a
// page would call them.
//   pellomar-invoke NAME [ARGS-JSON]   one call; prints the answer (exit 0) or the rejection (exit 1)
//   pellomar-invoke -                  one call per input line "NAME ARGS-JSON"; "ok JSON" or "err JSON"
// Events emitted meanwhile go to standard error as "event NAME PAYLOAD-JSON"; an argument written
// "__HOSTA_CHANNEL__:N" is a channel whose items go there as "channel N INDEX ITEM-JSON".
// Extension commands run with the grants of the window `main`, through every extension the windows
// are granted, set up as the program sets them up; launch at login names the station program
// built beside this tool. The process stays up between the lines of "-", so a socket opened on
// one line can be used on the next.
// PELLOMAR_INVOKE_SCOPE, patterns separated by spaces, widens the HTTP and WebSocket scope for
// tests that serve on a loopback port of their own; the station has no such setting.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_parse.h"
#include "platform/console.h"
#include "platform/startup_list.h"
#include "hosta/autostart.h"
#include "hosta/builder.h"
#include "hosta/extensions.h"
#include "hosta/headless_app.h"
#include "src/agent_status.h"
#include "src/build_config.h"
#include "src/lib.h"
#include "src/relay_log.h"
#include "tools/invoke_extensions.h"

namespace pellomar {

struct Shell {
  const hosta::Capabilities* capabilities;
  std::vector<std::unique_ptr<hosta::Extension>> extensions;
};

static hosta::Answer call(hosta::App& app, const Shell& shell, const std::string& name, const std::string& args_text) {
  auto args = json_read::parse_outside(args_text.empty() ? "{}" : args_text);
  if (!args) return {false, hosta::compact_json(args.error())};
  std::promise<hosta::Answer> answered;
  auto answer = answered.get_future();
  hosta::Invoke invoke{name, std::move(args).value(), &app,
                       hosta::Responder([&answered](hosta::Answer a) { answered.set_value(std::move(a)); }), "main"};
  hosta::dispatch(std::move(invoke), *shell.capabilities, shell.extensions, invoke_handler);
  return answer.get();
}

// The WebSocket channels that have not ended yet (no Close item and no read failure). At the end
// of the input the tool waits for them a little, so that items already on their way, and the
// server's answer to a Close, are printed before it exits.
static std::mutex open_sockets_lock;
static std::condition_variable open_sockets_changed;
static std::set<uint64_t> open_sockets;

static void follow_socket(uint64_t channel, const std::string& item) {
  const auto value = nlohmann::json::parse(item, nullptr, false);
  const bool socket_item = value.is_object() && value.contains("type");
  const bool ended = value.is_string() || (socket_item && value["type"] == "Close");
  if (!socket_item && !ended) return;
  std::lock_guard lock(open_sockets_lock);
  if (ended) {
    open_sockets.erase(channel);
  } else {
    open_sockets.insert(channel);
  }
  open_sockets_changed.notify_all();
}

// The station program built beside this tool, which an entry for launch at login starts; empty
// (enable then fails) when this tool's own path cannot be had.
static std::filesystem::path station_program() {
  const auto tool = platform::running_program_path();
  if (!tool) return {};
  return tool.value().parent_path() / ("pellomar" + tool.value().extension().string());
}

static int invoke_main(int argc, char** raw_argv) {
  const std::vector<std::string> argv = platform::utf8_arguments(argc, raw_argv);
  if (argv.size() < 2 || argv.size() > 3) {
    std::fprintf(stderr, "usage: pellomar-invoke NAME [ARGS-JSON]\n       pellomar-invoke -\n");
    return 2;
  }
  auto context = generated_context();
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 101;
  }
  static std::mutex error_lines;
  hosta::HeadlessApp app(context.value().package, [](std::string_view event, const std::string& payload) {
    std::lock_guard lock(error_lines);
    std::cerr << "event " << event << ' ' << payload << std::endl;
  });
  app.on_channel([](std::string_view, uint64_t channel, uint64_t index, const std::string& item) {
    std::lock_guard lock(error_lines);
    std::cerr << "channel " << channel << ' ' << index << ' ' << item << std::endl;
    follow_socket(channel, item);
  });
  app.state().manage(std::make_shared<AgentStatusStore>());
  app.state().manage(std::make_shared<HeldPageLines>());
  if (const char* extra = std::getenv("PELLOMAR_INVOKE_SCOPE")) {
    std::istringstream patterns(extra);
    for (std::string pattern; patterns >> pattern;) context.value().http_scope.push_back(pattern);
  }
  Shell shell{&context.value().capabilities, {}};
  shell.extensions.push_back(hosta::fs_extension());
  shell.extensions.push_back(hosta::autostart_extension(std::nullopt, {}, station_program()));
  add_glib_and_network_extensions(shell.extensions, context.value());
  for (const auto& extension : shell.extensions) {
    const Status ready = extension->setup(app);
    if (!ready) {
      std::fprintf(stderr, "%s\n", ready.error().c_str());
      return 101;
    }
  }
  // An install that worked ends the program, as it ends the station.
  auto ended = [&app] {
    if (!app.exit_code()) return;
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(*app.exit_code());
  };

  const std::string name = argv[1];
  if (name != "-") {
    const hosta::Answer answer = call(app, shell, name, argv.size() == 3 ? argv[2] : "{}");
    std::cout << answer.json << std::endl;
    ended();
    return answer.ok ? 0 : 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    const size_t gap = line.find_first_of(" \t");
    const std::string command = line.substr(0, gap);
    const std::string args = gap == std::string::npos ? "" : line.substr(gap + 1);
    const hosta::Answer answer = call(app, shell, command, args);
    std::cout << (answer.ok ? "ok " : "err ") << answer.json << std::endl;
    ended();
  }
  std::unique_lock lock(open_sockets_lock);
  open_sockets_changed.wait_for(lock, std::chrono::seconds(5), [] { return open_sockets.empty(); });
  return 0;
}

}  // namespace pellomar

int main(int argc, char** argv) { return pellomar::invoke_main(argc, argv); }
