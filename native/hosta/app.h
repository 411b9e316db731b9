#pragma once
// The application handle that commands and the setup hook receive. The GTK shell and the
// headless handle of the developer tools both implement it.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "../src/result.h"
#include "runtime.h"
#include "state.h"

namespace hosta {

struct PackageInfo {
  std::string product_name;
  std::string version;
  std::string identifier;
};

// A window the shell can build on request.
struct WindowSpec {
  std::string label;
  std::string page;   // path in the page table, "settings.html"
  std::string title;
  int width = 800;    // inner size, logical pixels
  int height = 600;
  bool resizable = true;
  bool visible = true;
  bool skip_taskbar = false;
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

  // Shows and focuses the window with this label; false when there is none.
  virtual bool show_window(std::string_view label) = 0;
  virtual Status create_window(const WindowSpec& spec) = 0;

  // Ends the process with this exit code once the event loop can stop.
  virtual void exit(int code) = 0;
};

}  // namespace hosta
