// The WebSocket client against a real loopback server that speaks frames by hand: refused
// upgrades, items in order right from the upgrade, fragments, binary, ping/pong, close codes,
// the message limit, servers that close badly, and a server that vanishes mid-frame.
#include "hosta/websocket_client.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "hosta/network_extensions.h"
#include "src/build_config.h"
#include "src/build_constants.h"
#include "tests/net_server.h"

namespace pellomar {

using namespace std::chrono_literals;
using namespace std::string_literals;
using hosta::WebSocketClient;
using hosta::WsOutgoing;
using nlohmann::json;
using test_support::Conn;
using test_support::NetServer;

namespace {

constexpr uint8_t TEXT = 1, BINARY = 2, CONTINUATION = 0, CLOSE = 8, PING = 9, PONG = 10;

std::string from_base64(std::string_view text) {
  static const std::string DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<uint32_t>(DIGITS.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

// An item as the page's handler gets it: bytes sent as base64 under "data64" become "data", a
// list of numbers.
json as_page_gets_it(const std::string& text) {
  json item = json::parse(text);
  if (!item.is_object() || !item.contains("data64")) return item;
  json data = json::array();
  for (char c : from_base64(item["data64"].get<std::string>())) data.push_back(static_cast<uint8_t>(c));
  item.erase("data64");
  item["data"] = std::move(data);
  return item;
}

// Items as the page's channel would get them, in order.
class Items {
 public:
  WebSocketClient::Sink sink() {
    return [this](const std::string& item) {
      std::lock_guard lock(lock_);
      items_.push_back(as_page_gets_it(item));
      changed_.notify_all();
    };
  }
  // The first n items, waiting up to five seconds for them.
  std::vector<json> wait(size_t n) {
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, 5s, [&] { return items_.size() >= n; });
    return items_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<json> items_;
};

// A page that takes its items only when the test lets it, reporting them to the socket's flow as
// the bridge does. Keeps each item's type, size and first bytes.
class SlowPage {
 public:
  struct Item {
    std::string type;
    size_t size = 0;
    std::string head;
  };
  explicit SlowPage(size_t budget = hosta::CHANNEL_BUDGET) : flow_(std::make_shared<hosta::ChannelFlow>(budget)) {}

  WebSocketClient::Sink sink() {
    return [this](const std::string& text) {
      const json item = json::parse(text);
      std::string type = "failure", data;
      if (item.is_object()) {
        type = item["type"];
        data = item.contains("data64") ? from_base64(item["data64"].get<std::string>()) : item["data"].dump();
        if (item["data"].is_string()) data = item["data"];
      }
      std::lock_guard lock(lock_);
      flow_->sent(items_.size(), text.size());
      items_.push_back({type, data.size(), data.substr(0, 32)});
      changed_.notify_all();
    };
  }
  const std::shared_ptr<hosta::ChannelFlow>& flow() const { return flow_; }

  // The items once no more have come for half a second: the socket waits for the page.
  std::vector<Item> settle() {
    std::unique_lock lock(lock_);
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
      const size_t seen = items_.size();
      if (!changed_.wait_for(lock, 500ms, [&] { return items_.size() != seen; })) break;
    }
    return items_;
  }

  // Takes every item as it comes until there are n, or five seconds pass without a new one.
  std::vector<Item> take_until(size_t n) {
    std::unique_lock lock(lock_);
    while (items_.size() < n) {
      const size_t seen = items_.size();
      lock.unlock();
      if (seen > 0) flow_->taken(seen - 1);
      lock.lock();
      if (!changed_.wait_for(lock, 5s, [&] { return items_.size() != seen; })) break;
    }
    return items_;
  }

 private:
  std::shared_ptr<hosta::ChannelFlow> flow_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Item> items_;
};

json close_item(uint16_t code, const std::string& reason) {
  return {{"type", "Close"}, {"data", {{"code", code}, {"reason", reason}}}};
}

Result<uint64_t> connect(WebSocketClient& client, const std::string& url, Items& items,
                         hosta::HeaderPairs headers = {}) {
  std::promise<Result<uint64_t>> answered;
  auto answer = answered.get_future();
  client.connect(url, std::move(headers), "main", items.sink(),
                 [&](Result<uint64_t> id) { answered.set_value(std::move(id)); });
  return answer.get();
}

Result<uint64_t> connect(WebSocketClient& client, const std::string& url, SlowPage& page) {
  std::promise<Result<uint64_t>> answered;
  auto answer = answered.get_future();
  client.connect(
      url, {}, "main", page.sink(), [&](Result<uint64_t> id) { answered.set_value(std::move(id)); }, page.flow());
  return answer.get();
}

Status send(WebSocketClient& client, uint64_t id, WsOutgoing message) {
  std::promise<Status> answered;
  auto answer = answered.get_future();
  client.send("main", id, std::move(message), [&](Status s) { answered.set_value(std::move(s)); });
  return answer.get();
}

// The test server's own origin, over ws and wss.
hosta::HttpScope scope_of(const NetServer& server) {
  const std::string port = std::to_string(server.port());
  return hosta::HttpScope({"http://localhost:" + port + "/*", "https://localhost:" + port + "/*"});
}

std::string url(const NetServer& server) {
  return "ws://localhost:" + std::to_string(server.port()) + "/api/print-agents/ws";
}

std::string close_payload(uint16_t code, const std::string& reason) {
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)} + reason;
}

json text_item(const std::string& data) { return {{"type", "Text"}, {"data", data}}; }

// Lets a server's handler go when the test ends, however it ends (declare it after the server).
struct Release {
  std::promise<void>& released;
  ~Release() { released.set_value(); }
};

// Waits until the client has let go of every socket.
bool all_freed(WebSocketClient& client) {
  for (int i = 0; i < 100 && client.open_sockets() > 0; ++i) std::this_thread::sleep_for(20ms);
  return client.open_sockets() == 0;
}

// A send whose answer may never come: the test waits for it with a limit instead of hanging.
std::future<Status> send_later(WebSocketClient& client, uint64_t id, WsOutgoing message) {
  auto answered = std::make_shared<std::promise<Status>>();
  auto answer = answered->get_future();
  client.send("main", id, std::move(message), [answered](Status s) { answered->set_value(std::move(s)); });
  return answer;
}

bool answers_soon(std::future<Status>& answer) { return answer.wait_for(5s) == std::future_status::ready; }

// A send's refusal, "sent" when it went, "no answer" when none came within five seconds.
std::string refusal_of(std::future<Status>& answer) {
  if (!answers_soon(answer)) return "no answer";
  const Status status = answer.get();
  return status ? "sent" : status.error();
}

// A frame written byte by byte: the first byte (FIN, RSV bits and opcode) as given, a payload
// under 126 bytes, no mask.
std::string raw_frame(uint8_t first, const std::string& payload) {
  return std::string{static_cast<char>(first), static_cast<char>(payload.size())} + payload;
}

// A frame as only a client may send it: masked.
std::string masked_frame(uint8_t opcode, const std::string& payload) {
  const std::string key = "\x11\x22\x33\x44";
  std::string frame{static_cast<char>(0x80 | opcode), static_cast<char>(0x80 | payload.size())};
  frame += key;
  for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ key[i % 4]);
  return frame;
}

// A server that takes two frames, answers the second (a Close) with its own and hands both over.
NetServer::Handler take_two_frames_then_close(std::promise<std::vector<Conn::Frame>>& received) {
  return [&received](Conn& conn) {
    conn.ws_accept(conn.read_head());
    std::vector<Conn::Frame> frames{conn.ws_read(), conn.ws_read()};
    conn.ws_frame(CLOSE, frames[1].payload);
    received.set_value(frames);
  };
}

// A point where a server's handler waits until the test opens it.
class Gate {
 public:
  Gate() : waiter_(opened_.get_future().share()) {}
  void open() {
    if (!open_.exchange(true)) opened_.set_value();
  }
  std::shared_future<void> waiter() const { return waiter_; }

 private:
  std::promise<void> opened_;
  std::shared_future<void> waiter_;
  std::atomic<bool> open_{false};
};

// Opens the gates when the test ends, however it ends (declare it after the server).
struct OpenAtEnd {
  std::vector<Gate*> gates;
  ~OpenAtEnd() {
    for (Gate* gate : gates) gate->open();
  }
};

struct BrokenFrame {
  const char* name;
  std::string bytes;
  std::string cause;  // Beast's words for the rule it broke
};

json failure_item(const BrokenFrame& frame) {
  return json("the WebSocket connection failed: the server broke the WebSocket protocol (" + frame.cause + ")");
}

// Frames that break the protocol, as a hostile server sends them.
std::vector<BrokenFrame> broken_frames() {
  constexpr uint8_t FIN = 0x80, RSV1 = 0x40, RSV2 = 0x20, RSV3 = 0x10;
  return {
      {"masked frame", masked_frame(TEXT, "ping"), "the WebSocket frame was masked"},
      {"RSV1 without an extension", raw_frame(FIN | RSV1 | TEXT, "hi"),
       "the WebSocket frame contained illegal reserved bits"},
      {"RSV2", raw_frame(FIN | RSV2 | BINARY, "hi"), "the WebSocket frame contained illegal reserved bits"},
      {"RSV3 on a Ping", raw_frame(FIN | RSV3 | PING, "hi"), "the WebSocket frame contained illegal reserved bits"},
      {"Text not UTF-8", raw_frame(FIN | TEXT, "caf\xc3\x28"), "the WebSocket frame payload was not valid utf8"},
      {"fragmented Text not UTF-8", raw_frame(TEXT, "ok") + raw_frame(FIN | CONTINUATION, "\xff"),
       "the WebSocket frame payload was not valid utf8"},
      {"Text ending mid-character", raw_frame(FIN | TEXT, "caf\xc3"), "the WebSocket frame payload was not valid utf8"},
      {"Text ending mid-character before an empty last fragment",
       raw_frame(TEXT, "caf\xc3") + raw_frame(FIN | CONTINUATION, ""),
       "the WebSocket frame payload was not valid utf8"},
      {"Close reason not UTF-8", raw_frame(FIN | CLOSE, close_payload(1000, "bye\xff")),
       "the WebSocket close frame payload was not valid utf8"},
      {"Close code 1005", raw_frame(FIN | CLOSE, close_payload(1005, "")),
       "the WebSocket close frame reason code was invalid"},
      {"Close code 999", raw_frame(FIN | CLOSE, close_payload(999, "")),
       "the WebSocket close frame reason code was invalid"},
      {"Close code 1015", raw_frame(FIN | CLOSE, close_payload(1015, "")),
       "the WebSocket close frame reason code was invalid"},
      {"Close of one byte", raw_frame(FIN | CLOSE, "\x03"), "the WebSocket close frame payload size was invalid"},
      {"reserved data opcode", raw_frame(FIN | 3, ""), "the WebSocket frame contained an illegal opcode"},
      {"reserved control opcode", raw_frame(FIN | 11, ""), "the WebSocket frame contained an illegal opcode"},
      {"fragmented Ping", raw_frame(PING, "p"), "the WebSocket control frame was fragmented"},
      {"Ping over 125 bytes", "\x89\x7e\x00\x7e"s + std::string(126, 'p'),
       "the WebSocket control frame size was invalid"},
      {"Continuation without a start", raw_frame(FIN | CONTINUATION, "hi"),
       "the WebSocket continuation frame was unexpected"},
      {"Text inside a fragmented message", raw_frame(TEXT, "a") + raw_frame(FIN | TEXT, "b"),
       "the WebSocket data frame was unexpected"},
      {"length not in its shortest form", "\x81\x7e\x00\x02hi"s, "the WebSocket frame size was not canonical"},
  };
}

}  // namespace

TEST(WebSocketClient, ARefusedUpgradeNamesTheHttpStatus) {
  for (const std::string status : {"401 Unauthorized", "404 Not Found", "426 Upgrade Required"}) {
    NetServer server([&status](Conn& conn) {
      conn.read_head();
      conn.write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\n\r\n");
    });
    Items items;
    WebSocketClient client(scope_of(server));
    auto refused = connect(client, url(server), items);
    ASSERT_FALSE(refused) << status;
    EXPECT_EQ(refused.error(), "HTTP error: " + status);
  }
}

TEST(WebSocketClient, RefusesHostileAddressesBeforeConnecting) {
  NetServer server([](Conn& conn) { conn.ws_accept(conn.read_head()); });
  const std::string port = std::to_string(server.port());
  for (const std::string& address :
       {"ws://127.0.0.1\0.localhost:"s + port + "/ws", "ws://localhost:" + port + "/ws\r\nX-B: 1",
        "ws://user@127.0.0.1:" + port + "/ws", "ws://127.1:" + port + "/ws"}) {
    Items items;
    WebSocketClient client(scope_of(server));
    auto refused = connect(client, address, items);
    ASSERT_FALSE(refused) << address;
    EXPECT_TRUE(refused.error().starts_with("The address ws://")) << refused.error();
    EXPECT_TRUE(refused.error().find(" is not a valid URL") != std::string::npos) << refused.error();
  }
  EXPECT_EQ(server.accepted(), 0);
}

TEST(WebSocketClient, AHelloSentWithTheUpgradeArrivesFirst) {
  std::promise<std::string> seen_head;
  NetServer server([&](Conn& conn) {
    const std::string head = conn.read_head();
    seen_head.set_value(head);
    conn.ws_accept(head);
    conn.ws_frame(TEXT, R"({"type":"hello","agentId":"a1","pingMs":30000,"safetyPollMs":60000})");
    conn.ws_frame(TEXT, R"({"type":"job","jobId":"j1"})");
    conn.ws_read();  // until the client goes
  });
  Items items;
  WebSocketClient client(scope_of(server));
  auto id = connect(client, url(server), items,
                    {{"Authorization", "Bearer token-1"}, {"User-Agent", "Quillmere Pellomar/0.3.2"}, {"Origin", ""}});
  ASSERT_TRUE(id) << id.error();
  const auto got = items.wait(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], text_item(R"({"type":"hello","agentId":"a1","pingMs":30000,"safetyPollMs":60000})"));
  EXPECT_EQ(got[1], text_item(R"({"type":"job","jobId":"j1"})"));
  const std::string head = seen_head.get_future().get();
  EXPECT_TRUE(head.starts_with("GET /api/print-agents/ws HTTP/1.1\r\n")) << head;
  EXPECT_EQ(test_support::header_value(head, "Authorization"), "Bearer token-1");
  EXPECT_EQ(test_support::header_value(head, "User-Agent"), "Quillmere Pellomar/0.3.2");
  EXPECT_EQ(test_support::header_value(head, "Origin"), std::nullopt);
}

TEST(WebSocketClient, FragmentsBinaryPingAndPongArriveInOrder) {
  std::promise<Conn::Frame> answer_to_ping;
  NetServer server([&](Conn& conn) {
    conn.ws_accept(conn.read_head());
    conn.ws_frame(TEXT, "hel", false);
    conn.ws_frame(CONTINUATION, "lo ", false);
    conn.ws_frame(PING, "p1");  // a control frame between fragments
    conn.ws_frame(CONTINUATION, "world", true);
    conn.ws_frame(BINARY, std::string("\x00\x01\xff", 3));
    conn.ws_frame(PONG, "p2");
    answer_to_ping.set_value(conn.ws_read());
    conn.ws_read();
  });
  Items items;
  WebSocketClient client(scope_of(server));
  ASSERT_TRUE(connect(client, url(server), items));
  const auto got = items.wait(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], json({{"type", "Ping"}, {"data", {112, 49}}}));
  EXPECT_EQ(got[1], text_item("hello world"));
  EXPECT_EQ(got[2], json({{"type", "Binary"}, {"data", {0, 1, 255}}}));
  EXPECT_EQ(got[3], json({{"type", "Pong"}, {"data", {112, 50}}}));
  const Conn::Frame pong = answer_to_ping.get_future().get();
  EXPECT_TRUE(pong.ok);
  EXPECT_EQ(pong.opcode, PONG);
  EXPECT_EQ(pong.payload, "p1");
}

TEST(WebSocketClient, BinaryItemsCarryEveryByteValue) {
  std::string every_byte;
  for (int i = 0; i < 256; ++i) every_byte += static_cast<char>(i);
  NetServer server([&](Conn& conn) {
    conn.ws_accept(conn.read_head());
    conn.ws_frame(BINARY, every_byte);
    conn.ws_frame(BINARY, "");
    conn.ws_read();
  });
  Items items;
  WebSocketClient client(scope_of(server));
  ASSERT_TRUE(connect(client, url(server), items));
  const auto got = items.wait(2);
  ASSERT_EQ(got.size(), 2u);
  json values = json::array();
  for (int i = 0; i < 256; ++i) values.push_back(i);
  EXPECT_EQ(got[0], json({{"type", "Binary"}, {"data", values}}));
  EXPECT_EQ(got[1], json({{"type", "Binary"}, {"data", json::array()}}));
}

TEST(WebSocketClient, AMessageOverTheLimitEndsTheSocket) {
  struct Case {
    const char* name;
    hosta::WebSocketLimits limits;
    std::vector<std::pair<uint8_t, size_t>> frames;  // opcode and payload size of the last message
    std::string failure;
  };
  const hosta::WebSocketLimits small{.max_message = 1000};
  const std::vector<Case> cases{
      {"text over the default", {}, {{TEXT, hosta::WEBSOCKET_MESSAGE_LIMIT + 1}}, "larger than 1 MiB"},
      {"binary one over", small, {{BINARY, 1001}}, "larger than 1000 bytes"},
      {"fragments that add up", small, {{BINARY, 600}, {CONTINUATION, 600}}, "larger than 1000 bytes"},
  };
  for (const Case& c : cases) {
    NetServer server([&](Conn& conn) {
      conn.ws_accept(conn.read_head());
      conn.ws_frame(BINARY, std::string(c.limits.max_message, 'a'));  // at the limit: arrives
      for (size_t i = 0; i < c.frames.size(); ++i)
        conn.ws_frame(c.frames[i].first, std::string(c.frames[i].second, 'b'), i + 1 == c.frames.size());
      conn.ws_read();
    });
    Items items;
    WebSocketClient client(scope_of(server), {}, c.limits);
    ASSERT_TRUE(connect(client, url(server), items)) << c.name;
    const auto got = items.wait(2);
    ASSERT_EQ(got.size(), 2u) << c.name;
    EXPECT_EQ(got[0]["data"].size(), c.limits.max_message) << c.name;
    EXPECT_EQ(got[1], json("the WebSocket connection failed: the server sent a message " + c.failure)) << c.name;
    EXPECT_TRUE(all_freed(client)) << c.name;
  }
}

TEST(WebSocketClient, AFloodWaitsForThePageThenArrivesInOrder) {
  // Far more than loopback's socket buffers hold, so a server that is not slowed finishes.
  constexpr size_t MESSAGE = 512 << 10, COUNT = 96;
  std::atomic<size_t> written{0};
  NetServer server([&](Conn& conn) {
    conn.ws_accept(conn.read_head());
    for (size_t i = 0; i < COUNT; ++i) {
      conn.ws_frame(BINARY, std::string(MESSAGE, static_cast<char>(i)));
      ++written;
    }
    conn.ws_read();
  });
  SlowPage page;
  WebSocketClient client(scope_of(server));
  ASSERT_TRUE(connect(client, url(server), page));
  const auto before = page.settle();
  EXPECT_GT(before.size(), 0u);
  EXPECT_LT(written.load(), COUNT) << "the server's sends never had to wait";
  // Read beyond the budget: at most the one message under way when it filled.
  EXPECT_LE(page.flow()->outstanding(), hosta::CHANNEL_BUDGET + (MESSAGE / 3 + 1) * 4 + 2 * hosta::CHANNEL_ITEM_COST);

  const auto got = page.take_until(COUNT);
  ASSERT_EQ(got.size(), COUNT);
  for (size_t i = 0; i < COUNT; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].type, "Binary");
    EXPECT_EQ(got[i].size, MESSAGE);
    EXPECT_EQ(got[i].head, std::string(32, static_cast<char>(i)));
  }
}

TEST(WebSocketClient, PingsPastTheBudgetAreDroppedWhileMessagesWait) {
  constexpr int PINGS = 100;
  NetServer server([&](Conn& conn) {
    conn.ws_accept(conn.read_head());
    for (int i = 0; i < PINGS; ++i) conn.ws_frame(PING, "p");
    conn.ws_frame(TEXT, "after the pings");
    conn.ws_frame(TEXT, "after the budget");
    for (int i = 0; i < PINGS; ++i) conn.ws_read();  // the pongs
    conn.ws_read();
  });
  SlowPage page(4 * hosta::CHANNEL_ITEM_COST);
  WebSocketClient client(scope_of(server));
  ASSERT_TRUE(connect(client, url(server), page));
  const auto before = page.settle();
  ASSERT_GE(before.size(), 2u);
  EXPECT_LE(before.size(), 6u) << "pings past the budget reached the page";
  EXPECT_EQ(before.front().type, "Ping");
  // The message whose read had begun arrives; the next waits for the page.
  EXPECT_EQ(before.back().type, "Text");
  EXPECT_EQ(before.back().head, "after the pings");

  const auto got = page.take_until(before.size() + 1);
  ASSERT_EQ(got.size(), before.size() + 1);
  EXPECT_EQ(got.back().head, "after the budget");
}

TEST(WebSocketClient, AFloodOfTinyMessagesIsHeldByTheirCountNotOnlyTheirBytes) {
  // One-byte texts, three bytes each on the wire, many times what loopback's socket buffers hold.
  const std::string chunk = [] {
    std::string frames;
    for (int i = 0; i < 21845; ++i) frames += "\x81\x01x";
    return frames;
  }();
  constexpr size_t CHUNKS = 384;
  std::atomic<size_t> written{0};
  NetServer server([&](Conn& conn) {
    conn.ws_accept(conn.read_head());
    for (size_t i = 0; i < CHUNKS && conn.write(chunk); ++i) ++written;
  });
  SlowPage page;
  WebSocketClient client(scope_of(server));
  ASSERT_TRUE(connect(client, url(server), page));
  const auto before = page.settle();
  EXPECT_LT(written.load(), CHUNKS) << "the server's sends never had to wait";
  // Each item costs the page more than its bytes: the budget holds a count of them.
  EXPECT_GT(before.size(), 0u);
  EXPECT_LE(before.size(), hosta::CHANNEL_BUDGET / hosta::CHANNEL_ITEM_COST + 1);

  const auto got = page.take_until(before.size() + 20000);
  ASSERT_GE(got.size(), before.size() + 20000) << "the reads did not go on once the page took its items";
  EXPECT_EQ(got.back().type, "Text");
  EXPECT_EQ(got.back().head, "x");
}

TEST(WebSocketClient, ServerCloseCodesArriveWithTheirReasons) {
  for (const auto& [code, reason] : std::vector<std::pair<uint16_t, std::string>>{
           {4000, "Replaced by a newer connection"}, {4001, "Agent removed"}, {4002, "No ping for 100 s"}}) {
    std::promise<Conn::Frame> reply;
    NetServer server([&](Conn& conn) {
      conn.ws_accept(conn.read_head());
      conn.ws_frame(CLOSE, close_payload(code, reason));
      reply.set_value(conn.ws_read());
    });
    Items items;
    WebSocketClient client(scope_of(server));
    ASSERT_TRUE(connect(client, url(server), items));
    const auto got = items.wait(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], json({{"type", "Close"}, {"data", {{"code", code}, {"reason", reason}}}}));
    const Conn::Frame answered = reply.get_future().get();
    EXPECT_EQ(answered.opcode, CLOSE);
    EXPECT_TRUE(all_freed(client));
  }
}

TEST(WebSocketClient, AServersCloseArrivesWhileTheServerHoldsTheConnection) {
  std::promise<void> released;
  auto until = released.get_future().share();
  NetServer server([until](Conn& conn) {
    conn.ws_accept(conn.read_head());
    conn.ws_frame(CLOSE, close_payload(4001, "Agent removed"));
    while (conn.ws_read().ok) {
    }
    until.wait_for(10s);  // and never hangs up
  });
  Release release{released};
  Items items;
  WebSocketClient client(scope_of(server), {}, {.closing = 100ms});
  ASSERT_TRUE(connect(client, url(server), items));
  const auto got = items.wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], close_item(4001, "Agent removed"));
  EXPECT_TRUE(all_freed(client));
}

TEST(WebSocketClient, APagesCloseThatTheServerNeverAnswersEndsTheSocket) {
  std::promise<void> released;
  auto until = released.get_future().share();
  NetServer server([until](Conn& conn) {
    conn.ws_accept(conn.read_head());
    while (conn.ws_read().opcode != CLOSE) {
    }
    until.wait_for(10s);  // no answer, no hang-up
  });
  Release release{released};
  Items items;
  WebSocketClient client(scope_of(server), {}, {.closing = 100ms});
  auto id = connect(client, url(server), items);
  ASSERT_TRUE(id);
  EXPECT_TRUE(send(client, id.value(), {.kind = WsOutgoing::Kind::Close, .code = 1000, .reason = "bye"}));
  const auto got = items.wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], json("the WebSocket connection failed: the server did not answer the Close in time"));
  EXPECT_TRUE(all_freed(client));
}

// The page's Close goes out while a message is on its way in: the socket still ends with the
// server's Close, not with a failure.
TEST(WebSocketClient, APagesCloseCrossingAMessageEndsWithTheServersClose) {
  NetServer server([](Conn& conn) {
    conn.ws_accept(conn.read_head());
    Conn::Frame frame;
    while ((frame = conn.ws_read()).ok && frame.opcode != CLOSE) {
    }
    conn.ws_frame(TEXT, "late news");  // sent after the client's Close went out
    conn.ws_frame(CLOSE, frame.payload);
  });
  Items items;
  WebSocketClient client(scope_of(server));
  auto id = connect(client, url(server), items);
  ASSERT_TRUE(id);
  EXPECT_TRUE(send(client, id.value(), {.kind = WsOutgoing::Kind::Close, .code = 1000, .reason = "bye"}));
  const auto got = items.wait(1);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), close_item(1000, "bye"));
  EXPECT_TRUE(all_freed(client));
}

TEST(WebSocketClient, AServerVanishingMidFrameIsOneErrorText) {
  NetServer server([](Conn& conn) {
    conn.ws_accept(conn.read_head());
    conn.write(
        std::string("\x81\x0a"
                    "abc",
                    5));  // a 10-byte text frame, cut after 3
    conn.close();
  });
  Items items;
  WebSocketClient client(scope_of(server));
  auto id = connect(client, url(server), items);
  ASSERT_TRUE(id);
  const auto got = items.wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], json("the WebSocket connection failed: connection closed before the message was complete"));
  EXPECT_TRUE(all_freed(client));
  auto late = send(client, id.value(), {.text = "ping"});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "There is no open WebSocket with the id " + std::to_string(id.value()) + ".");
}

// A server that breaks the protocol and then keeps TCP open: the connection fails at once with
// one error item, the calls that follow are answered, and the socket's descriptor goes without
// waiting for the server to hang up or for the closing limit.
TEST(WebSocketClient, AFrameThatBreaksTheProtocolFailsTheConnectionAtOnce) {
  const auto& pki = test_support::TestPki::get();
  for (const bool tls : {false, true}) {
    for (const BrokenFrame& c : broken_frames()) {
      const std::string name = std::string(c.name) + (tls ? " over TLS" : "");
      std::promise<void> released, hung_up;
      auto until = released.get_future().share();
      NetServer server(
          [&, until](Conn& conn) {
            conn.ws_accept(conn.read_head());
            conn.write(c.bytes);
            while (conn.ws_read().ok) {
            }
            hung_up.set_value();  // the client's end is gone
            until.wait_for(10s);  // and this end never hangs up
          },
          tls ? std::optional(pki.good) : std::nullopt);
      Release release{released};
      Items items;
      // A closing limit far away: only the failure itself may end the socket.
      WebSocketClient client(scope_of(server), hosta::TlsTrust{pki.authority}, {.closing = 60s});
      auto id = connect(client, (tls ? "wss" : "ws") + url(server).substr(2), items);
      ASSERT_TRUE(id) << name << ": " << id.error();
      const std::vector<json> failed{failure_item(c)};
      EXPECT_EQ(items.wait(1), failed) << name;
      auto sent = send_later(client, id.value(), {.text = "ping"});
      auto closed = send_later(client, id.value(), {.kind = WsOutgoing::Kind::Close, .code = 1000, .reason = "bye"});
      EXPECT_TRUE(answers_soon(sent) && !sent.get()) << name;
      EXPECT_TRUE(answers_soon(closed) && !closed.get()) << name;
      EXPECT_EQ(hung_up.get_future().wait_for(5s), std::future_status::ready) << name;
      EXPECT_TRUE(all_freed(client)) << name;
      EXPECT_EQ(items.wait(1), failed) << name;  // and nothing after it
    }
  }
}

// The same frames while a send waits on a server that reads nothing: failing the connection
// does not wait for that write. The error item comes at once, the send and the calls after it
// are answered, and the server finds the socket closed once it reads.
TEST(WebSocketClient, AFrameThatBreaksTheProtocolFailsTheConnectionWhileASendIsStuck) {
  const auto& pki = test_support::TestPki::get();
  for (const bool tls : {false, true}) {
    for (const BrokenFrame& c : broken_frames()) {
      const std::string name = std::string(c.name) + (tls ? " over TLS" : "");
      std::promise<void> hung_up;
      Gate bad_frame, server_reads;
      NetServer server(
          [&, bad_frame = bad_frame.waiter(), server_reads = server_reads.waiter()](Conn& conn) {
            conn.ws_accept(conn.read_head());
            bad_frame.wait_for(10s);
            conn.write(c.bytes);
            server_reads.wait_for(10s);
            while (conn.ws_read().ok) {
            }
            hung_up.set_value();
          },
          tls ? std::optional(pki.good) : std::nullopt);
      const OpenAtEnd open_at_end{{&bad_frame, &server_reads}};
      Items items;
      WebSocketClient client(scope_of(server), hosta::TlsTrust{pki.authority}, {.closing = 60s});
      auto id = connect(client, (tls ? "wss" : "ws") + url(server).substr(2), items);
      ASSERT_TRUE(id) << name << ": " << id.error();
      // Far more than the connection's buffers hold.
      auto sent = send_later(client, id.value(), {.text = std::string(16 << 20, 'x')});
      ASSERT_EQ(sent.wait_for(100ms), std::future_status::timeout) << name;
      bad_frame.open();
      EXPECT_EQ(items.wait(1), std::vector<json>{failure_item(c)}) << name;
      EXPECT_EQ(refusal_of(sent), "The WebSocket message could not be sent: operation aborted") << name;
      const std::string gone = "There is no open WebSocket with the id " + std::to_string(id.value()) + ".";
      auto later = send_later(client, id.value(), {.text = "ping"});
      auto closed = send_later(client, id.value(), {.kind = WsOutgoing::Kind::Close, .code = 1000, .reason = "bye"});
      EXPECT_EQ(refusal_of(later), gone) << name;
      EXPECT_EQ(refusal_of(closed), gone) << name;
      EXPECT_TRUE(all_freed(client)) << name;
      server_reads.open();
      EXPECT_EQ(hung_up.get_future().wait_for(5s), std::future_status::ready) << name;
    }
  }
}

// A page's Close waits behind a send that a server which never reads cannot take: the Close's
// time limit runs from the moment the page asks, and the socket ends with it.
TEST(WebSocketClient, APagesCloseBehindAStuckSendKeepsItsTimeLimit) {
  std::promise<void> released;
  auto until = released.get_future().share();
  NetServer server([until](Conn& conn) {
    conn.ws_accept(conn.read_head());
    until.wait_for(20s);  // never reads, never hangs up
  });
  Release release{released};
  Items items;
  WebSocketClient client(scope_of(server), {}, {.closing = 100ms});
  auto id = connect(client, url(server), items);
  ASSERT_TRUE(id);
  // More than the loopback's buffers hold, so the write stays pending.
  auto sent = send_later(client, id.value(), {.text = std::string(64 << 20, 'x')});
  auto closed = send_later(client, id.value(), {.kind = WsOutgoing::Kind::Close, .code = 1000, .reason = "bye"});
  ASSERT_TRUE(answers_soon(sent));
  ASSERT_TRUE(answers_soon(closed));
  EXPECT_FALSE(sent.get());
  const auto got = items.wait(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], json("the WebSocket connection failed: the server did not answer the Close in time"));
  EXPECT_TRUE(all_freed(client));
}

TEST(WebSocketClient, SendsTextAndCloseAndFreesTheSocket) {
  std::promise<std::vector<Conn::Frame>> received;
  NetServer server(take_two_frames_then_close(received));
  Items items;
  WebSocketClient client(scope_of(server));
  auto id = connect(client, url(server), items);
  ASSERT_TRUE(id);
  ASSERT_TRUE(send(client, id.value(), {.text = "ping"}));
  ASSERT_TRUE(
      send(client, id.value(), {.kind = WsOutgoing::Kind::Close, .code = 1000, .reason = "Disconnected by client"}));
  const auto frames = received.get_future().get();
  EXPECT_EQ(frames[0].opcode, TEXT);
  EXPECT_EQ(frames[0].payload, "ping");
  EXPECT_EQ(frames[1].opcode, CLOSE);
  EXPECT_EQ(frames[1].payload, close_payload(1000, "Disconnected by client"));
  EXPECT_TRUE(all_freed(client));
}

TEST(WebSocketClient, ClosingAWindowsSocketsFreesThem) {
  NetServer server([](Conn& conn) {
    conn.ws_accept(conn.read_head());
    conn.ws_read();
  });
  Items items;
  WebSocketClient client(scope_of(server));
  ASSERT_TRUE(connect(client, url(server), items));
  ASSERT_EQ(client.open_sockets(), 1u);
  client.close_owned_by("main");
  EXPECT_TRUE(all_freed(client));
}

TEST(WebSocketClient, ClosingAWindowFreesASocketThatWaitsForThePage) {
  NetServer server([](Conn& conn) {
    conn.ws_accept(conn.read_head());
    conn.ws_frame(TEXT, "fills the budget");
    conn.ws_frame(TEXT, "waits");
    conn.ws_read();
  });
  SlowPage page(1);
  WebSocketClient client(scope_of(server));
  ASSERT_TRUE(connect(client, url(server), page));
  ASSERT_EQ(page.settle().size(), 1u);
  client.close_owned_by("main");
  EXPECT_TRUE(all_freed(client));
}

TEST(WebSocketClient, ASocketWhosePageWentWhileItOpenedIsClosedNotKept) {
  std::promise<void> head_read, accept;
  std::promise<bool> server_saw_more;
  auto accepting = accept.get_future();
  NetServer server([&](Conn& conn) {
    const std::string head = conn.read_head();
    head_read.set_value();
    accepting.wait();
    conn.ws_accept(head);
    server_saw_more.set_value(conn.ws_read().ok);
  });
  SlowPage page;
  WebSocketClient client(scope_of(server));
  std::promise<Result<uint64_t>> answered;
  client.connect(
      url(server), {}, "main", page.sink(), [&](Result<uint64_t> id) { answered.set_value(std::move(id)); },
      page.flow());
  head_read.get_future().wait();
  // The page's end, as the shell meets it: its sockets closed, then its channels.
  client.close_owned_by("main");
  page.flow()->close();
  accept.set_value();

  const Result<uint64_t> id = answered.get_future().get();
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(),
            "The WebSocket connection to " + url(server) + " was closed: the page that opened it has gone.");
  auto saw = server_saw_more.get_future();
  ASSERT_EQ(saw.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(saw.get()) << "the server's connection ends";
  EXPECT_TRUE(all_freed(client));
}

TEST(WebSocketClient, InvokeToolKeepsASocketOpenBetweenLines) {
  std::mutex lock;
  std::vector<std::string> read;  // the payloads of the frames the server read, in order
  NetServer server([&](Conn& conn) {
    conn.ws_accept(conn.read_head());
    conn.ws_frame(TEXT, "hello");
    for (;;) {
      Conn::Frame frame = conn.ws_read();
      if (!frame.ok) return;
      {
        std::lock_guard guard(lock);
        read.push_back(frame.payload);
      }
      if (frame.opcode == CLOSE) return conn.ws_frame(CLOSE, frame.payload);
      conn.ws_frame(TEXT, "echo " + frame.payload);
    }
  });
  test_support::DataHome home;
  const std::string input =
      "websocket.connect {\"url\":\"" + url(server) +
      "\",\"onMessage\":\"__HOSTA_CHANNEL__:7\"}\n"
      "websocket.send {\"id\":1,\"message\":{\"type\":\"Text\",\"data\":\"ping\"}}\n"
      "websocket.send {\"id\":1,\"message\":{\"type\":\"Close\",\"data\":{\"code\":1000,\"reason\":\"bye\"}}}\n";
  // Without a widened scope the tool has the station's own, which does not hold the test's port.
  const std::string address = url(server);
  auto refused = test_support::run_tool(
      {PELLOMAR_INVOKE, "websocket.connect", R"({"url":")" + address + R"(","onMessage":"__HOSTA_CHANNEL__:7"})"}, "",
      {{"XDG_DATA_HOME", home.root().string()}});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(
      refused.out,
      json("The address " + address + " is outside the HTTP scope of this program, so no request was sent.").dump() +
          "\n");
  EXPECT_EQ(server.accepted(), 0);
  const std::string scope = "http://localhost:" + std::to_string(server.port()) + "/*";
  auto ran = test_support::run_tool({PELLOMAR_INVOKE, "-"}, input,
                                    {{"XDG_DATA_HOME", home.root().string()}, {"PELLOMAR_INVOKE_SCOPE", scope}});
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_EQ(ran.out, "ok 1\nok null\nok null\n");
  // Both lines' frames went out on the one connection.
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(read, (std::vector<std::string>{"ping", close_payload(1000, "bye")}));
  }
  // The tool sends its lines without waiting for items, so the hello and the echo each may cross
  // the Close: one that arrives after the Close went out is dropped, as a browser drops it. What
  // arrives keeps its order, and the socket ends with the server's Close either way.
  const std::vector<std::string> messages = {R"({"data":"hello","type":"Text"})",
                                             R"({"data":"echo ping","type":"Text"})"};
  std::vector<std::string> items;
  std::istringstream lines(ran.err);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("channel 7 ")) items.push_back(line);
  ASSERT_FALSE(items.empty()) << ran.err;
  ASSERT_LE(items.size(), messages.size() + 1) << ran.err;
  const size_t last = items.size() - 1;
  for (size_t i = 0; i < last; ++i) EXPECT_EQ(items[i], "channel 7 " + std::to_string(i) + " " + messages[i]);
  EXPECT_EQ(items[last],
            "channel 7 " + std::to_string(last) + R"( {"data":{"code":1000,"reason":"bye"},"type":"Close"})");
}

// A ws address is read as its http form and a wss address as its https form against the
// program's scope, so the pages reach by WebSocket only what they reach by HTTP.
TEST(WebSocketScope, TheProgramsScopeReadsWsAsHttpAndWssAsHttps) {
  auto context = generated_context();
  ASSERT_TRUE(context) << context.error();
  const hosta::HttpScope scope(context.value().http_scope);
  const std::string domain = build_constants::MAKER_DOMAIN;
  const std::vector<std::pair<std::string, bool>> cases = {
      {"ws://localhost:3000/api/print-agents/ws", true},
      {"ws://shop.localhost:3000/api/print-agents/ws", true},
      {"ws://localhost:8787/api/print-agents/ws", true},
      {"ws://shop.localhost:8787/api/print-agents/ws", true},
      {"wss://" + domain + "/api/print-agents/ws", true},
      {"wss://shop." + domain + "/api/print-agents/ws", true},
      {"ws://127.0.0.1:9100/", false},  // a printer's port
      {"ws://127.0.0.1:3000/api/print-agents/ws", false},
      {"ws://localhost:3001/api/print-agents/ws", false},
      {"wss://localhost:3000/api/print-agents/ws", false},
      {"ws://" + domain + "/api/print-agents/ws", false},
      {"ws://shop." + domain + "/api/print-agents/ws", false},
      {"wss://" + domain + ":8443/api/print-agents/ws", false},
      {"wss://" + domain + ".evil.test/api/print-agents/ws", false},
  };
  for (const auto& [address, inside] : cases) {
    auto url = hosta::parse_url(address, {"ws", "wss"});
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(hosta::socket_in_scope(scope, url.value()), inside) << address;
  }
}

// Windows calling the WebSocket extension straight, answered as the bridge would answer them.
class Windows {
 public:
  explicit Windows(std::vector<std::string> scope) : extension_(hosta::websocket_extension(std::move(scope))) {
    app_.app().on_channel([](std::string_view, uint64_t, uint64_t, const std::string&) {});
  }
  hosta::Answer call(const std::string& window, const std::string& command, const json& args) {
    std::promise<hosta::Answer> answered;
    auto answer = answered.get_future();
    hosta::Invoke call{command, args, &app_.app(),
                       hosta::Responder([&answered](hosta::Answer a) { answered.set_value(a); }), window};
    EXPECT_TRUE(extension_->handle(call)) << command;
    return answer.get();
  }
  hosta::Answer connect(const std::string& window, const std::string& address) {
    return call(window, "websocket.connect", {{"url", address}, {"onMessage", "__HOSTA_CHANNEL__:1"}});
  }

 private:
  test_support::TestApp app_;
  std::unique_ptr<hosta::Extension> extension_;
};

hosta::Answer refusal(const std::string& sentence) { return {false, json(sentence).dump()}; }

TEST(WebSocketScope, AnAddressOutsideTheScopeIsRefusedBeforeAnyConnection) {
  NetServer server([](Conn& conn) {
    conn.ws_accept(conn.read_head());
    conn.ws_read();
  });
  const std::string port = std::to_string(server.port());
  auto context = generated_context();
  ASSERT_TRUE(context) << context.error();
  Windows program(context.value().http_scope);
  const auto outside = [](const std::string& address) {
    return refusal("The address " + address + " is outside the HTTP scope of this program, so no request was sent.");
  };
  const std::vector<std::pair<std::string, hosta::Answer>> cases = {
      {"ws://127.0.0.1:" + port + "/", outside("ws://127.0.0.1:" + port + "/")},
      {"ws://localhost:" + port + "/api/print-agents/ws", outside("ws://localhost:" + port + "/api/print-agents/ws")},
      {"wss://localhost:" + port + "/api/print-agents/ws", outside("wss://localhost:" + port + "/api/print-agents/ws")},
      {"http://localhost:" + port + "/api/print-agents/ws",
       refusal("The address http://localhost:" + port + "/api/print-agents/ws does not use a supported scheme.")},
  };
  for (const auto& [address, wanted] : cases) {
    const hosta::Answer got = program.connect("main", address);
    EXPECT_EQ(got.ok, wanted.ok) << address;
    EXPECT_EQ(got.json, wanted.json) << address;
  }
  EXPECT_EQ(server.accepted(), 0);
  // The same listener, inside a scope that names it.
  Windows allowed({"http://localhost:" + port + "/*"});
  const hosta::Answer opened = allowed.connect("main", url(server));
  EXPECT_TRUE(opened.ok) << opened.json;
  EXPECT_EQ(server.accepted(), 1);
}

TEST(WebSocketScope, ASocketTakesSendsOnlyFromTheWindowThatOpenedIt) {
  std::promise<std::vector<Conn::Frame>> received;
  NetServer server(take_two_frames_then_close(received));
  Windows windows({"http://localhost:" + std::to_string(server.port()) + "/*"});
  const hosta::Answer opened = windows.connect("main", url(server));
  ASSERT_TRUE(opened.ok) << opened.json;
  const json id = json::parse(opened.json);
  const json close = {{"type", "Close"}, {"data", {{"code", 1000u}, {"reason", "bye"}}}};
  for (const json& message : {text_item("from settings"), close}) {
    const hosta::Answer got = windows.call("settings", "websocket.send", {{"id", id}, {"message", message}});
    EXPECT_FALSE(got.ok) << message;
    EXPECT_EQ(got.json, json("There is no open WebSocket with the id " + id.dump() + ".").dump()) << message;
  }
  // The socket is still open, and only its window's messages reach the server.
  EXPECT_TRUE(windows.call("main", "websocket.send", {{"id", id}, {"message", text_item("from main")}}).ok);
  EXPECT_TRUE(windows.call("main", "websocket.send", {{"id", id}, {"message", close}}).ok);
  auto frames = received.get_future();
  ASSERT_EQ(frames.wait_for(5s), std::future_status::ready);
  const auto got = frames.get();
  EXPECT_EQ(got[0].opcode, TEXT);
  EXPECT_EQ(got[0].payload, "from main");
  EXPECT_EQ(got[1].opcode, CLOSE);
  EXPECT_EQ(got[1].payload, close_payload(1000, "bye"));
}

}  // namespace pellomar
