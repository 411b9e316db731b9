#pragma once
// The application handle that commands and the setup hook receive. The GTK shell and the
// headless handle of the developer tools both implement it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "hosta/channel_flow.h"
#include "hosta/events.h"
#include "hosta/image.h"
#include "hosta/runtime.h"
#include "hosta/state.h"
#include "hosta/tray.h"

namespace pellomar::hosta {

struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string identifier;
};

// A window the shell can build on request.
struct WindowSpec {
  std::string label;
  std::string page;  // path in the page table, "settings.html"
  std::string title;
  int width = 800;  // inner size, logical pixels
  int height = 600;
  bool resizable = true;
  bool visible = true;
  bool skip_taskbar = false;
  std::optional<Image> icon{};  // none: the application's default icon
};

class App {
 public:
  virtual ~App() = default;

  virtual const PackageInfo& package() const = 0;
  virtual StateMap& state() = 0;
  virtual Runtime& runtime() = 0;

  // Broadcasts an event with its payload (JSON text) to every window and native listener; fails
  // with the shell's sentence.
  virtual Status emit(std::string_view event, const std::string& payload_json) = 0;

  // Calls `handler` with the payload of every later event of that name, on the thread that emits.
  virtual uint64_t listen(std::string event, EventHandler handler) = 0;
  virtual void unlisten(uint64_t id) = 0;

  // Delivers item number `index` (JSON text) of the channel `channel` to the page of `window`;
  // dropped when `flow` is closed by then, as the page it was meant for has gone.
  virtual Status send_to_channel(std::string_view window, uint64_t channel, uint64_t index,
                                 const std::string& item_json, std::shared_ptr<const ChannelFlow> flow) = 0;
  // What the pages have yet to take of each channel's items.
  ChannelFlows& channel_flows() { return channel_flows_; }

  // Shows and focuses the window with this label; false when there is none.
  virtual bool show_window(std::string_view label) = 0;
  virtual Status create_window(const WindowSpec& spec) = 0;

  // Builds the notification-area icon with its menu; it lasts for the rest of the process.
  virtual Result<MenuItems> create_tray(TraySpec spec) = 0;

  // Shows an information box and returns once it is closed. Call it off the UI thread.
  virtual void message_box(const std::string& title, const std::string& text) = 0;

  // Ends the event loop with this exit code, after which the process ends with it. Page calls
  // that arrive meanwhile are not run.
  virtual void exit(int code) = 0;

 private:
  ChannelFlows channel_flows_;
};

}  // namespace pellomar::hosta
