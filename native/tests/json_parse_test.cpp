/*
 * Checks parse_outside, which turns text into JSON but refuses nesting deeper than
 * MAX_OUTSIDE_DEPTH before building any of it, and answers one fixed sentence for too-deep text
 * and another for text that is not JSON. The cases probe the limit at its exact edge, for plain
 * arrays and for object-and-array pairs. They also show that a closed level frees its depth again,
 * and that brackets inside strings, including after escapes, never count toward the depth.
 */
#include "base/json_parse.h"

#include <string>

#include <gtest/gtest.h>

namespace pellomar {

using json_read::MAX_OUTSIDE_DEPTH;
using json_read::parse_outside;

// The exact sentence expected for too-deep input; its number is written out rather than built from
// MAX_OUTSIDE_DEPTH.
static const std::string TOO_DEEP = "The data is nested more than 256 levels deep, which the station does not read.";

// Puts depth copies of open, then inner, then depth copies of close; nested(2, "{\"a\":[", "]}")
// gives {"a":[{"a":[]}]}, four levels deep.
static std::string nested(size_t depth, std::string_view open = "[", std::string_view close = "]",
                          std::string_view inner = "") {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(json_parse, refuses_nesting_past_the_limit_before_building_it) {
  // Deep enough that a recursive parse, copy or write would overflow the default stack.
  const std::string deep = "{\"payload\":" + nested(90000) + "}";
  const auto parsed = parse_outside(deep);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), TOO_DEEP);

  struct Case {
    std::string text;
    bool accepted;
  };
  // Each object-and-array pair adds two levels, so MAX_OUTSIDE_DEPTH / 2 pairs sit exactly at the
  // limit and one more pair passes it. The last case reaches the limit on two sibling branches.
  const Case cases[] = {
      {nested(MAX_OUTSIDE_DEPTH), true},
      {nested(MAX_OUTSIDE_DEPTH + 1), false},
      {nested(MAX_OUTSIDE_DEPTH / 2, "{\"a\":[", "]}"), true},
      {nested(MAX_OUTSIDE_DEPTH / 2 + 1, "{\"a\":[", "]}"), false},
      // Closed levels free their depth again.
      {"[" + nested(MAX_OUTSIDE_DEPTH - 1) + "," + nested(MAX_OUTSIDE_DEPTH - 1) + "]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const auto result = parse_outside(c.text);
    EXPECT_EQ(result.ok(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(result.error(), TOO_DEEP);
    }
  }
}

TEST(json_parse, counts_no_bracket_inside_a_string) {
  // Unbalanced brackets far past the limit, which would be refused if they were counted.
  const std::string brackets(100000, '[');
  struct Case {
    std::string text;
    std::string first;
  };
  // In the third case the string holds one backslash, so the quote after it closes the string and
  // the arrays that follow reach the limit exactly. The last case puts the brackets in a key,
  // which has no element to compare.
  const Case cases[] = {
      {"[\"" + brackets + "\"]", brackets},
      // An escaped quote does not end the string, an escaped backslash before the quote does.
      {"[\"\\\"" + brackets + "\"]", "\"" + brackets},
      {"[\"\\\\\"," + nested(MAX_OUTSIDE_DEPTH - 1) + "]", "\\"},
      {"{\"" + brackets + "\":1}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const auto parsed = parse_outside(c.text);
    ASSERT_TRUE(parsed) << parsed.error();
    if (!c.first.empty()) {
      EXPECT_EQ(parsed.value()[0], c.first);
    }
  }
}

TEST(json_parse, refuses_text_that_is_not_json) {
  // An unclosed string full of brackets gets the not-JSON sentence, not the depth one.
  for (std::string_view text : {"", "{", "[1,]", "nul", "{\"a\":1}x", "\"[[[["}) {
    SCOPED_TRACE(text);
    const auto parsed = parse_outside(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "The data is not valid JSON.");
  }
  // Surrounding spaces and a "]" inside a string parse to the same value as nlohmann's own parser.
  EXPECT_EQ(parse_outside(" {\"a\": [1, \"]\"]} ").value(), nlohmann::json::parse(R"({"a":[1,"]"]})"));
}

}  // namespace pellomar
