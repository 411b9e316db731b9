#include "hosta/hand_over.h"

#include <gtest/gtest.h>

namespace pellomar {

using hosta::HandOver;

TEST(hand_over, reads_back_what_a_later_start_writes) {
  const HandOver start{{"--a", "b c"}, "/home/owner"};
  EXPECT_EQ(hosta::read_hand_over(hosta::hand_over_text(start)), start);
  EXPECT_EQ(hosta::read_hand_over(hosta::hand_over_text({})), HandOver{});
}

TEST(hand_over, a_connection_without_one_is_none) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<HandOver> start;
  };
  const Case cases[] = {
      {"a probe that sent nothing", "", std::nullopt},
      {"cut short", R"({"arguments":[)", std::nullopt},
      {"not an object", R"(["--a"])", std::nullopt},
      {"an object with members of other types", R"({"arguments":[1,"x"],"workingFolder":7})", HandOver{{"x"}, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hosta::read_hand_over(c.text), c.start);
  }
}

}  // namespace pellomar
