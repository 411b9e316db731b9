/*
 * Tests the channels through which native commands stream items to a page. read_channel_arg turns
 * an argument of the form "__HOSTA_CHANNEL__:<n>" into a Channel bound to the calling window, and
 * each send numbers items per channel from 0 and passes them to the app's sink. ChannelFlow tracks
 * the items a page has not yet taken against a budget and wakes a waiting sender once there is
 * room. ChannelOutbox gathers waiting items into one batch per window. Closing a window closes its
 * flows, so later sends on them fail.
 */
#include "hosta/channel.h"

#include <future>

#include <gtest/gtest.h>

#include "hosta/channel_outbox.h"
#include "tests/test_support.h"

namespace pellomar {

using nlohmann::json;

TEST(channel, reads_the_pages_channel_and_numbers_its_items) {
  test_support::TestApp t;
  std::vector<std::string> delivered;
  // The sink records the window, channel, index and item text of each delivery.
  t.app().on_channel([&](std::string_view window, uint64_t channel, uint64_t index, const std::string& item) {
    delivered.push_back(std::string(window) + " " + std::to_string(channel) + " " + std::to_string(index) + " " + item);
  });
  hosta::Invoke call{"websocket.connect", json{{"onMessage", "__HOSTA_CHANNEL__:7"}}, &t.app(),
                     hosta::Responder([](hosta::Answer) {}), "main"};
  auto channel = hosta::read_channel_arg(call, "onMessage");
  ASSERT_TRUE(channel) << channel.error();
  // The copy shares the original's numbering, so its send gets index 1.
  const hosta::Channel copy = channel.value();
  ASSERT_TRUE(channel.value().send(R"({"type":"Text","data":"a"})"));
  ASSERT_TRUE(copy.send(R"("read failed")"));
  const std::vector<std::string> expected = {R"(main 7 0 {"type":"Text","data":"a"})", R"(main 7 1 "read failed")"};
  EXPECT_EQ(delivered, expected);
}

TEST(channel, rejects_what_is_not_a_channel) {
  test_support::TestApp t;
  struct Case {
    json value;
    const char* error;
  };
  const Case cases[] = {
      {json(5),
       "invalid args `onMessage` for command `websocket.connect`: invalid type: integer `5`, expected a channel"},
      {json("7"),
       "invalid args `onMessage` for command `websocket.connect`: invalid value: string \"7\", expected a channel"},
      {json("__HOSTA_CHANNEL__:"),
       "invalid args `onMessage` for command `websocket.connect`: invalid value: string \"__HOSTA_CHANNEL__:\", "
       "expected a "
       "channel"},
      {json("__HOSTA_CHANNEL__:7x"),
       "invalid args `onMessage` for command `websocket.connect`: invalid value: string \"__HOSTA_CHANNEL__:7x\", "
       "expected "
       "a channel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    hosta::Invoke call{"websocket.connect", json{{"onMessage", c.value}}, &t.app(),
                       hosta::Responder([](hosta::Answer) {}), "main"};
    auto channel = hosta::read_channel_arg(call, "onMessage");
    ASSERT_FALSE(channel);
    EXPECT_EQ(channel.error(), c.error);
  }
}

TEST(channel, an_item_the_headless_sink_got_is_taken) {
  test_support::TestApp t;
  t.app().on_channel([](std::string_view, uint64_t, uint64_t, const std::string&) {});
  const hosta::Channel channel(t.app(), "main", 3);
  // An item of CHANNEL_BUDGET bytes would fill the budget, but the headless sink counts it as
  // taken at once, so nothing stays outstanding.
  ASSERT_TRUE(channel.send(json(std::string(hosta::CHANNEL_BUDGET, 'a')).dump()));
  EXPECT_EQ(channel.flow()->outstanding(), 0u);
  EXPECT_TRUE(channel.flow()->has_room());
}

TEST(channel, bytes_travel_as_base64) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"\xff", "/w=="}, {"ab", "YWI="}, {std::string("\x00\x01\xff", 3), "AAH/"}, {"abcd", "YWJjZA=="}};
  for (const auto& [bytes, base64] : cases)
    EXPECT_EQ(hosta::bytes_item("Binary", bytes), R"({"data64":")" + base64 + R"(","type":"Binary"})");
}

TEST(channel, a_sender_waits_for_room_until_the_page_takes_enough) {
  hosta::ChannelFlow flow(100);
  flow.sent(0, 0);
  // Once item 0 is sent, the flow reports no room.
  EXPECT_FALSE(flow.has_room());
  int woken = 0;
  flow.when_room([&] { ++woken; });
  flow.sent(1, 0);
  flow.taken(0);
  // Taking item 0 is not enough while item 1 is outstanding; the waiter runs only when item 1 is
  // taken.
  EXPECT_EQ(woken, 0) << "item 1 still fills the budget";
  flow.taken(1);
  EXPECT_EQ(woken, 1);
  flow.taken(1);
  // Taking the same index again wakes no one.
  EXPECT_EQ(woken, 1) << "a waiter is called once";
  flow.when_room([&] { ++woken; });
  // When there is room, when_room calls back at once.
  EXPECT_EQ(woken, 2) << "with room, at once";
}

TEST(channel, a_windows_ended_page_takes_its_channels_with_it) {
  test_support::TestApp t;
  std::vector<std::string> delivered;
  t.app().on_channel([&](std::string_view window, uint64_t channel, uint64_t index, const std::string& item) {
    delivered.push_back(std::string(window) + " " + std::to_string(channel) + " " + std::to_string(index) + " " + item);
  });
  const hosta::Channel ended(t.app(), "main", 1);
  const hosta::Channel other(t.app(), "settings", 1);
  ASSERT_TRUE(ended.send("1"));
  // Closing main closes only main's flows; the settings window keeps its own.
  t.app().channel_flows().close_window("main");

  EXPECT_TRUE(ended.flow()->closed());
  EXPECT_FALSE(other.flow()->closed());
  const Status late = ended.send("2");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "hosta dropped an item for the window main: the page it was meant for has gone.");
  // The page loaded next numbers its channels from 1 again, with flows of their own.
  const hosta::Channel next(t.app(), "main", 1);
  // The new channel 1 for main has a fresh flow and numbers from 0 again, which the delivery "main
  // 1 0 3" shows.
  ASSERT_TRUE(next.send("3"));
  ASSERT_TRUE(other.send("4"));
  const std::vector<std::string> expected = {"main 1 0 1", "main 1 0 3", "settings 1 0 4"};
  EXPECT_EQ(delivered, expected);
}

TEST(channel, closing_a_flow_lets_its_waiting_sender_go) {
  hosta::ChannelFlow flow(100);
  flow.sent(0, 0);
  int woken = 0;
  flow.when_room([&] { ++woken; });
  // close wakes the waiter, and afterwards has_room stays true whatever is sent.
  flow.close();
  EXPECT_EQ(woken, 1);
  EXPECT_TRUE(flow.has_room()) << "a closed flow never holds its sender back";
  flow.sent(1, 1000);
  flow.when_room([&] { ++woken; });
  EXPECT_EQ(woken, 2);
}

// What one delivery of the outbox hands the pages: "window items" per batch.
static std::vector<std::string> take_all(hosta::ChannelOutbox& outbox, size_t max_bytes, bool& more) {
  std::vector<std::string> got;
  // Each batch becomes "window items", where items is a JSON array of [channel, index, item]
  // triples.
  for (const auto& batch : outbox.take(max_bytes, more)) got.push_back(batch.window + " " + batch.items);
  return got;
}

TEST(channel, the_outbox_hands_each_page_its_waiting_items_in_one_batch) {
  hosta::ChannelOutbox outbox;
  const auto open = std::make_shared<hosta::ChannelFlow>();
  const auto ended = std::make_shared<hosta::ChannelFlow>();
  ended->close();
  // add returns true only when no delivery is pending; later items join that delivery until take
  // empties the outbox.
  EXPECT_TRUE(outbox.add("main", 1, 0, R"({"type":"Text","data":"a"})", open)) << "the first item asks for a delivery";
  EXPECT_FALSE(outbox.add("settings", 1, 0, "1", open)) << "one is under way";
  EXPECT_FALSE(outbox.add("main", 2, 0, "\"read failed\"", open));
  // Items on a closed flow never reach a batch, so neither index 7 nor the window "gone" appears.
  EXPECT_FALSE(outbox.add("main", 1, 7, "2", ended));
  EXPECT_FALSE(outbox.add("main", 1, 1, "[]", open));
  EXPECT_FALSE(outbox.add("gone", 3, 0, "3", ended));
  bool more = true;
  // Within a window, items keep the order they were added across channels, and windows appear in
  // the order they were first seen.
  const std::vector<std::string> expected = {R"(main [[1,0,{"type":"Text","data":"a"}],[2,0,"read failed"],[1,1,[]]])",
                                             "settings [[1,0,1]]"};
  EXPECT_EQ(take_all(outbox, hosta::CHANNEL_BATCH_BYTES, more), expected);
  EXPECT_FALSE(more);
  EXPECT_TRUE(take_all(outbox, hosta::CHANNEL_BATCH_BYTES, more).empty());
  // After take has emptied the outbox, the next add asks for a new delivery.
  EXPECT_TRUE(outbox.add("main", 1, 2, "4", open)) << "the delivery ended: the next item asks for another";
}

TEST(channel, the_outbox_bounds_a_batch_and_keeps_the_rest_in_order) {
  struct Case {
    size_t max_bytes;
    std::vector<std::vector<std::string>> deliveries;
  };
  // Items of 2, 3, 1 and 2 bytes; an item larger than the bound still goes, alone.
  const Case cases[] = {
      {1, {{"main [[1,0,22]]"}, {"main [[1,1,333]]"}, {"main [[1,2,4]]"}, {"main [[1,3,55]]"}}},
      {5, {{"main [[1,0,22],[1,1,333]]"}, {"main [[1,2,4],[1,3,55]]"}}},
      {6, {{"main [[1,0,22],[1,1,333],[1,2,4]]"}, {"main [[1,3,55]]"}}},
      {8, {{"main [[1,0,22],[1,1,333],[1,2,4],[1,3,55]]"}}},
  };
  // One flow serves every case, and no case closes it.
  const auto flow = std::make_shared<hosta::ChannelFlow>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_bytes);
    hosta::ChannelOutbox outbox;
    for (const auto& [index, item] : {std::pair{0, "22"}, {1, "333"}, {2, "4"}, {3, "55"}})
      outbox.add("main", 1, index, item, flow);
    for (size_t i = 0; i < c.deliveries.size(); ++i) {
      bool more = false;
      // A batch takes items while their total fits max_bytes. With 5, the items of 2 and 3 bytes
      // fit, and the next 1-byte item would make 6, so it starts the next batch. With 1, every
      // item goes alone. more tells whether items remain.
      EXPECT_EQ(take_all(outbox, c.max_bytes, more), c.deliveries[i]);
      EXPECT_EQ(more, i + 1 < c.deliveries.size());
    }
  }
}

}  // namespace pellomar
