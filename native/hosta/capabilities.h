#pragma once
// The permission set: which extension commands ("<extension>.<operation>") each window may call.
// The station's own commands (names without a dot) are outside it and open to every window.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace pellomar::hosta {

class Capabilities {
 public:
  // Reads the permission document: {"groups": {name: [command...]}, "windows": {label: [group...]},
  // "scopes": {...}}.
  static Result<Capabilities> parse(const nlohmann::json& document);

  bool window_may_call(std::string_view window, std::string_view command) const;
  // The refusal that the bridge answers for a command outside the window's grants.
  static std::string refusal(std::string_view window, std::string_view command);

  const nlohmann::json& scopes() const { return scopes_; }

 private:
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> granted_;  // window -> commands
  nlohmann::json scopes_;
};

bool is_extension_command(std::string_view command);

}  // namespace pellomar::hosta
