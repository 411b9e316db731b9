#pragma once
// UTF-8 decoding shared by the modules that take text from outside (program output, logs,
// documents).

#include <optional>
#include <string>
#include <string_view>

namespace pellomar {

namespace utf8 {

inline constexpr char32_t REPLACEMENT = U'\uFFFD';

// Decodes the character at `pos` and moves `pos` past it. For an invalid sequence it gives
// nullopt and moves `pos` past the sequence's longest start that could have been valid, so each
// damaged stretch counts once (as U+FFFD replacement does it).
std::optional<char32_t> decode(std::string_view text, size_t& pos);

bool is_valid(std::string_view text);

// The text with each invalid sequence replaced by U+FFFD.
std::string to_valid(std::string_view text);

void append(std::string& out, char32_t c);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Valid UTF-8 text without white space at either end.
std::string_view trim_white_space(std::string_view text);

// The number of characters in valid UTF-8 text.
size_t length(std::string_view text);

}  // namespace utf8

}  // namespace pellomar
