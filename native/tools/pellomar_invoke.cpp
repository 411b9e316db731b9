// Runs station commands through the real dispatcher with a headless application handle, as a
// page would call them.
//   pellomar-invoke NAME [ARGS-JSON]   one call; prints the answer (exit 0) or the rejection (exit 1)
//   pellomar-invoke -                  one call per input line "NAME ARGS-JSON"; "ok JSON" or "err JSON"
// Events emitted meanwhile go to standard error as "event NAME PAYLOAD-JSON".
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>
#include <string>

#include "src/agent_status.h"
#include "src/build_config.h"
#include "hosta/headless_app.h"
#include "src/lib.h"

static hosta::Answer call(hosta::App& app, const std::string& name, const std::string& args_text) {
  auto args = nlohmann::json::parse(args_text.empty() ? "{}" : args_text, nullptr, false);
  if (args.is_discarded())
    return {false, hosta::compact_json("The arguments are not valid JSON: " + args_text)};
  std::promise<hosta::Answer> answered;
  auto answer = answered.get_future();
  hosta::Invoke invoke{name, std::move(args), &app,
                       hosta::Responder([&answered](hosta::Answer a) { answered.set_value(std::move(a)); })};
  if (!invoke_handler(invoke)) invoke.responder.reject(hosta::command_not_found(name));
  return answer.get();
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: pellomar-invoke NAME [ARGS-JSON]\n       pellomar-invoke -\n");
    return 2;
  }
  auto context = generated_context();
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 101;
  }
  hosta::HeadlessApp app(context.value().package, [](std::string_view event, const std::string& payload) {
    std::cerr << "event " << event << ' ' << payload << std::endl;
  });
  app.state().manage(std::make_shared<AgentStatusStore>());

  const std::string name = argv[1];
  if (name != "-") {
    const hosta::Answer answer = call(app, name, argc == 3 ? argv[2] : "{}");
    std::cout << answer.json << std::endl;
    return answer.ok ? 0 : 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    const size_t gap = line.find_first_of(" \t");
    const std::string command = line.substr(0, gap);
    const std::string args = gap == std::string::npos ? "" : line.substr(gap + 1);
    const hosta::Answer answer = call(app, command, args);
    std::cout << (answer.ok ? "ok " : "err ") << answer.json << std::endl;
  }
  return 0;
}
