#pragma once
// Full Unicode lower-casing (the default case mapping, with its final-sigma rule), so that
// names typed in any case compare equal.

#include <string>
#include <string_view>

namespace pellomar::unicode_case {

// `text` (UTF-8) lower-cased character by character; U+0130 becomes "i" and U+0307, and a
// capital sigma that ends a word becomes the final sigma U+03C2. Invalid sequences become U+FFFD.
std::string to_lower(std::string_view text);

}  // namespace pellomar::unicode_case
