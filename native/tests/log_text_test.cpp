#include "src/log_text.h"

#include <gtest/gtest.h>

namespace pellomar {

TEST(plain_log_text, replaces_the_shell_name_in_any_ascii_case) {
  struct Case {
    std::string text;
    std::string logged;
  };
  const Case cases[] = {
      {"", ""},
      {"nothing to see", "nothing to see"},
      {"hosta started", "app started"},
      {"HOSTA and HoStA", "app and app"},
      {"myhostapp", "myapppp"},
      {"hostahosta", "appapp"},
      {"hostâ", "hostâ"},
      {"HOST\xC4\xB0", "HOST\xC4\xB0"},          // dotted capital I only looks like I
      {"\xEF\xBD\x88osta", "\xEF\xBD\x88osta"},  // full-width h
      {"hosthosta", "hostapp"},
      {"\xE2\x82\xAC hosta \xE2\x82\xAC", "\xE2\x82\xAC app \xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(plain_log_text(c.text), c.logged);
  }
}

TEST(one_log_line, keeps_a_page_line_to_one_line_of_bounded_length) {
  struct Case {
    std::string text;
    std::string logged;
  };
  const std::string cut_mark = "\xE2\x80\xA6 [";
  const Case cases[] = {
      {"", ""},
      {"a", "a"},
      {"2026-03-07 09:05:02.041  hint: job j1\n", "2026-03-07 09:05:02.041  hint: job j1\n"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\n"},
      // A line break inside the text cannot start a line of the native side's own.
      {"x\n[process] the program ends\n", "x\\n[process] the program ends\n"},
      {"a\r\tb\x01\x1B[2J\x7F\n\n", "a\\r\\tb\\u0001\\u001b[2J\\u007f\\n\n"},
      {"c1 \xC2\x85 \xC2\x9F \xC2\xA0.", "c1 \\u0085 \\u009f \xC2\xA0."},
      {"ls \xE2\x80\xA8 ps \xE2\x80\xA9 ok \xE2\x80\xA7", "ls \\u2028 ps \\u2029 ok \xE2\x80\xA7"},
      // A broken sequence never swallows the line feed after its lead byte.
      {"\xE2\n[process] x", "\xE2\\n[process] x"},
      {std::string(MAX_PAGE_LINE_BYTES, 'e') + "\n", std::string(MAX_PAGE_LINE_BYTES, 'e') + "\n"},
      {std::string(1 << 20, 'e') + "\n",
       std::string(MAX_PAGE_LINE_BYTES, 'e') + cut_mark + "1032192 bytes left out]\n"},
      // Cut at a character's boundary and never inside an escape.
      {std::string(MAX_PAGE_LINE_BYTES - 1, 'e') + "\xC3\xA9",
       std::string(MAX_PAGE_LINE_BYTES - 1, 'e') + cut_mark + "2 bytes left out]"},
      {std::string(MAX_PAGE_LINE_BYTES - 1, 'e') + "\n.",
       std::string(MAX_PAGE_LINE_BYTES - 1, 'e') + cut_mark + "2 bytes left out]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(one_log_line(c.text), c.logged);
  }
}

}  // namespace pellomar
