#pragma once
// The relay log's filter: the shell's own name never reaches the log.

#include <string>
#include <string_view>

namespace pellomar {

// `text` with every occurrence of the shell's name, in any mix of ASCII letter case and also
// inside longer words, replaced by "app". Only ASCII letters are folded, so look-alike letters
// from other scripts never match and the result is valid wherever the text was.
std::string plain_log_text(std::string_view text);

}  // namespace pellomar
