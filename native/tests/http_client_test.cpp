// The HTTP client against real loopback servers: statuses, bodies, time limits, dropped
// connections, redirects and the scope, which is checked before any connection.
#include "hosta/http_client.h"

#include <chrono>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <gtest/gtest.h>

#include "hosta/net_connect.h"
#include "hosta/network_extensions.h"
#include "src/build_config.h"
#include "tests/net_server.h"

namespace pellomar {

using namespace std::chrono_literals;
using namespace std::string_literals;
using hosta::HttpClient;
using hosta::HttpRequest;
using hosta::HttpResponse;
using test_support::Conn;
using test_support::NetServer;

namespace {

Result<HttpResponse> fetch(HttpClient& client, HttpRequest request) {
  std::promise<Result<HttpResponse>> answered;
  auto answer = answered.get_future();
  client.fetch(std::move(request), [&answered](Result<HttpResponse> r) { answered.set_value(std::move(r)); });
  return answer.get();
}

std::vector<std::string> scope_for(uint16_t port) {
  return {"http://localhost:" + std::to_string(port) + "/*", "https://localhost:" + std::to_string(port) + "/*"};
}

std::string base(const NetServer& server) { return "http://localhost:" + std::to_string(server.port()); }

void answer(Conn& conn, const std::string& status, const std::string& body, const std::string& extra = "") {
  conn.read_head();
  conn.write("HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" +
             body);
}

}  // namespace

TEST(HttpClient, AnswersStatusHeadersAndBodyOfEachStatus) {
  struct Case {
    std::string status;
    unsigned code;
    std::string body;
  };
  const std::vector<Case> cases = {{"200 OK", 200, "{\"ok\":true}"},
                                   {"201 Created", 201, "made"},
                                   {"204 No Content", 204, ""},
                                   {"401 Unauthorized", 401, "{\"error\":\"Unauthorized\"}"},
                                   {"404 Not Found", 404, "nothing here"},
                                   {"500 Internal Server Error", 500, "broken"}};
  for (const auto& c : cases) {
    NetServer server([&c](Conn& conn) { answer(conn, c.status, c.body, "X-Kind: test\r\n"); });
    HttpClient client(hosta::HttpScope(scope_for(server.port())));
    auto response = fetch(client, {.url = base(server) + "/api/x"});
    ASSERT_TRUE(response) << c.status << ": " << response.error();
    EXPECT_EQ(response.value().status, c.code);
    EXPECT_EQ(response.value().body, c.body);
    const auto& headers = response.value().headers;
    EXPECT_NE(std::find(headers.begin(), headers.end(), std::pair<std::string, std::string>("X-Kind", "test")),
              headers.end());
  }
}

TEST(HttpClient, ReadsChunkedAndLargeBodies) {
  NetServer chunked([](Conn& conn) {
    conn.read_head();
    conn.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n");
    std::this_thread::sleep_for(50ms);
    conn.write("1\r\n \r\n5\r\nworld\r\n0\r\n\r\n");
  });
  HttpClient client(hosta::HttpScope(scope_for(chunked.port())));
  auto response = fetch(client, {.url = base(chunked) + "/c"});
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response.value().body, "hello world");

  std::string big(5 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  NetServer large([&big](Conn& conn) { answer(conn, "200 OK", big); });
  HttpClient large_client(hosta::HttpScope(scope_for(large.port())));
  auto large_response = fetch(large_client, {.url = base(large) + "/big"});
  ASSERT_TRUE(large_response) << large_response.error();
  EXPECT_TRUE(large_response.value().body == big);
}

TEST(HttpClient, SlowAnswersMeetTheTimeLimits) {
  NetServer slow_head([](Conn& conn) {
    conn.read_head();
    std::this_thread::sleep_for(1500ms);
    conn.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  NetServer slow_body([](Conn& conn) {
    conn.read_head();
    conn.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nok");
    std::this_thread::sleep_for(1500ms);
    conn.write("ok");
  });
  hosta::HttpLimits limits;
  limits.total = 400ms;
  HttpClient client(hosta::HttpScope(scope_for(slow_head.port())), {}, limits);
  auto late = fetch(client, {.url = base(slow_head) + "/slow"});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "error sending request for url (" + base(slow_head) + "/slow): operation timed out");

  HttpClient body_client(hosta::HttpScope(scope_for(slow_body.port())), {}, limits);
  auto trickle = fetch(body_client, {.url = base(slow_body) + "/slow"});
  ASSERT_FALSE(trickle);
  EXPECT_EQ(trickle.error(),
            "error reading the response body from url (" + base(slow_body) + "/slow): operation timed out");

  // The call's own limit takes the place of the client's.
  HttpClient patient(hosta::HttpScope(scope_for(slow_head.port())), {}, limits);
  auto waited = fetch(patient, {.url = base(slow_head) + "/slow", .timeout = 5000ms});
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_EQ(waited.value().body, "ok");
}

// A server that never ends a part of its answer: the client refuses the answer once that part
// outgrows its limit, or once the time limit passes, and closes the connection, which cuts
// the server off before it has sent all it meant to.
TEST(HttpClient, RefusesAnswersThatNeverEnd) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string name;
    std::string start;          // sent once
    std::string repeated;       // then sent again and again
    std::string cause;          // of the refusal
    bool while_reading = true;  // the refusal is one of the body, not of the head
    bool drip = false;          // one byte at a time with a pause, past the time limit
    bool streamed = false;      // the body goes to a sink, which keeps nothing
  };
  const std::vector<Case> cases = {
      {"chunk line with an extension", chunked + "1;x=", "e", "a chunk line is longer than 16384 bytes"},
      {"chunk size digits", chunked, "0", "a chunk line is longer than 16384 bytes"},
      {"trailer line", chunked + "1\r\na\r\n0\r\nX-Tail: ", "t", "the trailers are longer than 16384 bytes"},
      {"trailer lines", chunked + "0\r\n", "X-Tail: t\r\n", "the trailers are longer than 16384 bytes"},
      {"head", "HTTP/1.1 200 OK\r\nX-Big: ", "b", "the answer's head is longer than 8192 bytes", false},
      {"interim answers", "", "HTTP/1.1 100 Continue\r\n\r\n", "the server sent more than 16 interim answers", false},
      {"slow drip", chunked + "1;x=", "e", "operation timed out", true, true},
      {"endless small chunks", chunked, "1\r\na\r\n", "operation timed out", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> cut_off{false};
    NetServer server([&c, &cut_off](Conn& conn) {
      conn.read_head();
      if (!conn.write(c.start)) return cut_off.store(true);
      std::string block;
      while (block.size() < (c.drip ? 1u : 65536u)) block += c.repeated;
      // Bounded so that it ends by itself when the client keeps reading: 10 s, and 64 MiB where a
      // client that failed to refuse would keep what it read. A fast client takes 64 MiB of small
      // chunks into a sink within its time limit, and the server's end would then read as a cut
      // answer, not a late one: there only the time bounds the server.
      const size_t most = c.streamed ? std::numeric_limits<size_t>::max() : 64u << 20;
      const auto until = std::chrono::steady_clock::now() + 10s;
      for (size_t sent = 0; sent < most && std::chrono::steady_clock::now() < until; sent += block.size()) {
        if (!conn.write(block)) return cut_off.store(true);
        if (c.drip) std::this_thread::sleep_for(10ms);
      }
    });
    hosta::HttpLimits limits;
    limits.total = c.drip || c.streamed ? 500ms : 20000ms;
    HttpClient client(hosta::HttpScope(scope_for(server.port())), {}, limits);
    hosta::BodySink sink;
    if (c.streamed) sink.on_chunk = [](std::string_view) { return std::string(); };
    std::promise<Result<HttpResponse>> answered;
    client.fetch(
        {.url = base(server) + "/x"}, [&](Result<HttpResponse> r) { answered.set_value(std::move(r)); }, sink);
    auto refused = answered.get_future().get();
    const std::string url = base(server) + "/x";
    const std::string prefix = c.while_reading ? "error reading the response body from url (" + url + "): "
                                               : "error sending request for url (" + url + "): ";
    EXPECT_EQ(refused ? "answered " + std::to_string(refused.value().status) : refused.error(), prefix + c.cause);
    for (int i = 0; i < 1000 && !cut_off; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(cut_off);
  }
}

TEST(HttpClient, ReadsPastInterimAnswersToTheFinalOne) {
  struct Case {
    std::string interim;
    unsigned status;
    std::string body;
  };
  std::string most;  // as many interim answers as are read
  for (int i = 0; i < 16; ++i) most += "HTTP/1.1 100 Continue\r\n\r\n";
  const std::vector<Case> cases = {
      {"HTTP/1.1 100 Continue\r\n\r\n", 200, "final"},
      {"HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n", 200, "final"},
      {most, 200, "final"},
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\nConnection: upgrade\r\n\r\n", 101, ""},  // ends an upgrade
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interim);
    NetServer server([&c](Conn& conn) {
      conn.read_head();
      conn.write(c.interim);
      if (c.status == 200) conn.write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Final: yes\r\n\r\nfinal");
    });
    HttpClient client(hosta::HttpScope(scope_for(server.port())));
    auto response = fetch(client, {.method = "POST", .url = base(server) + "/x", .body = "payload"});
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response.value().status, c.status);
    EXPECT_EQ(response.value().body, c.body);
    const auto& headers = response.value().headers;
    const bool final_headers = std::find(headers.begin(), headers.end(),
                                         std::pair<std::string, std::string>("X-Final", "yes")) != headers.end();
    EXPECT_EQ(final_headers, c.status == 200);
  }
}

// The answer to HEAD, a 204 or a 304 has no body: its Content-Length is not judged against the
// limit, no room is kept for it, and what follows its head is not read as its body. Each server
// then answers a second request, which reads as it should.
TEST(HttpClient, AnswersWithoutABodyAreNotReadAsOne) {
  struct Case {
    std::string name;
    std::string method;
    std::string answer;  // the first connection's bytes
    unsigned status;
    std::string body;
  };
  const std::string over_limit = "Content-Length: 100000000\r\n";  // more than the client takes
  const std::string under_limit = "Content-Length: 60000000\r\n";  // room a body of this size would need
  const std::vector<Case> cases = {
      {"HEAD over the limit", "HEAD", "HTTP/1.1 200 OK\r\n" + over_limit + "X-Kind: test\r\n\r\n", 200, ""},
      {"HEAD under the limit", "HEAD", "HTTP/1.1 200 OK\r\n" + under_limit + "X-Kind: test\r\n\r\n", 200, ""},
      {"HEAD followed by bytes", "HEAD", "HTTP/1.1 200 OK\r\n" + over_limit + "X-Kind: test\r\n\r\nstray", 200, ""},
      {"HEAD refused", "HEAD", "HTTP/1.1 404 Not Found\r\n" + over_limit + "X-Kind: test\r\n\r\n", 404, ""},
      {"204", "GET", "HTTP/1.1 204 No Content\r\n" + over_limit + "X-Kind: test\r\n\r\n", 204, ""},
      {"204 under the limit", "DELETE", "HTTP/1.1 204 No Content\r\n" + under_limit + "X-Kind: test\r\n\r\n", 204, ""},
      {"304", "GET", "HTTP/1.1 304 Not Modified\r\n" + over_limit + "X-Kind: test\r\n\r\n", 304, ""},
      {"304 followed by bytes", "GET", "HTTP/1.1 304 Not Modified\r\n" + under_limit + "X-Kind: test\r\n\r\nstray", 304,
       ""},
      {"interim with a length, then the final answer", "GET",
       "HTTP/1.1 103 Early Hints\r\n" + over_limit +
           "\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Kind: test\r\n\r\nfinal",
       200, "final"},
      {"HEAD redirected", "HEAD", "HTTP/1.1 302 Found\r\n" + over_limit + "Location: /moved\r\n\r\n", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> connections{0};
    NetServer server([&c, &connections, &over_limit](Conn& conn) {
      const std::string head = conn.read_head();
      if (connections++ == 0) {
        conn.write(c.answer);
      } else if (head.starts_with("HEAD ")) {  // the redirect's target
        conn.write("HTTP/1.1 200 OK\r\n" + over_limit + "X-Kind: test\r\n\r\n");
      } else {
        conn.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext");
      }
    });
    HttpClient client(hosta::HttpScope(scope_for(server.port())));
    auto response = fetch(client, {.method = c.method, .url = base(server) + "/x"});
    EXPECT_TRUE(response) << response.error();
    if (!response) continue;
    EXPECT_EQ(response.value().status, c.status);
    EXPECT_EQ(response.value().body, c.body);
    EXPECT_LT(response.value().body.capacity(), 1024u) << "room was kept for a body that never came";
    const auto& headers = response.value().headers;
    EXPECT_NE(std::find(headers.begin(), headers.end(), std::pair<std::string, std::string>("X-Kind", "test")),
              headers.end());

    auto next = fetch(client, {.url = base(server) + "/next"});
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(next.value().status, 200u);
    EXPECT_EQ(next.value().body, "next");
  }

  // A download told of a body's length is told of none.
  NetServer empty([&over_limit](Conn& conn) {
    conn.read_head();
    conn.write("HTTP/1.1 204 No Content\r\n" + over_limit + "\r\n");
  });
  HttpClient client(hosta::HttpScope(scope_for(empty.port())));
  std::optional<uint64_t> announced;
  int chunks = 0;
  hosta::BodySink sink{.on_start =
                           [&announced](std::optional<uint64_t> length) {
                             announced = length;
                             return std::string();
                           },
                       .on_chunk =
                           [&chunks](std::string_view) {
                             ++chunks;
                             return std::string();
                           }};
  std::promise<Result<HttpResponse>> answered;
  client.fetch(
      {.url = base(empty) + "/download"}, [&](Result<HttpResponse> r) { answered.set_value(std::move(r)); }, sink);
  auto streamed = answered.get_future().get();
  ASSERT_TRUE(streamed) << streamed.error();
  EXPECT_EQ(streamed.value().status, 204u);
  EXPECT_EQ(announced, std::optional<uint64_t>(0));
  EXPECT_EQ(chunks, 0);
}

TEST(HttpClient, ADroppedConnectionIsAnError) {
  NetServer dropping([](Conn& conn) {
    conn.read_head();
    conn.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
    conn.close();
  });
  NetServer silent([](Conn& conn) {
    conn.read_head();
    conn.close();
  });
  HttpClient client(hosta::HttpScope({base(dropping) + "/*", base(silent) + "/*"}));
  auto cut = fetch(client, {.url = base(dropping) + "/d"});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "error reading the response body from url (" + base(dropping) +
                             "/d): connection closed before the message was complete");
  auto nothing = fetch(client, {.url = base(silent) + "/d"});
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "error sending request for url (" + base(silent) +
                                 "/d): connection closed before the message was complete");
}

TEST(HttpClient, RefusesAddressesOutsideTheScopeBeforeConnecting) {
  auto context = generated_context();
  ASSERT_TRUE(context);
  HttpClient client(hosta::HttpScope(context.value().http_scope));
  for (const std::string url :
       {"http://127.0.0.1:3000/api/print-agents/pair", "https://localhost:3000/api/print-agents/pair",
        "http://localhost:3001/api/print-agents/pair", "http://quillmere.example/api",
        "http://localhost:3000@127.0.0.1:3001/"}) {
    auto refused = fetch(client, {.url = url});
    ASSERT_FALSE(refused) << url;
    if (url.find('@') == std::string::npos) {
      EXPECT_EQ(refused.error(),
                "The address " + url + " is outside the HTTP scope of this program, so no request was sent.");
    }
  }
  // Nothing reaches a listening server outside the scope.
  NetServer server([](Conn& conn) { answer(conn, "200 OK", "reached"); });
  auto refused = fetch(client, {.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/x"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(server.accepted(), 0);

  hosta::HttpScope scope(context.value().http_scope);
  auto in = [&scope](const std::string& url) { return scope.allows(hosta::parse_url(url, {"http", "https"}).value()); };
  EXPECT_TRUE(in("http://localhost:3000/api/print-agents/pair"));
  EXPECT_TRUE(in("http://shop.localhost:8787/api/print-agents/pair"));
  EXPECT_TRUE(in("https://quillmere.example/pellomar"));
  EXPECT_TRUE(in("https://shop.quillmere.example:443/x"));
  EXPECT_FALSE(in("https://quillmere.example.evil.example/x"));
  EXPECT_FALSE(in("https://shop.quillmere.example:8443/x"));
}

TEST(HttpClient, SendsThePagesHeadersAndBodyAsGiven) {
  std::promise<std::string> seen;
  NetServer server([&seen](Conn& conn) {
    std::string head = conn.read_head();
    const auto length = test_support::header_value(head, "Content-Length");
    const std::string body = conn.read_exact(length ? std::stoul(*length) : 0);
    seen.set_value(head + body);
    conn.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  HttpClient client(hosta::HttpScope(scope_for(server.port())));
  auto response = fetch(
      client,
      {.method = "post",
       .url = base(server) + "/api/print-agents/pair",
       .headers = {{"User-Agent", "Quillmere Pellomar/0.3.2"}, {"Origin", ""}, {"Content-Type", "application/json"}},
       .body = "{\"code\":\"123456\"}"});
  ASSERT_TRUE(response) << response.error();
  const std::string request = seen.get_future().get();
  EXPECT_TRUE(request.starts_with("POST /api/print-agents/pair HTTP/1.1\r\n")) << request;
  EXPECT_EQ(test_support::header_value(request, "User-Agent"), "Quillmere Pellomar/0.3.2");
  EXPECT_EQ(test_support::header_value(request, "Origin"), std::nullopt);
  EXPECT_EQ(test_support::header_value(request, "Host"), "localhost:" + std::to_string(server.port()));
  EXPECT_TRUE(request.ends_with("\r\n\r\n{\"code\":\"123456\"}")) << request;

  auto injected = fetch(client, {.url = base(server) + "/x", .headers = {{"X-A", "1\r\nX-B: 2"}}});
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error(), "The header \"X-A\" cannot be sent: its name or value is not valid.");
}

TEST(HttpClient, FollowsRedirectsOnlyInsideTheScope) {
  NetServer target([](Conn& conn) { answer(conn, "200 OK", "arrived"); });
  NetServer outside([](Conn& conn) { answer(conn, "200 OK", "outside"); });
  const std::string inside_url = base(target) + "/end";
  const std::string outside_url = "http://127.0.0.1:" + std::to_string(outside.port()) + "/end";
  NetServer redirecting([&](Conn& conn) {
    std::string head = conn.read_head();
    const bool away = head.starts_with("GET /away");
    conn.write("HTTP/1.1 302 Found\r\nLocation: " + (away ? outside_url : inside_url) +
               "\r\nContent-Length: 0\r\n\r\n");
  });
  HttpClient client(hosta::HttpScope({base(redirecting) + "/*", base(target) + "/*"}));
  auto followed = fetch(client, {.url = base(redirecting) + "/start"});
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed.value().body, "arrived");
  EXPECT_EQ(followed.value().url, inside_url);

  auto refused = fetch(client, {.url = base(redirecting) + "/away"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "The address " + outside_url + " is outside the HTTP scope of this program, so no request was sent.");
  EXPECT_EQ(outside.accepted(), 0);
}

// The body travels to the page as base64, whatever its bytes: about four thirds of its size,
// where NUL bytes written in a JSON string would cost six each.
TEST(HttpClient, ExtensionAnswersThePageForm) {
  struct Case {
    std::string body;
    std::string data64;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"\0\xff{\"id\":1}"s, "AP97ImlkIjoxfQ=="},
      {std::string((1 << 20) + 1, '\0'),
       [] {
         std::string all;
         for (int i = 0; i < (1 << 20) / 3; ++i) all += "AAAA";
         return all + "AAA=";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data64.substr(0, 20));
    NetServer server([&c](Conn& conn) { answer(conn, "201 Created", c.body, "X-Kind: page\r\n"); });
    test_support::TestApp app;
    auto extension = hosta::http_extension(scope_for(server.port()));
    hosta::Json args = {{"url", base(server) + "/x"},
                        {"method", "POST"},
                        {"headers", {{"Content-Type", "application/json"}}},
                        {"body", "{}"}};
    std::promise<hosta::Answer> answered;
    hosta::Invoke call{"http.fetch", args, &app.app(),
                       hosta::Responder([&](hosta::Answer a) { answered.set_value(a); }), "main"};
    ASSERT_TRUE(extension->handle(call));
    const hosta::Answer answer = answered.get_future().get();
    ASSERT_TRUE(answer.ok) << answer.json.substr(0, 200);
    EXPECT_LT(answer.json.size(), c.body.size() * 4 / 3 + 200);
    const auto value = nlohmann::json::parse(answer.json);
    EXPECT_EQ(value["status"], 201);
    EXPECT_EQ(value["url"], base(server) + "/x");
    EXPECT_EQ(value["data64"], c.data64);
    EXPECT_FALSE(value.contains("body"));
    EXPECT_NE(std::find(value["headers"].begin(), value["headers"].end(), nlohmann::json::array({"X-Kind", "page"})),
              value["headers"].end());
  }
}

TEST(HttpClient, InvokeToolRefusesOutOfScopeAddressesWithTheMainWindowsGrants) {
  test_support::DataHome home;
  const std::string input =
      "http.fetch {\"url\":\"http://127.0.0.1:3000/api/print-agents/pair\"}\n"
      "http.fetch {\"url\":\"https://localhost:3000/api/print-agents/pair\",\"headers\":[[\"Origin\",\"\"]]}\n"
      "updater.downloadAndInstall {}\n";
  auto ran = test_support::run_tool({PELLOMAR_INVOKE, "-"}, input, {{"XDG_DATA_HOME", home.root().string()}});
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_EQ(
      ran.out,
      "err \"The address http://127.0.0.1:3000/api/print-agents/pair is outside the HTTP scope of this program, so no "
      "request was sent.\"\n"
      "err \"The address https://localhost:3000/api/print-agents/pair is outside the HTTP scope of this program, so no "
      "request was sent.\"\n"
      "err \"updater.downloadAndInstall is not allowed in the window main.\"\n");
}

TEST(HttpClient, ParsesAddressesStrictly) {
  const std::vector<std::pair<std::string, std::string>> refused = {
      // A control byte anywhere: host, path, query, fragment, port.
      {"http://127.0.0.1\0.localhost:3000/ok"s, "http://127.0.0.1\\x00.localhost:3000/ok"},
      {"http://shop.localhost:3000/ok\0/x"s, "http://shop.localhost:3000/ok\\x00/x"},
      {"http://shop.localhost:3000/a?b=\x01", "http://shop.localhost:3000/a?b=\\x01"},
      {"http://shop.localhost:3000/a\r\nX-B: 1", "http://shop.localhost:3000/a\\x0d\\x0aX-B: 1"},
      {"http://shop.localhost:3000/a#\x7f", "http://shop.localhost:3000/a#\\x7f"},
      {"http://loc\talhost:3000/", "http://loc\\x09alhost:3000/"},
      {"http://localhost:30\x0b"
       "00/",
       "http://localhost:30\\x0b00/"},
  };
  for (const auto& [url, shown] : refused) {
    auto parsed = hosta::parse_url(url, {"http", "https"});
    ASSERT_FALSE(parsed) << shown;
    EXPECT_EQ(parsed.error(), "The address " + shown + " is not a valid URL: it holds a control character.");
  }
  const std::vector<std::string> malformed = {
      // User information, plain or hidden behind a backslash.
      "http://user@localhost:3000/", "http://localhost:3000@127.0.0.1:3001/", "http://localhost:3000\\@127.0.0.1/",
      // Hosts that are neither a DNS name nor an IP literal.
      "http://127.1:3000/", "http://0x7f.0.0.1:3000/", "http://2130706433:3000/", "http://127.000.0.1:3000/",
      "http://127.0.0.1.:3000/", "http://-shop.localhost:3000/", "http://shop-.localhost:3000/",
      "http://shop_1.localhost:3000/", "http://shop..localhost:3000/", "http://localhost.:3000/",
      "http://sh%6fp.localhost:3000/", "http://sh\xc3\xb6p.localhost:3000/", "http://[::1%25lo]:3000/",
      "http://[::g]:3000/", "http://[127.0.0.1]:3000/", "http://::1:3000/", "http:///x", "http://:3000/",
      "http://" + std::string(64, 'a') + ".localhost:3000/", "http://shop.localhost:3000:3000/"};
  for (const std::string& url : malformed) {
    EXPECT_FALSE(hosta::parse_url(url, {"http", "https"})) << url;
  }
  struct Accepted {
    std::string url;
    std::string host;
    uint16_t port;
    std::string target;
  };
  const std::vector<Accepted> accepted = {
      {"http://SHOP.Localhost:3000/x?y=1#z", "shop.localhost", 3000, "/x?y=1"},
      {"http://127.0.0.1:3000", "127.0.0.1", 3000, "/"},
      {"http://[::1]:8787/ws", "::1", 8787, "/ws"},
      {"https://a-1.quillmere.example/pellomar/latest.json", "a-1.quillmere.example", 443, "/pellomar/latest.json"},
      {"http://" + std::string(63, 'a') + ".localhost:3000/", std::string(63, 'a') + ".localhost", 3000, "/"},
  };
  for (const auto& c : accepted) {
    auto parsed = hosta::parse_url(c.url, {"http", "https"});
    ASSERT_TRUE(parsed) << c.url << ": " << parsed.error();
    EXPECT_EQ(parsed.value().host, c.host);
    EXPECT_EQ(parsed.value().port, c.port);
    EXPECT_EQ(parsed.value().target, c.target);
  }
}

TEST(HttpClient, RefusesHostileAddressesMethodsAndHeadersBeforeConnecting) {
  NetServer server([](Conn& conn) { answer(conn, "200 OK", "reached"); });
  const std::string port = std::to_string(server.port());
  HttpClient client(hosta::HttpScope({"http://*.localhost:" + port + "/*", "http://localhost:" + port + "/*"}));
  const std::string ok = "http://localhost:" + port + "/ok";
  struct Case {
    HttpRequest request;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      // The scope sees "*.localhost"; the name lookup would stop at the NUL and reach 127.0.0.1.
      {{.url = "http://127.0.0.1\0.localhost:"s + port + "/ok"},
       "The address http://127.0.0.1\\x00.localhost:" + port + "/ok is not a valid URL: it holds a control character."},
      {{.url = ok + "\0"s}, "The address " + ok + "\\x00 is not a valid URL: it holds a control character."},
      {{.method = "G\0T"s, .url = ok}, "The method G\\x00T is not valid."},
      {{.method = "G T", .url = ok}, "The method G T is not valid."},
      {{.method = "GET\r\nX-B: 1", .url = ok}, "The method GET\\x0d\\x0aX-B: 1 is not valid."},
      {{.method = "GET /x HTTP/1.1", .url = ok}, "The method GET /x HTTP/1.1 is not valid."},
      {{.url = ok, .headers = {{"X-A", "1\x0b"}}},
       "The header \"X-A\" cannot be sent: its name or value is not valid."},
      {{.url = ok, .headers = {{"X-A", "a\tb"}}}, "The header \"X-A\" cannot be sent: its name or value is not valid."},
      {{.url = ok, .headers = {{"X-A", "\0"s}}}, "The header \"X-A\" cannot be sent: its name or value is not valid."},
      {{.url = ok, .headers = {{"X-A\0"s, "1"}}},
       "The header \"X-A\\x00\" cannot be sent: its name or value is not valid."},
      {{.url = ok, .headers = {{"X A", "1"}}}, "The header \"X A\" cannot be sent: its name or value is not valid."},
      {{.url = ok, .headers = {{"X-A:", "1"}}}, "The header \"X-A:\" cannot be sent: its name or value is not valid."},
      {{.url = ok, .headers = {{"", "1"}}}, "The header \"\" cannot be sent: its name or value is not valid."},
  };
  for (const auto& c : cases) {
    auto refused = fetch(client, c.request);
    ASSERT_FALSE(refused) << c.refusal;
    EXPECT_EQ(refused.error(), c.refusal);
  }
  EXPECT_EQ(server.accepted(), 0);
  auto fine = fetch(client, {.method = "get", .url = ok, .headers = {{"X-Odd_Name!", "value with spaces"}}});
  ASSERT_TRUE(fine) << fine.error();
  EXPECT_EQ(fine.value().body, "reached");
}

TEST(HttpClient, ARedirectToAnotherOriginDropsTheCredentials) {
  struct Seen {
    std::string head;
    std::string body;
  };
  std::mutex lock;
  std::map<std::string, Seen> seen;  // by the server that answered and the path it was asked
  auto record = [&](const std::string& who, Conn& conn) {
    std::string head = conn.read_head();
    const auto length = test_support::header_value(head, "Content-Length");
    std::string body = conn.read_exact(length ? std::stoul(*length) : 0);
    std::string method, path;
    std::istringstream(head) >> method >> path;
    std::lock_guard guard(lock);
    seen[who + path] = {head, body};
    return path;
  };
  NetServer other([&](Conn& conn) {
    record("other", conn);
    conn.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  NetServer first([&](Conn& conn) {
    const std::string path = record("first", conn);
    if (path == "/end") {
      conn.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    } else {
      const std::string location = path == "/away" ? base(other) + "/end" : "/end";
      conn.write("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
    }
  });
  HttpClient client(hosta::HttpScope({base(first) + "/*", base(other) + "/*"}));
  const hosta::HeaderPairs headers = {{"Authorization", "Bearer secret"},
                                      {"cookie", "session=1"},
                                      {"Proxy-Authorization", "Basic c2VjcmV0"},
                                      {"X-Kept", "yes"}};
  for (const std::string path : {"/away", "/here"}) {
    auto response = fetch(client, {.method = "POST", .url = base(first) + path, .headers = headers, .body = "payload"});
    ASSERT_TRUE(response) << path << ": " << response.error();
  }
  const Seen& away = seen.at("other/end");
  const Seen& here = seen.at("first/end");
  for (const char* name : {"Authorization", "Cookie", "Proxy-Authorization"}) {
    EXPECT_EQ(test_support::header_value(away.head, name), std::nullopt) << name;
    EXPECT_NE(test_support::header_value(here.head, name), std::nullopt) << name;
  }
  EXPECT_EQ(test_support::header_value(away.head, "X-Kept"), "yes");
  // A 307 keeps the method and the body either way.
  EXPECT_TRUE(away.head.starts_with("POST /end ")) << away.head;
  EXPECT_EQ(away.body, "payload");
  EXPECT_EQ(here.body, "payload");
}

// The exact texts of each kind of failure: the update controller's tests read these same texts.
TEST(HttpClient, EachNetworkFailureHasItsOwnText) {
  namespace asio = boost::asio;
  const std::vector<std::pair<boost::system::error_code, std::string>> causes = {
      {boost::beast::error::timeout, "operation timed out"},
      {asio::error::timed_out, "operation timed out"},
      {asio::error::operation_aborted, "operation aborted"},
      {asio::error::host_not_found, "dns error: the host name could not be resolved"},
      {asio::error::host_not_found_try_again, "dns error: the host name could not be resolved"},
      {asio::error::no_recovery, "dns error: the host name could not be resolved"},
      {asio::error::service_not_found, "dns error: the host name could not be resolved"},
      {asio::error::connection_refused, "connection refused"},
      {asio::error::connection_reset, "connection reset by peer"},
      {asio::error::network_unreachable, "network unreachable"},
      {asio::error::eof, "connection closed before the message was complete"},
  };
  for (const auto& [code, text] : causes) EXPECT_EQ(hosta::net::cause_text(code), text) << code.message();

  uint16_t free_port = 0;
  {
    NetServer gone([](Conn&) {});
    free_port = gone.port();
  }
  NetServer resetting([](Conn& conn) {
    conn.read_head();
    conn.reset();
  });
  NetServer silent([](Conn& conn) {
    conn.read_head();
    conn.read_head();  // returns when the client gives up
  });
  NetServer not_tls([](Conn& conn) { conn.write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"); });
  const auto at = [](uint16_t port, const std::string& scheme = "http") {
    return scheme + "://127.0.0.1:" + std::to_string(port) + "/pellomar/latest.json";
  };
  hosta::HttpLimits limits;
  limits.total = 300ms;
  HttpClient client(std::nullopt, {}, limits);
  const std::vector<std::pair<std::string, std::string>> failures = {
      {at(free_port), "connection refused"},
      {at(resetting.port()), "connection reset by peer"},
      {at(silent.port()), "operation timed out"},
      {at(silent.port(), "https"), "tls handshake failed: operation timed out"},
      {at(not_tls.port(), "https"), "tls handshake failed: wrong version number"},
  };
  for (const auto& [url, cause] : failures) {
    auto failed = fetch(client, {.url = url});
    ASSERT_FALSE(failed) << url;
    EXPECT_EQ(failed.error(), "error sending request for url (" + url + "): " + cause);
  }
}

}  // namespace pellomar
