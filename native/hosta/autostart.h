#pragma once
// Launch at login: the per-user XDG autostart entry
// $XDG_CONFIG_HOME/autostart/<name>.desktop (XDG_CONFIG_HOME defaulting to ~/.config), whose Exec
// line starts the program. It is enabled exactly while that file exists.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosta/builder.h"

namespace pellomar::hosta {

class AutoLaunch {
 public:
  // `program` and `arguments` are written on the Exec line by the desktop-entry quoting rules. An
  // empty `program` (the running program's path could not be had) makes enable fail.
  AutoLaunch(std::string app_name, std::filesystem::path program, std::vector<std::string> arguments);

  // Fails when the folder of the entry cannot be found or the file cannot be looked at.
  Result<bool> is_enabled() const;
  // Writes the entry (creating its folder), replacing an existing one; leaves it alone when the
  // program's path is not known.
  Status enable() const;
  // Removes the entry; a missing entry is success.
  Status disable() const;

  // The entry's path, or the sentence saying why there is none.
  Result<std::filesystem::path> entry_path() const;
  std::string entry_text() const;

 private:
  std::string app_name_;
  std::filesystem::path program_;
  std::vector<std::string> arguments_;
};

// Emitted by the extension after enable or disable worked, with whether the entry is there now
// (a JSON boolean), so that what shows the state can follow a change the pages made.
inline constexpr std::string_view AUTOSTART_CHANGED_EVENT = "autostart-changed";

// The extension "autostart" with the operations enable, disable and isEnabled. Its setup
// registers an AutoLaunch as shared state, named `app_name` or, without one, after the product.
std::unique_ptr<Extension> autostart_extension(std::optional<std::string> app_name, std::vector<std::string> arguments,
                                               std::filesystem::path program);

}  // namespace pellomar::hosta
