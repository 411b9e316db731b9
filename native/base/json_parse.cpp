#include "base/json_parse.h"

#include <string>

namespace pellomar::json_read {

// Whether arrays and objects nest deeper than `limit` in `text`. A scan of brackets outside
// strings: exact for valid JSON, and any answer will do for text that does not parse.
static bool nests_deeper_than(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

Result<nlohmann::json> parse_outside(std::string_view text, size_t enclosing_levels) {
  using R = Result<nlohmann::json>;
  if (enclosing_levels > MAX_OUTSIDE_DEPTH || nests_deeper_than(text, MAX_OUTSIDE_DEPTH - enclosing_levels))
    return R::fail("The data is nested more than " + std::to_string(MAX_OUTSIDE_DEPTH) +
                   " levels deep, which the station does not read.");
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return R::fail("The data is not valid JSON.");
  return value;
}

}  // namespace pellomar::json_read
