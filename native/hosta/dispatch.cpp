#include "platform/wording.h"
#include "hosta/builder.h"

namespace pellomar::hosta {

// The shell's own operations: the application's identity, the system it runs on and page-sent
// events.
static bool run_shell_command(Invoke& call) {
  App& app = *call.app;
  const std::string& command = call.command;
  if (command == "app.version") {
    call.responder.resolve(app.package().version);
  } else if (command == "app.name") {
    call.responder.resolve(app.package().product_name);
  } else if (command == "app.identifier") {
    call.responder.resolve(app.package().identifier);
  } else if (command == "app.platform") {
    call.responder.resolve(std::string(platform::wording::SYSTEM));
  } else if (command == "event.emit") {
    auto args = take_args(call, arg("event", json_read::read_string), optional_arg("payload", json_read::read_any));
    if (!args) return true;
    const auto& [event, payload] = *args;
    auto emitted = app.emit(event, compact_json(payload.value_or(Json())));
    if (!emitted) {
      call.responder.reject(emitted.error());
    } else {
      call.responder.resolve(nullptr);
    }
  } else {
    return false;
  }
  return true;
}

// The bridge's report of the items a page has taken from one of its channels; the page's own
// bookkeeping rather than a feature, so every window may send it, for its own channels only.
static void take_channel_items(Invoke& call) {
  auto args = take_args(call, arg("channel", json_read::read_id), arg("index", json_read::read_id));
  if (!args) return;
  const auto& [channel, index] = *args;
  call.app->channel_flows().taken(call.window, channel, index);
  call.responder.resolve(nullptr);
}

static void route(Invoke& call, const Capabilities& capabilities,
                  std::span<const std::unique_ptr<Extension>> extensions, const InvokeHandler& handler) {
  if (call.command == CHANNEL_TAKEN_COMMAND) return take_channel_items(call);
  if (!is_extension_command(call.command)) {
    if (!handler || !handler(call)) call.responder.reject(command_not_found(call.command));
    return;
  }
  if (!capabilities.window_may_call(call.window, call.command))
    return call.responder.reject(Capabilities::refusal(call.window, call.command));
  if (run_shell_command(call)) return;
  const std::string_view prefix = std::string_view(call.command).substr(0, call.command.find('.'));
  for (const auto& extension : extensions)
    if (extension->name() == prefix && extension->handle(call)) return;
  call.responder.reject(command_not_found(call.command));
}

void dispatch(Invoke call, const Capabilities& capabilities, std::span<const std::unique_ptr<Extension>> extensions,
              const InvokeHandler& handler) {
  run_guarded(call, [&](Invoke& guarded) { route(guarded, capabilities, extensions, handler); });
}

}  // namespace pellomar::hosta
