// The HTTP client against real loopback servers: statuses, bodies, time limits, dropped
// connections, redirects and the scope, which is checked before any connection.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "src/build_config.h"
#include "hosta/network_extensions.h"
#include "hosta/http_client.h"
#include "tests/net_server.h"

using namespace std::chrono_literals;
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
  conn.write("HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body);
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
  EXPECT_EQ(trickle.error(), "error reading the response body from url (" + base(slow_body) + "/slow): operation timed out");

  // The call's own limit takes the place of the client's.
  HttpClient patient(hosta::HttpScope(scope_for(slow_head.port())), {}, limits);
  auto waited = fetch(patient, {.url = base(slow_head) + "/slow", .timeout = 5000ms});
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_EQ(waited.value().body, "ok");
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
  for (const std::string url : {"http://127.0.0.1:3000/api/print-agents/pair", "https://localhost:3000/api/print-agents/pair",
                                "http://localhost:3001/api/print-agents/pair", "http://quillmere.example/api",
                                "http://localhost:3000@127.0.0.1:3001/"}) {
    auto refused = fetch(client, {.url = url});
    ASSERT_FALSE(refused) << url;
    if (url.find('@') == std::string::npos)
      EXPECT_EQ(refused.error(), "The address " + url + " is outside the HTTP scope of this program, so no request was sent.");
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
  auto response = fetch(client, {.method = "post",
                                 .url = base(server) + "/api/print-agents/pair",
                                 .headers = {{"User-Agent", "Quillmere Pellomar/0.3.2"},
                                             {"Origin", ""},
                                             {"Content-Type", "application/json"}},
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
    conn.write("HTTP/1.1 302 Found\r\nLocation: " + (away ? outside_url : inside_url) + "\r\nContent-Length: 0\r\n\r\n");
  });
  HttpClient client(hosta::HttpScope({base(redirecting) + "/*", base(target) + "/*"}));
  auto followed = fetch(client, {.url = base(redirecting) + "/start"});
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed.value().body, "arrived");
  EXPECT_EQ(followed.value().url, inside_url);

  auto refused = fetch(client, {.url = base(redirecting) + "/away"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The address " + outside_url + " is outside the HTTP scope of this program, so no request was sent.");
  EXPECT_EQ(outside.accepted(), 0);
}

TEST(HttpClient, ExtensionAnswersThePageForm) {
  NetServer server([](Conn& conn) { answer(conn, "201 Created", "{\"id\":1}", "X-Kind: page\r\n"); });
  test_support::TestApp app;
  auto extension = hosta::http_extension(scope_for(server.port()));
  hosta::Json args = {{"url", base(server) + "/x"},
                      {"method", "POST"},
                      {"headers", {{"Content-Type", "application/json"}}},
                      {"body", "{}"}};
  std::promise<hosta::Answer> answered;
  hosta::Invoke call{"http.fetch", args, &app.app(), hosta::Responder([&](hosta::Answer a) { answered.set_value(a); }), "main"};
  ASSERT_TRUE(extension->handle(call));
  const hosta::Answer answer = answered.get_future().get();
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto value = nlohmann::json::parse(answer.json);
  EXPECT_EQ(value["status"], 201);
  EXPECT_EQ(value["body"], "{\"id\":1}");
  EXPECT_NE(std::find(value["headers"].begin(), value["headers"].end(), nlohmann::json::array({"X-Kind", "page"})),
            value["headers"].end());
}

TEST(HttpClient, InvokeToolRefusesOutOfScopeAddressesWithTheMainWindowsGrants) {
  test_support::DataHome home;
  const std::string input =
      "http.fetch {\"url\":\"http://127.0.0.1:3000/api/print-agents/pair\"}\n"
      "http.fetch {\"url\":\"https://localhost:3000/api/print-agents/pair\",\"headers\":[[\"Origin\",\"\"]]}\n"
      "updater.downloadAndInstall {}\n";
  auto ran = test_support::run_tool({PELLOMAR_INVOKE, "-"}, input, {{"XDG_DATA_HOME", home.root().string()}});
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_EQ(ran.out,
            "err \"The address http://127.0.0.1:3000/api/print-agents/pair is outside the HTTP scope of this program, so no "
            "request was sent.\"\n"
            "err \"The address https://localhost:3000/api/print-agents/pair is outside the HTTP scope of this program, so no "
            "request was sent.\"\n"
            "err \"updater.downloadAndInstall is not allowed in the window main.\"\n");
}
