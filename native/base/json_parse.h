#pragma once
// Parsing JSON text that comes from outside the program: a page's call, a command line, a file,
// a server's answer, another process.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace pellomar::json_read {

// The deepest nesting of arrays and objects read from outside. Far beyond any call, document or
// file the station exchanges, and shallow enough that copying or writing a value (both recursive)
// stays well inside a thread's stack.
inline constexpr size_t MAX_OUTSIDE_DEPTH = 256;

// The value `text` holds. Fails, before building anything, with "The data is nested more than
// 256 levels deep, which the station does not read." when arrays and objects nest deeper than
// MAX_OUTSIDE_DEPTH (brackets inside strings do not count), and with "The data is not valid
// JSON." when the text does not parse. `enclosing_levels` counts the arrays and objects that hold
// `text` where it came from, for a value that was cut out of a larger text.
Result<nlohmann::json> parse_outside(std::string_view text, size_t enclosing_levels = 0);

}  // namespace pellomar::json_read
