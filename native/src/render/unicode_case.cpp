/*
 * Lowercases UTF-8 text by full Unicode rules, from the sorted range tables in unicode_case_data.
 * The whole text is first decoded into code points, with invalid bytes becoming the replacement
 * character, because a capital sigma's form depends on the characters on both sides of it. U+0130
 * becomes "i" plus the combining dot U+0307. Capital sigma becomes final sigma when a cased
 * character comes before it and none comes after it, skipping case-ignorable characters on both
 * sides. Every other code point goes through the mapping table.
 */
#include "src/render/unicode_case.h"

#include <algorithm>
#include <span>
#include <vector>

#include "base/utf8.h"
#include "src/render/unicode_case_data.h"

namespace pellomar::unicode_case {

// The ranges must be sorted by first; the search finds the last range starting at or before c, and
// then checks its end.
static bool in(std::span<const data::Range> ranges, char32_t c) {
  auto after = std::upper_bound(ranges.begin(), ranges.end(), c,
                                [](char32_t value, const data::Range& range) { return value < range.first; });
  return after != ranges.begin() && c <= std::prev(after)->last;
}

static char32_t lower(char32_t c) {
  const std::span<const data::Mapping> mappings(data::LOWER);
  auto after = std::upper_bound(mappings.begin(), mappings.end(), c,
                                [](char32_t value, const data::Mapping& mapping) { return value < mapping.first; });
  if (after == mappings.begin()) return c;
  const data::Mapping& mapping = *std::prev(after);
  // A mapping covers every `stride`-th code point from first to last; any code point it does not
  // cover keeps its value.
  if (c > mapping.last || (c - mapping.first) % mapping.stride != 0) return c;
  return static_cast<char32_t>(static_cast<int32_t>(c) + mapping.delta);
}

// Whether the first character that is not case-ignorable, going from `begin` towards `end`, is
// cased.
template <class It>
static bool cased_beyond_ignorables(It begin, It end) {
  for (It it = begin; it != end; ++it) {
    if (in(data::CASE_IGNORABLE, *it)) continue;
    return in(data::CASED, *it);
  }
  return false;
}

std::string to_lower(std::string_view text) {
  std::vector<char32_t> chars;
  for (size_t pos = 0; pos < text.size();) chars.push_back(utf8::decode(text, pos).value_or(utf8::REPLACEMENT));
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == U'\u0130') {
      out += "i\u0307";
    } else if (c == U'\u03a3') {
      const bool word_final =
          cased_beyond_ignorables(chars.rbegin() + static_cast<std::ptrdiff_t>(chars.size() - i), chars.rend()) &&
          !cased_beyond_ignorables(chars.begin() + static_cast<std::ptrdiff_t>(i + 1), chars.end());
      utf8::append(out, word_final ? U'\u03c2' : U'\u03c3');
    } else {
      utf8::append(out, lower(c));
    }
  }
  return out;
}

}  // namespace pellomar::unicode_case
