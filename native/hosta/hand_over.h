#pragma once
// What a later start of the program tells the running copy through the single-instance guard: one
// JSON object {"arguments": [...], "workingFolder": "..."} written whole, then the connection closed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::hosta {

struct HandOver {
  std::vector<std::string> arguments;
  std::string working_folder;
  bool operator==(const HandOver&) const = default;
};

std::string hand_over_text(const HandOver& start);

// The hand-over in `text`; none when it is not one, as from a probe that connects to the guard
// only to see whether it is held and sends nothing. Members of the wrong type are left empty.
std::optional<HandOver> read_hand_over(std::string_view text);

}  // namespace pellomar::hosta
