#include "hosta/page_restarts.h"

#include <gtest/gtest.h>

namespace pellomar {

using namespace std::chrono_literals;
using hosta::PageEnd;
using hosta::PageEndCause;
using hosta::PageRestarts;

namespace {

struct Life {
  std::chrono::seconds lived;  // from the page's load to its end
  std::chrono::seconds after;  // from its end to the next load
};

struct Seen {
  int in_a_row;
  PageEnd::Next next;
  std::chrono::milliseconds wait;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{" << s.in_a_row << " in a row, next " << static_cast<int>(s.next) << ", wait " << s.wait.count()
             << " ms}";
}

// Loads the page, lets each life pass and ends it, loading it again after each wait.
std::vector<Seen> live(PageRestarts& restarts, const std::vector<Life>& lives) {
  auto now = PageRestarts::Clock::time_point{} + 1000h;
  restarts.loaded(now);
  std::vector<Seen> seen;
  for (const Life& life : lives) {
    now += life.lived;
    const PageEnd end = restarts.ended(PageEndCause::Crashed, now);
    seen.push_back({end.in_a_row, end.next, end.wait});
    now += life.after;
    restarts.loaded(now);
  }
  return seen;
}

constexpr auto Reload = PageEnd::Next::Reload;

}  // namespace

TEST(page_restarts, waits_double_while_the_page_keeps_ending_soon_after_loading) {
  PageRestarts restarts("main", true);
  const std::vector<Seen> seen = live(restarts, {{5s, 0s}, {5s, 1s}, {5s, 2s}, {5s, 4s}, {59s, 8s}});
  const std::vector<Seen> expected = {
      {1, Reload, 0ms}, {2, Reload, 1000ms}, {3, Reload, 2000ms}, {4, Reload, 4000ms}, {5, Reload, 8000ms}};
  EXPECT_EQ(seen, expected);
}

TEST(page_restarts, a_page_that_lived_a_minute_starts_the_count_afresh) {
  PageRestarts restarts("main", true);
  // The minute counts from the load, not from the end before it: a long wait is no life.
  const std::vector<Seen> seen = live(restarts, {{1s, 0s}, {1s, 100s}, {1s, 0s}, {60s, 0s}, {2s, 0s}});
  const std::vector<Seen> expected = {
      {1, Reload, 0ms}, {2, Reload, 1000ms}, {3, Reload, 2000ms}, {1, Reload, 0ms}, {2, Reload, 1000ms}};
  EXPECT_EQ(seen, expected);
}

TEST(page_restarts, the_wait_stops_at_a_minute_and_the_tenth_quick_end_gives_up) {
  struct Case {
    bool built_at_start;
    PageEnd::Next given_up;
  };
  const Case cases[] = {{true, PageEnd::Next::EndProgram}, {false, PageEnd::Next::CloseWindow}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.built_at_start);
    PageRestarts restarts("settings", c.built_at_start);
    const std::vector<Seen> seen = live(restarts, std::vector<Life>(hosta::PAGE_ENDS_TO_GIVE_UP, {2s, 0s}));
    const std::vector<Seen> expected = {
        {1, Reload, 0ms},     {2, Reload, 1000ms},  {3, Reload, 2000ms},  {4, Reload, 4000ms},  {5, Reload, 8000ms},
        {6, Reload, 16000ms}, {7, Reload, 32000ms}, {8, Reload, 60000ms}, {9, Reload, 60000ms}, {10, c.given_up, 0ms}};
    EXPECT_EQ(seen, expected);
  }
}

}  // namespace pellomar
