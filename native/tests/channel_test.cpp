#include "hosta/channel.h"

#include <future>

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace pellomar {

using nlohmann::json;

TEST(channel, reads_the_pages_channel_and_numbers_its_items) {
  test_support::TestApp t;
  std::vector<std::string> delivered;
  t.app().on_channel([&](std::string_view window, uint64_t channel, uint64_t index, const std::string& item) {
    delivered.push_back(std::string(window) + " " + std::to_string(channel) + " " + std::to_string(index) + " " + item);
  });
  hosta::Invoke call{"websocket.connect", json{{"onMessage", "__HOSTA_CHANNEL__:7"}}, &t.app(),
                     hosta::Responder([](hosta::Answer) {}), "main"};
  auto channel = hosta::read_channel_arg(call, "onMessage");
  ASSERT_TRUE(channel) << channel.error();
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
  EXPECT_FALSE(flow.has_room());
  int woken = 0;
  flow.when_room([&] { ++woken; });
  flow.sent(1, 0);
  flow.taken(0);
  EXPECT_EQ(woken, 0) << "item 1 still fills the budget";
  flow.taken(1);
  EXPECT_EQ(woken, 1);
  flow.taken(1);
  EXPECT_EQ(woken, 1) << "a waiter is called once";
  flow.when_room([&] { ++woken; });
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
  t.app().channel_flows().close_window("main");

  EXPECT_TRUE(ended.flow()->closed());
  EXPECT_FALSE(other.flow()->closed());
  const Status late = ended.send("2");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "hosta dropped an item for the window main: the page it was meant for has gone.");
  // The page loaded next numbers its channels from 1 again, with flows of their own.
  const hosta::Channel next(t.app(), "main", 1);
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
  flow.close();
  EXPECT_EQ(woken, 1);
  EXPECT_TRUE(flow.has_room()) << "a closed flow never holds its sender back";
  flow.sent(1, 1000);
  flow.when_room([&] { ++woken; });
  EXPECT_EQ(woken, 2);
}

}  // namespace pellomar
