#pragma once
// The notification-area icon and its menu, as the program describes them to the shell.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "hosta/image.h"

namespace pellomar::hosta {

class App;

enum class MenuKind { Plain, Check, Separator };

struct MenuEntry {
  std::string id;  // empty for a separator
  std::string text;
  MenuKind kind = MenuKind::Plain;
  bool enabled = true;
  bool checked = false;  // check items only
};

// A built menu entry. Changes may be asked from any thread; the shell makes them on the UI
// thread.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual Status set_text(const std::string& text) = 0;
  virtual Status set_enabled(bool enabled) = 0;
  virtual Status set_checked(bool checked) = 0;
};

struct TraySpec {
  Image icon;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  // Runs on the UI thread for every click on an enabled entry, with the entry's id.
  std::function<void(App& app, std::string id)> on_menu_event;
};

// The built entries in menu order; separators have no handle (nullptr).
using MenuItems = std::vector<std::shared_ptr<MenuItem>>;

}  // namespace pellomar::hosta
