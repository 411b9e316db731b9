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

// An end worth a line of the log.
struct Told {
  int in_a_row;
  int untold;
  bool operator==(const Told&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Told& t) {
  return out << "{" << t.in_a_row << " in a row, " << t.untold << " untold}";
}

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

TEST(page_restarts, the_wait_stops_at_a_minute_and_only_a_window_built_on_request_is_closed) {
  const std::vector<Seen> first_ten = {
      {1, Reload, 0ms},     {2, Reload, 1000ms},  {3, Reload, 2000ms},  {4, Reload, 4000ms},  {5, Reload, 8000ms},
      {6, Reload, 16000ms}, {7, Reload, 32000ms}, {8, Reload, 60000ms}, {9, Reload, 60000ms}, {10, Reload, 60000ms}};
  // A window built on request is closed at its tenth quick end; the next request builds it anew.
  PageRestarts settings("settings", false);
  std::vector<Seen> expected = first_ten;
  expected.back() = {10, PageEnd::Next::CloseWindow, 0ms};
  EXPECT_EQ(live(settings, std::vector<Life>(hosta::PAGE_ENDS_TO_CLOSE, {2s, 0s})), expected);

  // A window of the program's start is never given up: its cause may pass, so it is loaded again
  // at the longest wait for as long as it keeps ending, a day and more.
  PageRestarts main("main", true);
  const std::vector<Seen> seen = live(main, std::vector<Life>(2000, {2s, 60s}));
  EXPECT_EQ(std::vector<Seen>(seen.begin(), seen.begin() + 10), first_ten);
  for (size_t i = 10; i < seen.size(); ++i)
    ASSERT_EQ(seen[i], (Seen{static_cast<int>(i) + 1, Reload, 60000ms})) << "end " << i + 1;
}

TEST(page_restarts, a_page_that_keeps_ending_is_told_one_by_one_then_once_an_hour_with_a_count) {
  struct Case {
    const char* name;
    std::vector<Life> lives;
    std::vector<Told> told;  // the ends worth a line, in order
  };
  const std::vector<Life> quick(10, {2s, 0s});
  const auto then = [&](std::vector<Life> head, const std::vector<Life>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const Case cases[] = {
      {"ten quick ends: each told",
       quick,
       {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}}},
      // Every 62 s after the tenth: the 70th end is the first an hour after the tenth's line,
      // and it tells of the 59 in between; the 129th of the 58 after the 70th.
      {"ends every minute for two hours",
       then(quick, std::vector<Life>(120, {2s, 60s})),
       {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {70, 59}, {129, 58}}},
      // The page settles after untold ends: the next end is told, and tells of them.
      {"a run of untold ends, then a settled page",
       then(then(quick, std::vector<Life>(5, {2s, 0s})), {{120s, 0s}}),
       {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {1, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageRestarts restarts("main", true);
    auto now = PageRestarts::Clock::time_point{} + 1000h;
    restarts.loaded(now);
    std::vector<Told> told;
    for (const Life& life : c.lives) {
      now += life.lived;
      const PageEnd end = restarts.ended(PageEndCause::Ended, now);
      if (end.told) told.push_back({end.in_a_row, end.untold});
      now += life.after;
      restarts.loaded(now);
    }
    EXPECT_EQ(told, c.told);
  }
}

}  // namespace pellomar
