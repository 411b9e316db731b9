#pragma once
// Control characters in text from outside: refused where a byte would mean one thing to us and
// another to the system (a NUL ends a name early), and written visibly in the sentences that
// quote such text.

#include <string>
#include <string_view>

namespace pellomar {

// Whether the text holds a byte below space or DEL (NUL, line breaks, tabs...).
bool has_control(std::string_view text);
// The text with each such byte written as \xNN, for the sentences that quote it.
std::string printable(std::string_view text);

}  // namespace pellomar
