/*
 * Checks the receipt text helpers: fold_to_ascii, which turns any UTF-8 text into printable ASCII,
 * latin_letter_ascii's table of Latin letter spellings, tspl_text, and three line wrappers.
 * Folding is checked on sample phrases, then range by range, then over every Unicode scalar value.
 * Each table entry must match what fold_to_ascii gives for the same code point. The wrappers count
 * widths and indents in characters and return the lines as a vector of strings.
 */
#include "src/render/printer_text.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace pellomar {

using Lines = std::vector<std::string>;

// Turns one code point into its UTF-8 bytes, so the range tests can hand fold_to_ascii a single
// character at a time.
static std::string encode(char32_t c) {
  std::string out;
  utf8::append(out, c);
  return out;
}

TEST(fold_to_ascii, folds_words_signs_and_scripts) {
  struct Case {
    std::string text;
    std::string folded;
  };
  // Accents drop off letters, and signs get ASCII spellings (½ becomes 1/2, € becomes EUR).
  // Controls become spaces, zero-width and combining marks vanish, and any other code point
  // becomes one '?'. The Devanagari word has six code points, its vowel sign and virama included,
  // so it gives six marks. 0x1CD has a letter entry but 0x1CF has none, hence "A?". The broken
  // literal is split after \xff and \x82 so the next letter is not read into the hex escape.
  const Case cases[] = {
      {"Crème brûlée – 2×", "Creme brulee - 2x"},
      {"Straße", "Strasse"},
      {"Æbleskiver", "AEbleskiver"},
      {"½ Jalapeño", "1/2 Jalapeno"},
      {"₹250", "Rs250"},
      {"€5", "EUR5"},
      {"£3", "GBP3"},
      {"$ # ~", "$ # ~"},
      {"“Spicy”", "\"Spicy\""},
      {"A\tB\nC", "A B C"},
      {"a\u200Bb", "ab"},
      {"e\u0301", "e"},
      {"\uFEFF", ""},
      {"", ""},
      {"नमस्ते", "??????"},
      {"\U0001F600", "?"},
      {"\U0001F600\uFE0F", "?"},
      {"ＡＢＣ１", "ABC1"},
      {"\u01CD\u01CF", "A?"},
      {"© ® ™ · … • ¼ ¾ ÷ ‘x’ ´ ″ « »", "(C) (R) TM . ... * 1/4 3/4 / 'x' ' \" \" \""},
      {"Ωмд°¢¥漢", "???????"},
      // Broken UTF-8: each damaged stretch is one unknown character.
      {std::string("a\xff"
                   "b\xe2\x82"
                   "c",
                   6),
       "a?b?c"},
  };
  for (const auto& c : cases) {
    // Each failure names the input text it came from.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fold_to_ascii(c.text), c.folded);
  }
}

TEST(fold_to_ascii, maps_each_range_of_the_fold_table) {
  struct Range {
    char32_t first, last;
    std::string each;
  };
  const Range ranges[] = {
      {0x00, 0x1F, " "},     {0x7F, 0xA0, " "},       {0x1680, 0x1680, " "},   {0x2000, 0x200A, " "},
      {0x2028, 0x2029, " "}, {0x202F, 0x202F, " "},   {0x205F, 0x205F, " "},   {0x3000, 0x3000, " "},
      {0xAD, 0xAD, ""},      {0x300, 0x36F, ""},      {0x200B, 0x200F, ""},    {0x202A, 0x202E, ""},
      {0x2060, 0x2060, ""},  {0xFE00, 0xFE0F, ""},    {0xFEFF, 0xFEFF, ""},    {0x201C, 0x201F, "\""},
      {0x2018, 0x201B, "'"}, {0x2010, 0x2015, "-"},   {0x2212, 0x2212, "-"},   {0xFE63, 0xFE63, "-"},
      {0x2022, 0x2023, "*"}, {0x2219, 0x2219, "*"},   {0x25AA, 0x25AA, "*"},   {0x25CF, 0x25CF, "*"},
      {0x25E6, 0x25E6, "*"}, {0x20AC, 0x20AC, "EUR"}, {0x20B9, 0x20B9, "Rs"},  {0x2122, 0x2122, "TM"},
      {0x0180, 0x01CC, "?"}, {0x01D5, 0x01FB, "?"},   {0x0200, 0x0217, "?"},   {0x021C, 0x02FF, "?"},
      {0x0370, 0x03FF, "?"}, {0x0400, 0x04FF, "?"},   {0x0900, 0x097F, "?"},   {0x4E00, 0x4E0F, "?"},
      {0xFF5F, 0xFFFF, "?"}, {0x10000, 0x1000F, "?"}, {0x1F600, 0x1F64F, "?"}, {0x10FFF0, 0x10FFFF, "?"},
  };
  for (const auto& range : ranges) {
    for (char32_t c = range.first; c <= range.last; ++c) {
      SCOPED_TRACE(static_cast<uint32_t>(c));
      // ASSERT stops at the first wrong code point, so a broken range reports one value instead of
      // hundreds.
      ASSERT_EQ(fold_to_ascii(encode(c)), range.each);
    }
  }
  // Printable ASCII 0x20..0x7E passes through unchanged. The fullwidth forms map onto it by
  // subtracting 0xFEE0: for example, 0xFF21 - 0xFEE0 = 0x41, 'A'.
  for (char32_t c = 0x20; c <= 0x7E; ++c) ASSERT_EQ(fold_to_ascii(encode(c)), std::string(1, static_cast<char>(c)));
  for (char32_t c = 0xFF01; c <= 0xFF5E; ++c)
    ASSERT_EQ(fold_to_ascii(encode(c)), std::string(1, static_cast<char>(c - 0xFEE0)));
}

TEST(fold_to_ascii, gives_printable_ascii_for_every_code_point) {
  // Every output byte must be in 0x20..0x7E, which is why tab and newline fold to spaces rather
  // than staying.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not scalar values and cannot be encoded as UTF-8, so they are skipped.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    for (unsigned char b : fold_to_ascii(encode(c)))
      ASSERT_TRUE(b >= 0x20 && b <= 0x7E) << std::hex << static_cast<uint32_t>(c);
  }
}

TEST(latin_letter_ascii, has_entries_exactly_for_the_latin_letters) {
  // These ranges hold 23 + 31 + 136 + 2 + 4 + 2 + 4 = 202 code points, the count checked after the
  // loop.
  const auto has_entry = [](char32_t c) {
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x17F) || c == 0x1CD ||
           c == 0x1CE || (c >= 0x1D1 && c <= 0x1D4) || c == 0x1FC || c == 0x1FD || (c >= 0x218 && c <= 0x21B);
  };
  int entries = 0;
  // Runs to 0x300, past the last range ending at 0x21B, so the code points between and after the
  // ranges are also checked to have no entry.
  for (uint32_t c = 0; c <= 0x300; ++c) {
    SCOPED_TRACE(c);
    const auto entry = latin_letter_ascii(c);
    ASSERT_EQ(entry.has_value(), has_entry(c));
    if (!entry) continue;
    ++entries;
    ASSERT_TRUE(entry->size() == 1 || entry->size() == 2);
    for (char letter : *entry) ASSERT_TRUE(std::isalpha(static_cast<unsigned char>(letter)));
    // Each table entry must match what fold_to_ascii gives for the same code point.
    EXPECT_EQ(fold_to_ascii(encode(c)), *entry);
  }
  EXPECT_EQ(entries, 202);
  // 0x110000 is one past the largest code point and gives no entry.
  EXPECT_FALSE(latin_letter_ascii(0x110000).has_value());
}

TEST(latin_letter_ascii, spells_base_letters_and_the_exceptions) {
  struct Case {
    uint32_t code_point;
    const char* entry;
  };
  // Besides base letters, these rows cover multi-letter spellings (Þ to TH, ß to ss, Œ to OE).
  // They also cover letters with no accent to strip, such as Ł to L and dotless ı to i.
  const Case cases[] = {
      {0xC0, "A"},   {0xE7, "c"},   {0xFF, "y"},  {0x178, "Y"},  {0x11F, "g"},  {0x219, "s"}, {0x1D2, "o"},
      {0x1CD, "A"},  {0xC5, "A"},   {0xF1, "n"},  {0x15A, "S"},  {0x17E, "z"},  {0xC6, "AE"}, {0x1FC, "AE"},
      {0xE6, "ae"},  {0x1FD, "ae"}, {0xD0, "D"},  {0x110, "D"},  {0xF0, "d"},   {0x111, "d"}, {0xD8, "O"},
      {0xF8, "o"},   {0xDE, "TH"},  {0xFE, "th"}, {0xDF, "ss"},  {0x126, "H"},  {0x127, "h"}, {0x131, "i"},
      {0x132, "IJ"}, {0x133, "ij"}, {0x138, "k"}, {0x13F, "L"},  {0x141, "L"},  {0x140, "l"}, {0x142, "l"},
      {0x149, "n"},  {0x14B, "n"},  {0x14A, "N"}, {0x152, "OE"}, {0x153, "oe"}, {0x166, "T"}, {0x167, "t"},
      {0x17F, "s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code_point);
    EXPECT_EQ(latin_letter_ascii(c.code_point), std::optional<std::string_view>(c.entry));
  }
}

TEST(tspl_text, turns_double_quotes_into_apostrophes) {
  // Folding comes first, so curly quotes and guillemets turn into ASCII double quotes, and then
  // every double quote, straight ones included, becomes an apostrophe.
  EXPECT_EQ(tspl_text("“Spicy” \"hot\" «x»"), "'Spicy' 'hot' 'x'");
  EXPECT_EQ(tspl_text("Crème"), "Creme");
}

TEST(wrap_words, breaks_greedily_and_cuts_long_words) {
  struct Case {
    std::string text;
    size_t width, first, continuation;
    Lines lines;
  };
  // Each row gives width, first-line indent and continuation indent. With "abcdefgh xy" at width 5
  // and indent 3, the word is cut to "abcde". The indent leaves room for two letters, "fg" and
  // then "h". "h xy" would need four, so "xy" takes its own line. Empty or all-blank text gives
  // one empty line.
  const Case cases[] = {
      {"[ ] Extra cheese", 10, 0, 4, {"[ ] Extra", "    cheese"}},
      {"", 10, 0, 0, {""}},
      {" \t\n ", 10, 2, 2, {""}},
      {"two teas", 4, 0, 0, {"two", "teas"}},
      {"espresso", 4, 0, 0, {"espr", "esso"}},
      {"abcdefgh xy", 5, 0, 3, {"abcde", "   fg", "   h", "   xy"}},
      // An indent that fills the line still takes one character of a word per line.
      {"abc", 2, 2, 2, {"  a", "  b", "  c"}},
      // Unicode white space separates words and counts are in characters.
      {"crème\u00A0brûlée\u3000x", 6, 0, 0, {"crème", "brûlée", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wrap_words(c.text, c.width, c.first, c.continuation), c.lines);
  }
}

TEST(wrap_keeping_indent, keeps_fitting_text_and_indents_continuations) {
  struct Case {
    std::string text;
    size_t width;
    Lines lines;
  };
  // Text that fits is kept as it is, inner space runs included. Once it wraps, the spaces
  // collapse. Continuations indent one past the leading indent. The expected lines cap indents at
  // a third of the width: 12 / 3 = 4 keeps four of the five spaces. Widths 0 and 1 give one
  // character per line.
  const Case cases[] = {
      {"", 10, {""}},
      {"   ", 3, {"   "}},
      {"     ", 3, {""}},
      {" a  b ", 6, {" a  b "}},
      {"abcdefghij", 4, {"abcd", " efg", " hij"}},
      {"  hello world foo bar", 10, {"  hello", "   world", "   foo bar"}},
      {"a  b   c", 3, {"a b", " c"}},
      {"ab cd", 0, {"a", "b", "c", "d"}},
      {"ab cd", 1, {"a", "b", "c", "d"}},
      {"     - less butter", 12, {"    - less", "    butter"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wrap_keeping_indent(c.text, c.width), c.lines);
  }
}

TEST(wrap_with_hanging_indent, wraps_without_first_indent) {
  struct Case {
    std::string text;
    size_t width, continuation;
    Lines lines;
  };
  // The first-line indent is kept when the text fits, as with "  fits  ". When the text wraps,
  // that indent is dropped and only continuations are indented.
  const Case cases[] = {
      {"abcdefghij", 4, 0, {"abcd", "efgh", "ij"}},
      {"  fits  ", 8, 0, {"  fits  "}},
      {"  one two three", 9, 2, {"one two", "  three"}},
      {"one two three", 6, 9, {"one", "  two", "  thre", "  e"}},  // indent capped at 6 / 3
      {"abc", 0, 0, {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wrap_with_hanging_indent(c.text, c.width, c.continuation), c.lines);
  }
}

}  // namespace pellomar
