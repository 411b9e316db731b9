#pragma once
// What a later start of the program tells the running copy through the single-instance guard: one
// JSON object {"arguments": [...], "workingFolder": "..."} written whole, then its sending side
// closed; the running copy answers HAND_OVER_TAKEN once it has acted on it.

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

// The running copy's answer once it has taken a hand-over; copies of earlier versions close the
// connection without one.
inline constexpr std::string_view HAND_OVER_TAKEN = "taken\n";

// The name of the single-instance guard of the program with `identifier`.
std::string single_instance_name(std::string_view identifier);

// The hand-over in `text`; none when it is not one, as from a probe that connects to the guard
// only to see whether it is held and sends nothing. Members of the wrong type are left empty.
std::optional<HandOver> read_hand_over(std::string_view text);

}  // namespace pellomar::hosta
