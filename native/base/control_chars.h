#pragma once
// Control characters in text from outside: refused where a byte would mean one thing to us and
// another to the system (a NUL ends a name early), and written visibly in the sentences that
// quote such text.

#include <string>
#include <string_view>

namespace pellomar {

// Which characters count as controls: the bytes below space and DEL, or those and, in UTF-8 text,
// the C1 controls U+0080 to U+009F (NEL among them, which a trim of white space drops).
enum class Controls { Ascii, AsciiAndC1 };

// Whether the text holds a control character (NUL, line breaks, tabs...).
bool has_control(std::string_view text, Controls controls = Controls::Ascii);
// The text with each control character written as \xNN (its code point), for the sentences that
// quote it.
std::string printable(std::string_view text, Controls controls = Controls::Ascii);

}  // namespace pellomar
