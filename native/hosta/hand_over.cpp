/*
 * Writes and reads the JSON hand-over that a later start sends to the running copy, and names the
 * single-instance guard. Reading is lenient: any JSON object counts, and members that are absent
 * or of the wrong type stay empty.
 */
#include "hosta/hand_over.h"

#include <nlohmann/json.hpp>

#include "base/json_parse.h"

namespace pellomar::hosta {

std::string hand_over_text(const HandOver& start) {
  const nlohmann::json text = {{"arguments", start.arguments}, {"workingFolder", start.working_folder}};
  // With the replace handler, invalid UTF-8 in an argument or folder becomes a replacement
  // character instead of making dump throw.
  return text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string single_instance_name(std::string_view identifier) { return std::string(identifier) + "-sim"; }

std::optional<HandOver> read_hand_over(std::string_view text) {
  const auto parsed = json_read::parse_outside(text);
  if (!parsed || !parsed.value().is_object()) return std::nullopt;
  const nlohmann::json& json = parsed.value();
  HandOver start;
  if (auto it = json.find("arguments"); it != json.end() && it->is_array())
    for (const auto& argument : *it)
      if (argument.is_string()) start.arguments.push_back(argument.get<std::string>());
  if (auto it = json.find("workingFolder"); it != json.end() && it->is_string())
    start.working_folder = it->get<std::string>();
  return start;
}

}  // namespace pellomar::hosta
