// The HTTP extension's staged operations (start, send, read body, cancel, drop body) against
// real loopback servers, the grants that let both windows use them, and the range of the ids the
// network extensions hand to pages.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "hosta/builder.h"
#include "hosta/network_extensions.h"
#include "src/build_config.h"
#include "tests/net_server.h"

namespace pellomar {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::Conn;
using test_support::NetServer;

namespace {

std::string base(const NetServer& server) { return "http://localhost:" + std::to_string(server.port()); }

std::string outside_scope(const std::string& url) {
  return "The address " + url + " is outside the HTTP scope of this program, so no request was sent.";
}

// One page's calls straight to the extension, answered as the bridge would answer them.
struct Page {
  explicit Page(std::vector<std::string> scope) : extension(hosta::http_extension(std::move(scope))) {}

  // Holds the promise in a shared_ptr that the responder's lambda copies, so the promise stays
  // alive however late the extension answers. Returning the future lets a caller wait on one call
  // while making others, as the cancel test does. The EXPECT checks that the extension claimed the
  // command at all.
  std::future<hosta::Answer> start_call(const std::string& command, const json& args,
                                        const std::string& window = "main") {
    auto answered = std::make_shared<std::promise<hosta::Answer>>();
    auto answer = answered->get_future();
    hosta::Invoke call{command, args, &app.app(),
                       hosta::Responder([answered](hosta::Answer a) { answered->set_value(a); }), window};
    EXPECT_TRUE(extension->handle(call)) << command;
    return answer;
  }
  // Blocks until the extension's responder has delivered the answer.
  hosta::Answer call(const std::string& command, const json& args, const std::string& window = "main") {
    return start_call(command, args, window).get();
  }
  // Fails the test on a refusal but still parses the answer text, so a caller always gets the JSON
  // the extension sent back.
  json ok(const std::string& command, const json& args, const std::string& window = "main") {
    const hosta::Answer answer = call(command, args, window);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.json;
    return json::parse(answer.json);
  }

  // Declared before the extension, so the app is built first and destroyed last, after the
  // extension.
  test_support::TestApp app;
  std::unique_ptr<hosta::Extension> extension;
};

// The refusal sentence is JSON-encoded as a string, so the expected answer text includes the
// surrounding quotes and escapes.
hosta::Answer refusal(const std::string& sentence) { return {false, json(sentence).dump()}; }

// Compares the success flag and the exact JSON text, so any difference in wording or quoting
// fails.
void expect_answer(const hosta::Answer& got, const hosta::Answer& wanted) {
  EXPECT_EQ(got.ok, wanted.ok);
  EXPECT_EQ(got.json, wanted.json);
}

}  // namespace

TEST(HttpStaged, StartSendReadAndDropABody) {
  std::promise<std::string> seen;
  // Reads the head, then exactly Content-Length bytes (none without the header), and hands the
  // whole request to the test. The reply is chunked and splits the body into two 4-byte chunks, so
  // the extension must join them back into {"id":7}.
  NetServer server([&seen](Conn& conn) {
    const std::string head = conn.read_head();
    const auto length = test_support::header_value(head, "Content-Length");
    seen.set_value(head + conn.read_exact(length ? std::stoul(*length) : 0));
    conn.write(
        "HTTP/1.1 201 Created\r\nX-Kind: staged\r\nTransfer-Encoding: chunked\r\n\r\n"
        "4\r\n{\"id\r\n4\r\n\":7}\r\n0\r\n\r\n");
  });
  Page page({base(server) + "/*"});
  // With staged set to true, the fetch answers with a numeric request id instead of a response.
  const json started = page.ok("http.fetch", {{"url", base(server) + "/api/jobs"},
                                              {"method", "POST"},
                                              {"headers", {{"Content-Type", "application/json"}}},
                                              {"body", "{\"a\":1}"},
                                              {"staged", true}});
  ASSERT_TRUE(started.is_number_unsigned()) << started;
  EXPECT_EQ(server.accepted(), 0);  // starting only registers the request

  // Sending is the step that connects, waits for the head and answers with status, final url and
  // headers.
  const json sent = page.ok("http.fetchSend", {{"id", started}});
  EXPECT_EQ(sent["status"], 201);
  EXPECT_EQ(sent["url"], base(server) + "/api/jobs");
  // Headers come back as an array of [name, value] pairs, so the test searches for one pair.
  EXPECT_NE(std::find(sent["headers"].begin(), sent["headers"].end(), json::array({"X-Kind", "staged"})),
            sent["headers"].end());
  // The send leaves the body out of its answer and gives a bodyId for reading it separately.
  EXPECT_FALSE(sent.contains("body"));
  // Waits for the server thread's copy of the request before checking method, path and body bytes.
  const std::string request = seen.get_future().get();
  EXPECT_TRUE(request.starts_with("POST /api/jobs HTTP/1.1\r\n")) << request;
  EXPECT_TRUE(request.ends_with("\r\n\r\n{\"a\":1}")) << request;

  const json body_id = sent["bodyId"];
  // The body's bytes travel as base64: {"id":7}.
  const json body = {{"data64", "eyJpZCI6N30="}};
  EXPECT_EQ(page.ok("http.fetchReadBody", {{"id", body_id}}), body);
  EXPECT_EQ(page.ok("http.fetchReadBody", {{"id", body_id}}), body);  // reading keeps it
  // Dropping a body answers null, and afterwards both reading and dropping that id are refused.
  EXPECT_EQ(page.ok("http.dropBody", {{"id", body_id}}), nullptr);

  const std::string gone = "There is no HTTP response body with the id " + body_id.dump() + ".";
  expect_answer(page.call("http.fetchReadBody", {{"id", body_id}}), refusal(gone));
  expect_answer(page.call("http.dropBody", {{"id", body_id}}), refusal(gone));
  // A request is used up by its send.
  expect_answer(page.call("http.fetchSend", {{"id", started}}),
                refusal("There is no HTTP request with the id " + started.dump() + "."));
}

TEST(HttpStaged, CancelEndsARunningSendAndAnUnsentRequest) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The handler holds the connection open, without answering, until the test releases it or 30
  // seconds pass.
  NetServer slow([released](Conn& conn) {
    conn.read_head();
    released.wait_for(30s);  // answers only when the test is over
    conn.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate");
  });
  Page page({base(slow) + "/*"});
  const std::string url = base(slow) + "/slow";
  const json id = page.ok("http.fetch", {{"url", url}, {"staged", true}});
  auto sending = page.start_call("http.fetchSend", {{"id", id}});
  // Polls for up to 500 × 10 ms = 5 s until the server has accepted the connection. This way the
  // cancel below hits a send already in flight, not an unsent request.
  for (int i = 0; i < 500 && slow.accepted() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(slow.accepted(), 1);

  EXPECT_EQ(page.ok("http.fetchCancel", {{"id", id}}), nullptr);
  // Without the cancel the send would wait for the server, which never answers before release.
  ASSERT_EQ(sending.wait_for(20s), std::future_status::ready);
  // The pending send ends with a refusal that names the URL, rather than with the late response.
  expect_answer(sending.get(), refusal("The request to " + url + " was cancelled."));
  // Released only after the checks, so the server thread can write its reply and finish.
  release.set_value();

  // Second case: a request cancelled before any send is simply forgotten.
  const json unsent = page.ok("http.fetch", {{"url", url}, {"staged", true}});
  EXPECT_EQ(page.ok("http.fetchCancel", {{"id", unsent}}), nullptr);
  expect_answer(page.call("http.fetchSend", {{"id", unsent}}),
                refusal("There is no HTTP request with the id " + unsent.dump() + "."));
  // Still one connection, so cancelling the unsent request never reached the server.
  EXPECT_EQ(slow.accepted(), 1);
}

TEST(HttpStaged, RefusesUnknownIdsAndOtherWindowsIds) {
  NetServer server([](Conn& conn) {
    conn.read_head();
    conn.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  Page page({base(server) + "/*"});
  const json request = page.ok("http.fetch", {{"url", base(server) + "/x"}, {"staged", true}});
  // The body comes from sending a second request (/y), which leaves the request for /x unsent for
  // the window checks below.
  const json body = page.ok(
      "http.fetchSend", {{"id", page.ok("http.fetch", {{"url", base(server) + "/y"}, {"staged", true}})}})["bodyId"];

  struct Case {
    std::string command;
    json id;
    std::string window;
    std::string sentence;
  };
  // Id 999 is never handed out in this test, so it stands for an unknown id in every command.
  const std::vector<Case> cases = {
      {"http.fetchSend", 999, "main", "There is no HTTP request with the id 999."},
      {"http.fetchCancel", 999, "main", "There is no HTTP request with the id 999."},
      {"http.fetchReadBody", 999, "main", "There is no HTTP response body with the id 999."},
      {"http.dropBody", 999, "main", "There is no HTTP response body with the id 999."},
      // A body id is no request id, and the other way round.
      {"http.fetchSend", body, "main", "There is no HTTP request with the id " + body.dump() + "."},
      {"http.fetchReadBody", request, "main", "There is no HTTP response body with the id " + request.dump() + "."},
      // Ids belong to the window that made them.
      {"http.fetchSend", request, "settings", "There is no HTTP request with the id " + request.dump() + "."},
      {"http.fetchCancel", request, "settings", "There is no HTTP request with the id " + request.dump() + "."},
      {"http.fetchReadBody", body, "settings", "There is no HTTP response body with the id " + body.dump() + "."},
      {"http.dropBody", body, "settings", "There is no HTTP response body with the id " + body.dump() + "."},
  };
  // Each case is refused in the same way as an unknown id, whether the id is of the wrong kind or
  // belongs to another window.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.id.dump() + " " + c.window);
    expect_answer(page.call(c.command, {{"id", c.id}}, c.window), refusal(c.sentence));
  }
  // The owner's ids still work after the others were refused.
  EXPECT_EQ(page.ok("http.fetchReadBody", {{"id", body}}), json({{"data64", "b2s="}}));  // "ok"
  // Sending the request now proves that the refused attempts from settings did not use it up.
  EXPECT_EQ(page.ok("http.fetchSend", {{"id", request}})["status"], 200);

  // A closed window's ids go with it.
  const json left = page.ok("http.fetch", {{"url", base(server) + "/z"}, {"staged", true}}, "settings");
  page.extension->window_closed("settings");
  expect_answer(page.call("http.fetchSend", {{"id", left}}, "settings"),
                refusal("There is no HTTP request with the id " + left.dump() + "."));
}

TEST(HttpStaged, StartRefusesAddressesOutsideTheScopeBeforeConnecting) {
  NetServer server([](Conn& conn) {
    conn.read_head();
    conn.write("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nreached");
  });
  Page page({base(server) + "/*"});
  const std::string port = std::to_string(server.port());
  for (const std::string& url : {"http://127.0.0.1:" + port + "/x", "https://localhost:" + port + "/x",
                                 "http://localhost:" + std::to_string(server.port() + 1) + "/x"}) {
    SCOPED_TRACE(url);
    expect_answer(page.call("http.fetch", {{"url", url}, {"staged", true}}), refusal(outside_scope(url)));
  }
  // A header value that embeds CRLF and a second header is refused before anything is sent.
  expect_answer(
      page.call("http.fetch", {{"url", base(server) + "/x"}, {"headers", {{"X-A", "1\r\nX-B: 2"}}}, {"staged", true}}),
      refusal("The header \"X-A\" cannot be sent: its name or value is not valid."));
  // The method holds a NUL byte; the refusal sentence shows it escaped as \x00.
  expect_answer(
      page.call("http.fetch", {{"url", base(server) + "/x"}, {"method", std::string("G\0T", 3)}, {"staged", true}}),
      refusal("The method G\\x00T is not valid."));
  // None of the refused starts opened a connection.
  EXPECT_EQ(server.accepted(), 0);
}

TEST(HttpStaged, SettingsWindowMayUseEveryOperationAsMainDoes) {
  // The build-generated context supplies the HTTP scope and the per-window capabilities used by
  // dispatch.
  auto context = generated_context();
  ASSERT_TRUE(context);
  test_support::TestApp app;
  std::vector<std::unique_ptr<hosta::Extension>> extensions;
  extensions.push_back(hosta::http_extension(context.value().http_scope));
  const auto call = [&](const std::string& window, const std::string& command, const json& args) {
    std::promise<hosta::Answer> answered;
    auto answer = answered.get_future();
    // Dispatch checks the window's capabilities before the extensions. The final handler returns
    // false for any command it is given.
    hosta::dispatch(
        {command, args, &app.app(), hosta::Responder([&answered](hosta::Answer a) { answered.set_value(a); }), window},
        context.value().capabilities, extensions, [](hosta::Invoke&) { return false; });
    return answer.get();
  };
  // This address is expected to fall outside the generated scope, while localhost:3000 (used
  // below) falls inside it.
  const std::string outside = "http://127.0.0.1:3000/api/print-agents/pair";
  const std::vector<std::tuple<std::string, json, hosta::Answer>> cases = {
      {"http.fetch", {{"url", outside}, {"staged", true}}, refusal(outside_scope(outside))},
      {"http.fetch", {{"url", outside}}, refusal(outside_scope(outside))},
      {"http.fetchSend", {{"id", 999}}, refusal("There is no HTTP request with the id 999.")},
      {"http.fetchCancel", {{"id", 999}}, refusal("There is no HTTP request with the id 999.")},
      {"http.fetchReadBody", {{"id", 999}}, refusal("There is no HTTP response body with the id 999.")},
      {"http.dropBody", {{"id", 999}}, refusal("There is no HTTP response body with the id 999.")},
  };
  // The same commands must give byte-identical answers in main and in settings.
  for (const std::string window : {"main", "settings"}) {
    for (const auto& [command, args, wanted] : cases) {
      SCOPED_TRACE(window + " " + command);
      expect_answer(call(window, command, args), wanted);
    }
    // An unsent request of an in-scope address can be started and cancelled from either window.
    const hosta::Answer started = call(window, "http.fetch", {{"url", "http://localhost:3000/x"}, {"staged", true}});
    ASSERT_TRUE(started.ok) << started.json;
    // Cancelling the just-started request answers null in either window, so no connection is
    // needed.
    expect_answer(call(window, "http.fetchCancel", {{"id", json::parse(started.json)}}), {true, "null"});
  }
  // A window without the capability is refused by dispatch with a sentence naming the command and
  // the window.
  expect_answer(call("other", "http.fetchSend", {{"id", 999}}),
                refusal("http.fetchSend is not allowed in the window other."));
}

TEST(NetworkIds, EveryCommandTakingAnIdRefusesNumbersAPageCannotHoldExactly) {
  test_support::TestApp app;
  std::vector<std::unique_ptr<hosta::Extension>> extensions;
  // Empty scopes are enough here, because every case fails while its id is parsed.
  extensions.push_back(hosta::http_extension({}));
  extensions.push_back(hosta::websocket_extension({}));
  extensions.push_back(hosta::updater_extension({}));
  const auto call = [&](const std::string& command, const json& args) {
    for (auto& extension : extensions) {
      std::optional<hosta::Answer> answer;
      hosta::Invoke invoke{command, args, &app.app(), hosta::Responder([&answer](hosta::Answer a) { answer = a; }),
                           "main"};
      if (extension->handle(invoke)) return answer.value_or(hosta::Answer{false, "no answer yet"});
    }
    return hosta::Answer{false, "no extension took " + command};
  };
  const json text_message = {{"type", "Text"}, {"data", "x"}};
  // Each entry is a command, the argument key that carries its id, and the other arguments that
  // command requires.
  const std::vector<std::tuple<std::string, std::string, json>> commands = {
      {"http.fetchSend", "id", {}},
      {"http.fetchCancel", "id", {}},
      {"http.fetchReadBody", "id", {}},
      {"http.dropBody", "id", {}},
      {"http.dropDocument", "id", {}},
      {"websocket.send", "id", {{"message", text_message}}},
      {"updater.install", "rid", {}},
      {"updater.close", "rid", {}},
      {"updater.download", "rid", {{"onEvent", "__HOSTA_CHANNEL__:1"}}},
  };
  // The rejected values are a negative number; 9007199254740992, which is 2^53, the first integer
  // a double cannot tell apart from its neighbour; 18446744073709551615, which is 2^64−1; a
  // fraction; and a numeric string. Each gets its own cause text.
  const std::vector<std::pair<json, std::string>> ids = {
      {-1, "invalid value: integer `-1`, expected an id"},
      {json::parse("9007199254740992"), "invalid value: integer `9007199254740992`, expected an id"},
      {json::parse("18446744073709551615"), "invalid value: integer `18446744073709551615`, expected an id"},
      {1.5, "invalid type: floating point `1.5`, expected an id"},
      {"1", "invalid type: string \"1\", expected an id"},
  };
  for (const auto& [command, key, rest] : commands) {
    for (const auto& [id, cause] : ids) {
      SCOPED_TRACE(command + " " + id.dump());
      // An empty initializer list gives a null json, so it becomes an empty object before the id
      // key is added.
      json args = rest.is_null() ? json::object() : rest;
      args[key] = id;
      expect_answer(call(command, args), refusal("invalid args `" + key + "` for command `" + command + "`: " + cause));
    }
  }
  // The largest id a page holds exactly reads, and is simply unknown.
  expect_answer(call("http.fetchSend", {{"id", json::parse("9007199254740991")}}),
                refusal("There is no HTTP request with the id 9007199254740991."));
}

}  // namespace pellomar
