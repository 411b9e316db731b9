#include "src/render/unicode_case.h"

#include <gtest/gtest.h>

namespace pellomar {

TEST(unicode_case, to_lower) {
  struct Case {
    std::string_view text, lower;
  };
  const Case cases[] = {
      {"KITCHEN", "kitchen"},
      {"\u00c4\u00d6\u00dc Stra\u00dfe", "\u00e4\u00f6\u00fc stra\u00dfe"},
      {"\u0130stanbul", "i\u0307stanbul"},
      {"\u01c5", "\u01c6"},          // title case
      {"\u216b", "\u217b"},          // roman numeral twelve
      {"\u13a0", "\uab70"},          // Cherokee
      {"\U00010400", "\U00010428"},  // Deseret, four bytes
      {"\u1e9e", "\u00df"},
      {"\u212a", "k"},                               // Kelvin sign
      {"\u24b6", "\u24d0"},                          // circled A
      {"\u0100\u0101\u0102", "\u0101\u0101\u0103"},  // alternating upper and lower case
      // Capital sigma: final at the end of a word, past case-ignorable characters.
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},
      {"\u03a3\u0391", "\u03c3\u03b1"},
      {"\u03a3", "\u03c3"},
      {"A\u03a3.", "a\u03c2."},
      {"A\u03a3'B", "a\u03c3'b"},
      {"A\u0301\u03a3", "a\u0301\u03c2"},
      {"a\xff", "a\ufffd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unicode_case::to_lower(c.text), c.lower);
  }
}

}  // namespace pellomar
