#pragma once
// The application builder: ordered extensions, typed state, the command handler and the setup
// hook, put together with the application context by the toolkit backend.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hosta/app.h"
#include "hosta/capabilities.h"
#include "hosta/embedded_table.h"
#include "hosta/invoke.h"
#include "hosta/page_restarts.h"

namespace pellomar::hosta {

// What the application is given at start.
struct Context {
  PackageInfo package;
  std::vector<WindowSpec> windows;  // created when the application is built
  Capabilities capabilities;
  EmbeddedTable pages;
  Image default_window_icon;  // for windows without an icon of their own; may be empty
};

// A part of the shell that pages reach through commands "<name>.<operation>".
class Extension {
 public:
  virtual ~Extension() = default;
  virtual std::string_view name() const = 0;
  // Runs once while the application is built, in the order the extensions were added.
  virtual Status setup(App& app) { return {}; }
  // Takes a call whose command begins "<name>."; false when it has no such operation.
  virtual bool handle(Invoke& call) { return false; }
  // The page of the window with this label is gone (the window closed, or its page ended and is
  // loaded anew); whatever the page held open goes with it.
  virtual void window_closed(std::string_view label) {}
};

using InvokeHandler = std::function<bool(Invoke& call)>;
using SetupHook = std::function<Status(App& app)>;
// Told on the UI thread of a window's page that ended on its own, before the shell acts on it.
using PageEndedHook = std::function<void(App& app, const PageEnd& end)>;
// Told on the UI thread of a window's page that has lived RESTART_SETTLED_AFTER since its load.
using PageSettledHook = std::function<void(App& app, const std::string& window)>;

// A built application that owns the event loop.
class Application : public App {
 public:
  // Runs the setup hook once the loop is ready, then the loop; the loop's exit code.
  virtual int run() = 0;
};

class Builder {
 public:
  Builder& extension(std::unique_ptr<Extension> extension) {
    extensions_.push_back(std::move(extension));
    return *this;
  }
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state_.manage(std::move(value));
    return *this;
  }
  Builder& invoke_handler(InvokeHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }
  Builder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }
  Builder& page_ended(PageEndedHook hook) {
    page_ended_ = std::move(hook);
    return *this;
  }
  Builder& page_settled(PageSettledHook hook) {
    page_settled_ = std::move(hook);
    return *this;
  }

  // Sets the extensions up in their order, then creates the context's windows. Defined by the
  // toolkit backend linked into the program. Fails with the shell's sentence.
  Result<std::unique_ptr<Application>> build(Context context) &&;

  // For the backend.
  std::vector<std::unique_ptr<Extension>>& extensions() { return extensions_; }
  StateMap& state() { return state_; }
  InvokeHandler& handler() { return handler_; }
  SetupHook& setup_hook() { return setup_; }
  PageEndedHook& page_ended_hook() { return page_ended_; }
  PageSettledHook& page_settled_hook() { return page_settled_; }

 private:
  std::vector<std::unique_ptr<Extension>> extensions_;
  StateMap state_;
  InvokeHandler handler_;
  SetupHook setup_;
  PageEndedHook page_ended_;
  PageSettledHook page_settled_;
};

// The bridge's own call that reports the items a page has taken from a channel: {channel, index}.
inline constexpr std::string_view CHANNEL_TAKEN_COMMAND = "__channel_taken";

// Routes one page call: the station's commands (no dot) to `handler`; extension commands, after
// the calling window's grants are checked, to the shell's own "app." and "event." operations or
// to the extension named before the dot. Names nobody takes are rejected with "Command {} not
// found", refused ones with the permission set's refusal. An exception that a command lets escape
// rejects its call with "The command {} failed: {}" (run_guarded), so no call ends the process.
void dispatch(Invoke call, const Capabilities& capabilities, std::span<const std::unique_ptr<Extension>> extensions,
              const InvokeHandler& handler);

}  // namespace pellomar::hosta
