/*
 * Checks that utf8::to_valid replaces damaged bytes with the replacement sequence while keeping
 * valid text, and that is_valid agrees with it. It also checks that trim_white_space strips
 * Unicode white space from both ends but leaves other invisible characters in place.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace pellomar {

TEST(utf8, replaces_each_damaged_stretch_once) {
  struct Case {
    std::string text;
    std::string valid;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated three-byte character
      {"\xE2\x82"
       "x",
       "\xEF\xBF\xBD"
       "x"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three bad bytes
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // over-long form
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf8::to_valid(c.text), c.valid);
    // Text is valid exactly when to_valid leaves it unchanged, so one table checks both functions.
    EXPECT_EQ(utf8::is_valid(c.text), c.text == c.valid);
  }
}

TEST(utf8, trims_unicode_white_space) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"name\r\n", "name"},
      {" \t name with space \n", "name with space"},
      {"\xC2\xA0name\xE3\x80\x80", "name"},      // no-break space, ideographic space
      {"\xE2\x80\x8Bname", "\xE2\x80\x8Bname"},  // zero-width space is not white space
      {" \r\n ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The cases cover ASCII and multi-byte spaces at either end, an invisible character that must
    // stay, and text made only of white space, which becomes empty.
    EXPECT_EQ(utf8::trim_white_space(c.text), c.trimmed);
  }
}

}  // namespace pellomar
