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

}  // namespace pellomar
