#pragma once
// The relay log's filters: the shell's own name never reaches the log, and a page's line stays
// one line of bounded length.

#include <string>
#include <string_view>

namespace pellomar {

// `text` with every occurrence of the shell's name, in any mix of ASCII letter case and also
// inside longer words, replaced by "app". Only ASCII letters are folded, so look-alike letters
// from other scripts never match and the result is valid wherever the text was.
std::string plain_log_text(std::string_view text);

// The most bytes a page's line may take in the log, its final line feed not counted.
inline constexpr size_t MAX_PAGE_LINE_BYTES = 16384;

// `text` as at most one line: a final line feed is kept; every other control character (C0,
// DEL, C1, U+2028, U+2029) is written as an escape ("\n", "\u0085"); past
// MAX_PAGE_LINE_BYTES the text is cut at a character boundary and marked with how many of its
// bytes were left out. The pages escape and cut outside text themselves; this is the last
// resort, whatever a page sends.
std::string one_log_line(std::string_view text);

}  // namespace pellomar
