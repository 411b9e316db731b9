/*
 * Folds UTF-8 text to printable ASCII for printers and wraps text into lines measured in
 * characters. fold_to_ascii copies ASCII runs as they are and decodes the rest, trying full-width
 * forms, then a Latin letter table, then a list of signs, with "?" for anything none of them
 * covers; tspl_text folds and then replaces double quotes. The wrappers return a text that already
 * fits unchanged. Otherwise they choose indents capped at a third of the width and let wrap_words
 * pack words of non-white-space characters greedily, cutting a word that cannot fit on a line by
 * itself.
 */
#include "src/render/printer_text.h"

#include <algorithm>

#include "base/utf8.h"

namespace pellomar {

// Base letters of U+00C0 to U+021B; "" where a letter has no ASCII spelling.
static constexpr std::string_view LATIN_LETTERS[] = {
    "A", "A", "A",  "A",  "A",  "A",  "AE", "C",   // U+00C0
    "E", "E", "E",  "E",  "I",  "I",  "I",  "I",   // U+00C8
    "D", "N", "O",  "O",  "O",  "O",  "O",  "",    // U+00D0
    "O", "U", "U",  "U",  "U",  "Y",  "TH", "ss",  // U+00D8
    "a", "a", "a",  "a",  "a",  "a",  "ae", "c",   // U+00E0
    "e", "e", "e",  "e",  "i",  "i",  "i",  "i",   // U+00E8
    "d", "n", "o",  "o",  "o",  "o",  "o",  "",    // U+00F0
    "o", "u", "u",  "u",  "u",  "y",  "th", "y",   // U+00F8
    "A", "a", "A",  "a",  "A",  "a",  "C",  "c",   // U+0100
    "C", "c", "C",  "c",  "C",  "c",  "D",  "d",   // U+0108
    "D", "d", "E",  "e",  "E",  "e",  "E",  "e",   // U+0110
    "E", "e", "E",  "e",  "G",  "g",  "G",  "g",   // U+0118
    "G", "g", "G",  "g",  "H",  "h",  "H",  "h",   // U+0120
    "I", "i", "I",  "i",  "I",  "i",  "I",  "i",   // U+0128
    "I", "i", "IJ", "ij", "J",  "j",  "K",  "k",   // U+0130
    "k", "L", "l",  "L",  "l",  "L",  "l",  "L",   // U+0138
    "l", "L", "l",  "N",  "n",  "N",  "n",  "N",   // U+0140
    "n", "n", "N",  "n",  "O",  "o",  "O",  "o",   // U+0148
    "O", "o", "OE", "oe", "R",  "r",  "R",  "r",   // U+0150
    "R", "r", "S",  "s",  "S",  "s",  "S",  "s",   // U+0158
    "S", "s", "T",  "t",  "T",  "t",  "T",  "t",   // U+0160
    "U", "u", "U",  "u",  "U",  "u",  "U",  "u",   // U+0168
    "U", "u", "U",  "u",  "W",  "w",  "Y",  "y",   // U+0170
    "Y", "Z", "z",  "Z",  "z",  "Z",  "z",  "s",   // U+0178
    "",  "",  "",   "",   "",   "",   "",   "",    // U+0180
    "",  "",  "",   "",   "",   "",   "",   "",    // U+0188
    "",  "",  "",   "",   "",   "",   "",   "",    // U+0190
    "",  "",  "",   "",   "",   "",   "",   "",    // U+0198
    "",  "",  "",   "",   "",   "",   "",   "",    // U+01A0
    "",  "",  "",   "",   "",   "",   "",   "",    // U+01A8
    "",  "",  "",   "",   "",   "",   "",   "",    // U+01B0
    "",  "",  "",   "",   "",   "",   "",   "",    // U+01B8
    "",  "",  "",   "",   "",   "",   "",   "",    // U+01C0
    "",  "",  "",   "",   "",   "A",  "a",  "",    // U+01C8
    "",  "O", "o",  "U",  "u",  "",   "",   "",    // U+01D0
    "",  "",  "",   "",   "",   "",   "",   "",    // U+01D8
    "",  "",  "",   "",   "",   "",   "",   "",    // U+01E0
    "",  "",  "",   "",   "",   "",   "",   "",    // U+01E8
    "",  "",  "",   "",   "",   "",   "",   "",    // U+01F0
    "",  "",  "",   "",   "AE", "ae", "",   "",    // U+01F8
    "",  "",  "",   "",   "",   "",   "",   "",    // U+0200
    "",  "",  "",   "",   "",   "",   "",   "",    // U+0208
    "",  "",  "",   "",   "",   "",   "",   "",    // U+0210
    "S", "s", "T",  "t",                           // U+0218
};
// 0x21C - 0xC0 = 348 entries, one per code point from U+00C0 to U+021B, so the range check in
// latin_letter_ascii keeps every index inside the table.
static_assert(std::size(LATIN_LETTERS) == 0x21C - 0xC0);

// An empty entry gives no value, so the caller falls through to sign_ascii. U+00C0 gives "A" and
// U+00DF gives "ss".
std::optional<std::string_view> latin_letter_ascii(uint32_t code_point) {
  if (code_point < 0xC0 || code_point > 0x21B) return std::nullopt;
  const std::string_view entry = LATIN_LETTERS[code_point - 0xC0];
  if (entry.empty()) return std::nullopt;
  return entry;
}

// Every code point up to U+00A0 lands here, including ASCII controls such as tab and line feed and
// also 0x7F, so fold_to_ascii prints each of them as a space.
static bool folds_to_space(char32_t c) {
  return c <= 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Soft hyphens, combining marks, zero-width and direction marks, variation selectors, BOM.
static bool folds_to_nothing(char32_t c) {
  return c == 0xAD || (c >= 0x300 && c <= 0x36F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         c == 0x2060 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF;
}

// The spelling of a non-ASCII sign, "?" when it has none.
static std::string_view sign_ascii(char32_t c) {
  if (folds_to_space(c)) return " ";
  if (folds_to_nothing(c)) return "";
  if ((c >= 0x201C && c <= 0x201F) || c == 0xAB || c == 0xBB || c == 0x2033) return "\"";
  if ((c >= 0x2018 && c <= 0x201B) || c == 0xB4 || c == 0x2032) return "'";
  if ((c >= 0x2010 && c <= 0x2015) || c == 0x2212 || c == 0xFE63) return "-";
  switch (c) {
    case 0xA3: return "GBP";
    case 0xA9: return "(C)";
    case 0xAE: return "(R)";
    case 0xB7: return ".";
    case 0xBC: return "1/4";
    case 0xBD: return "1/2";
    case 0xBE: return "3/4";
    case 0xD7: return "x";
    case 0xF7: return "/";
    case 0x2022:
    case 0x2023:
    case 0x2219:
    case 0x25AA:
    case 0x25CF:
    case 0x25E6: return "*";
    case 0x2026: return "...";
    case 0x20AC: return "EUR";
    case 0x20B9: return "Rs";
    case 0x2122: return "TM";
    default: return "?";
  }
}

// The order is full-width forms, then the Latin table, then signs. A code point whose table entry
// is empty, such as U+00D7, still reaches sign_ascii and prints as "x".
static void append_folded(std::string& out, char32_t c) {
  if (c >= 0xFF01 && c <= 0xFF5E) {  // full-width forms of ASCII
    // Subtracting 0xFEE0 maps the block onto ASCII: U+FF21 minus 0xFEE0 is 0x41, "A".
    out += static_cast<char>(c - 0xFEE0);
    return;
  }
  if (auto letter = latin_letter_ascii(c)) {
    out += *letter;
    return;
  }
  out += sign_ascii(c);
}

std::string fold_to_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The range test rejects every byte of 0x80 and above whether char is signed or not, so only
  // single-byte printable ASCII is copied unchanged.
  const auto is_printable = [&](size_t i) { return text[i] >= 0x20 && text[i] <= 0x7E; };
  for (size_t pos = 0; pos < text.size();) {
    // Runs of printable ASCII, the bulk of every document, are copied whole.
    const size_t start = pos;
    while (pos < text.size() && is_printable(pos)) ++pos;
    out.append(text, start, pos - start);
    if (pos == text.size()) break;
    const std::optional<char32_t> c = utf8::decode(text, pos);
    if (!c) {
      // Each failed decode adds exactly one "?".
      out += '?';
      continue;
    }
    append_folded(out, *c);
  }
  return out;
}

std::string tspl_text(std::string_view text) {
  std::string out = fold_to_ascii(text);
  // TSPL commands enclose their text in double quotes, so the result holds none: a text with a
  // double quote in it prints a single quote there instead.
  std::replace(out.begin(), out.end(), '"', '\'');
  return out;
}

// Characters, as decoding counts them: each damaged UTF-8 stretch is one character.
static size_t character_count(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) {
    // ASCII bytes count one each without decoding; only a byte of 0x80 or above goes through
    // decode, which may take several bytes as one character.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    (void)utf8::decode(text, pos);
  }
  return count;
}

// The byte length of the first `count` characters.
static size_t prefix_bytes(std::string_view text, size_t count) {
  size_t pos = 0;
  for (; count > 0 && pos < text.size(); --count) (void)utf8::decode(text, pos);
  return pos;
}

namespace {
struct Word {
  std::string_view bytes;
  size_t length = 0;
};
}  // namespace

// The next run of non-white-space characters at or after `pos`; false when none is left.
static bool next_word(std::string_view text, size_t& pos, Word& word) {
  size_t start = text.size();
  size_t length = 0;
  while (pos < text.size()) {
    const size_t at = pos;
    const std::optional<char32_t> c = utf8::decode(text, pos);
    // A stretch that decode rejects is not white space, so it stays inside the word as one
    // character.
    if (c && utf8::is_white_space(*c)) {
      if (length > 0) {
        word = {text.substr(start, at - start), length};
        return true;
      }
      continue;
    }
    if (length == 0) start = at;
    ++length;
  }
  if (length == 0) return false;
  word = {text.substr(start), length};
  return true;
}

// Greedy wrap, for example at width 10 with no indents: "abc defghijklmno" gives "abc" (the long
// word does not fit after it), then "defghijklm" cut at the room of 10 characters, then "no".
std::vector<std::string> wrap_words(std::string_view text, size_t width, size_t first_indent,
                                    size_t continuation_indent) {
  std::vector<std::string> lines;
  std::string line(first_indent, ' ');
  size_t line_length = first_indent;
  bool holds_word = false;
  const auto next_line = [&] {
    lines.push_back(std::move(line));
    line.assign(continuation_indent, ' ');
    line_length = continuation_indent;
    holds_word = false;
  };

  size_t pos = 0;
  Word word;
  while (next_word(text, pos, word)) {
    std::string_view rest = word.bytes;
    size_t n = word.length;
    while (n > 0) {
      const size_t gap = holds_word ? 1 : 0;
      if (line_length + gap + n <= width) {
        if (holds_word) line += ' ';
        line += rest;
        line_length += gap + n;
        holds_word = true;
        break;
      }
      if (holds_word) {
        next_line();
        continue;
      }
      // Only the indent is on the line and the word is longer than the room: cut it, at least
      // one character per line so the wrap always moves on.
      const size_t room = std::max<size_t>(width > line_length ? width - line_length : 0, 1);
      const size_t k = std::min(n, room);
      const size_t cut = prefix_bytes(rest, k);
      line += rest.substr(0, cut);
      // A cut piece always ends its line, even when it fills the line exactly, so the rest of the
      // word starts after the continuation indent.
      next_line();
      rest.remove_prefix(cut);
      n -= k;
    }
  }
  // A line holding only an indent is dropped. An empty or all-white-space text gives one empty
  // string, not the indent.
  if (holds_word) lines.push_back(std::move(line));
  if (lines.empty()) lines.emplace_back();
  return lines;
}

std::vector<std::string> wrap_keeping_indent(std::string_view text, size_t width) {
  const size_t w = width == 0 ? 1 : width;
  // A fitting text keeps all its own spaces. A longer one is split into words, which drops those
  // spaces and replaces the leading ones with the computed indents.
  if (character_count(text) <= w) return {std::string(text)};
  // find_first_not_of gives npos for an all-space text, and min turns that into the text's size.
  // At 32 columns, 4 leading spaces give indents 4 and 6; 20 leading spaces give 10 and 10.
  const size_t leading = std::min(text.find_first_not_of(' '), text.size());
  const size_t first = std::min(leading, w / 3);
  return wrap_words(text, w, first, std::min(first + 2, w / 3));
}

std::vector<std::string> wrap_with_hanging_indent(std::string_view text, size_t width, size_t continuation_indent) {
  const size_t w = width == 0 ? 1 : width;
  if (character_count(text) <= w) return {std::string(text)};
  // The first line starts at column 0. At width 6, a continuation indent of 4 is cut to 2.
  return wrap_words(text, w, 0, std::min(continuation_indent, w / 3));
}

}  // namespace pellomar
