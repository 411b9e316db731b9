/*
 * Builds each window's grants by expanding the group names it lists into their commands, then
 * answers whether a window may call a command. Names without a dot pass unchecked, and a document
 * lacking either object fails before any window is read.
 */
#include "hosta/capabilities.h"

namespace pellomar::hosta {

bool is_extension_command(std::string_view command) { return command.find('.') != std::string_view::npos; }

Result<Capabilities> Capabilities::parse(const nlohmann::json& document) {
  using R = Result<Capabilities>;
  const auto groups = document.find("groups");
  const auto windows = document.find("windows");
  if (groups == document.end() || windows == document.end() || !groups->is_object() || !windows->is_object())
    return R::fail("The permission set has no groups or no windows.");
  Capabilities caps;
  for (const auto& [label, granted_groups] : windows->items()) {
    auto& commands = caps.granted_[label];
    for (const auto& group : granted_groups) {
      // A group entry that is not a string is looked up as missing, so it fails the parse just
      // like an unknown group name.
      const auto members = group.is_string() ? groups->find(group.get<std::string>()) : groups->end();
      if (members == groups->end()) return R::fail("The permission set grants the unknown group " + group.dump() + ".");
      for (const auto& command : *members) commands.insert(command.get<std::string>());
    }
  }
  // Scopes default to an empty object when absent and are kept as given, unchecked.
  caps.scopes_ = document.value("scopes", nlohmann::json::object());
  return caps;
}

bool Capabilities::window_may_call(std::string_view window, std::string_view command) const {
  if (!is_extension_command(command)) return true;
  // A window the document never lists has no entry, so it is refused every extension command.
  auto it = granted_.find(window);
  return it != granted_.end() && it->second.contains(command);
}

std::string Capabilities::refusal(std::string_view window, std::string_view command) {
  return std::string(command) + " is not allowed in the window " + std::string(window) + ".";
}

}  // namespace pellomar::hosta
