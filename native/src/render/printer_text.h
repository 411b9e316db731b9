#pragma once
// Text for printers: folding any text to printable ASCII, and greedy word wrap by characters.
// Pure functions; safe on any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar {

// Maps every character to zero, one or several printable ASCII characters (0x20 to 0x7E):
// spaces and controls become one space, invisible marks vanish, common signs and Latin letters
// take an ASCII spelling, and everything else becomes one "?". Invalid UTF-8 folds to "?" per
// damaged stretch. An empty text gives an empty text.
std::string fold_to_ascii(std::string_view text);

// The ASCII spelling of a Latin letter from U+00C0 to U+021B ("A" for U+00C0, "ss" for U+00DF);
// nullopt for the letters without one and for every code point outside that range.
std::optional<std::string_view> latin_letter_ascii(uint32_t code_point);

// fold_to_ascii, with every double quote turned into an apostrophe, so the text can stand
// between the double quotes of a TSPL argument.
std::string tspl_text(std::string_view text);

// Greedy word wrap to `width` characters. Words are separated by Unicode white space, which is
// never copied; a line starts with `first_indent` spaces, later lines with `continuation_indent`.
// A word longer than the room left is cut (at least one character per line). Never empty: a text
// without words gives one empty line.
std::vector<std::string> wrap_words(std::string_view text, size_t width, size_t first_indent,
                                    size_t continuation_indent);

// A text that fits `width` (0 counts as 1) comes back unchanged as the only line. Otherwise its
// leading spaces become the first line's indent (at most width / 3), and continuation lines are
// indented two more (also at most width / 3).
std::vector<std::string> wrap_keeping_indent(std::string_view text, size_t width);

// A text that fits `width` (0 counts as 1) comes back unchanged as the only line; otherwise it is
// wrapped with no first-line indent and continuation lines indented by
// min(continuation_indent, width / 3).
std::vector<std::string> wrap_with_hanging_indent(std::string_view text, size_t width, size_t continuation_indent);

}  // namespace pellomar
