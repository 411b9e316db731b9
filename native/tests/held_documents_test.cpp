// Documents kept on the native side between a claim's answer and the print command: splitting an
// answer's body, reading a held document as the page would have passed it on, the store, the
// HTTP extension's "holdMember" against a loopback server, and print_job's "heldPayload".
#include "hosta/held_documents.h"

#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "hosta/network_extensions.h"
#include "src/render/job_rendering.h"
#include "src/printing.h"
#include "tests/net_server.h"
#include "tests/test_support.h"
#include "tests/virtual_printers.h"

namespace pellomar {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using nlohmann::json;
using test_support::Conn;
using test_support::NetServer;

TEST(held_documents, a_body_splits_only_where_the_page_reads_it_the_same) {
  struct Case {
    std::string_view body;
    std::optional<std::pair<const char*, const char*>> split;  // rest, member
  };
  const Case cases[] = {
      {R"({"jobId":"a","payload":{"x":[1,"}]"]},"target":"t"})",
       std::pair{R"({"jobId":"a","payload":null,"target":"t"})", R"({"x":[1,"}]"]})"}},
      {" \r\n{ \"payload\" :\t\"a\\\"}\" , \"n\":1 }\n",
       std::pair{" \r\n{ \"payload\" :\tnull , \"n\":1 }\n", "\"a\\\"}\""}},
      // Every value of a repeated member goes; the page's parser keeps the last one.
      {R"({"payload":1,"a":{"payload":2},"payload":[3]})",
       std::pair{R"({"payload":null,"a":{"payload":2},"payload":null})", "[3]"}},
      {R"({"pay\u006coad":-1.5e3})", std::pair{R"({"pay\u006coad":null})", "-1.5e3"}},
      {R"({"payload":null})", std::pair{R"({"payload":null})", "null"}},
      {R"({"payload":true,"b":false})", std::pair{R"({"payload":null,"b":false})", "true"}},
      // Left whole: no such member at the top, not an object, or text the page would read
      // otherwise or refuse.
      {R"({"a":{"payload":1}})", std::nullopt},
      {R"({"payloads":1,"Payload":2})", std::nullopt},
      {R"([{"payload":1}])", std::nullopt},
      {R"("payload")", std::nullopt},
      {"\xEF\xBB\xBF{\"payload\":1}", std::nullopt},
      {R"({"payload":1)", std::nullopt},
      {R"({"payload":1} x)", std::nullopt},
      // The page's parser refuses a NUL where this one stops reading.
      {"{\"payload\":1}\0garbage"sv, std::nullopt},
      {"{\"payload\":1} \n\0"sv, std::nullopt},
      {"{\"payload\":\"\xFF\"}", std::nullopt},
      {R"({"payload":"\ud800"})", std::nullopt},
      {R"({"payload":1e400})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::string body(c.body);
    const auto split = hosta::split_member(body, "payload");
    ASSERT_EQ(split.has_value(), c.split.has_value());
    if (!split) {
      EXPECT_EQ(body, c.body);
      continue;
    }
    EXPECT_EQ(split->rest, c.split->first);
    EXPECT_EQ(split->member, c.split->second);
  }
}

TEST(held_documents, a_document_reads_as_the_page_would_have_passed_it_on) {
  // The right side is what the page's engine writes for the left side once parsed.
  const std::pair<const char*, const char*> numbers[] = {
      {"2.0", "2"},
      {"-0", "0"},
      {"-0.0", "0"},
      {"1E2", "100"},
      {"-5", "-5"},
      {"1.5", "1.5"},
      {"123e-2", "1.23"},
      {"5e-324", "5e-324"},
      {"9007199254740993", "9007199254740992"},
      {"-9007199254740993", "-9007199254740992"},
      {"12345678901234567891", "12345678901234567000"},
      {"18446744073709551615", "18446744073709552000"},
      {"1e20", "100000000000000000000"},
      {"-1e20", "-100000000000000000000"},
      {"999999999999999999999", "1e+21"},
      {"100000000000000000000000", "1e+23"},
  };
  for (const auto& [written, passed_on] : numbers) {
    SCOPED_TRACE(written);
    const std::string document = std::string(R"({"n":[)") + written + "]}";
    const auto read = hosta::read_held_document(document);
    ASSERT_TRUE(read) << read.error();
    const json wanted = json::parse(std::string(R"({"n":[)") + passed_on + "]}");
    EXPECT_EQ(read.value().dump(), wanted.dump());
    EXPECT_EQ(read.value()["n"][0].type(), wanted["n"][0].type());
    if (wanted["n"][0].is_number_integer()) {
      EXPECT_EQ(read.value()["n"][0].is_number_unsigned(), wanted["n"][0].is_number_unsigned());
    }
  }

  // The call around the document counts in the depth limit, as the bridge reads the call whole.
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(hosta::read_held_document(nested(254)));
  const auto deep = hosta::read_held_document(nested(255));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "The data is nested more than 256 levels deep, which the station does not read.");
}

TEST(held_documents, a_window_holds_the_answer_to_its_latest_request_until_it_is_taken) {
  hosta::HeldDocuments held;
  const auto asked = [&held](std::string_view window, std::string text) {
    const uint64_t id = held.ask(window);
    held.hold(window, id, std::move(text));
    return id;
  };
  const uint64_t first = asked("main", "1");
  const uint64_t second = asked("main", "2");  // asking again lets the first go
  const uint64_t other = asked("settings", "3");
  EXPECT_EQ(held.take("main", first), std::nullopt);
  EXPECT_EQ(held.take("settings", second), std::nullopt);
  EXPECT_EQ(held.take("main", second), "2");
  EXPECT_EQ(held.take("main", second), std::nullopt);
  held.drop("settings");
  EXPECT_EQ(held.take("settings", other), std::nullopt);

  // An answer that comes after a newer request, or after its page ended, is let go; nothing is
  // taken before it came.
  const uint64_t overtaken = held.ask("main");
  const uint64_t latest = held.ask("main");
  EXPECT_EQ(held.take("main", latest), std::nullopt);
  held.hold("main", latest, "5");
  held.hold("main", overtaken, "4");
  const uint64_t ended = held.ask("settings");
  held.drop("settings");
  const uint64_t reloaded = asked("settings", "7");
  held.hold("settings", ended, "6");
  EXPECT_EQ(held.take("main", overtaken), std::nullopt);
  EXPECT_EQ(held.take("main", latest), "5");
  EXPECT_EQ(held.take("settings", reloaded), "7");

  // A job that ends unprinted lets its own document go, not a later one.
  const uint64_t unprinted = asked("main", "8");
  held.drop("main", unprinted);
  EXPECT_EQ(held.take("main", unprinted), std::nullopt);
  const uint64_t next = asked("main", "9");
  held.drop("main", unprinted);
  EXPECT_EQ(held.take("main", next), "9");
}

namespace {

std::string answer_of(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

std::string base64_of(std::string_view text) {
  std::string out;
  append_base64(out, text);
  return out;
}

}  // namespace

TEST(held_documents, a_claim_answer_keeps_its_payload_on_the_native_side) {
  const std::string job = R"({"jobId":"j1","payload":{"kotNumber":7},"target":"t"})";
  const std::string rest = R"({"jobId":"j1","payload":null,"target":"t"})";
  struct Case {
    std::string status;
    std::string body;
    bool held;
  };
  const Case cases[] = {
      {"200 OK", job, true},
      {"201 Created", job, true},
      {"500 Internal Server Error", job, false},
      {"200 OK", "{\"payload\":", false},
      {"204 No Content", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status + " " + c.body);
    NetServer server([&c](Conn& conn) {
      conn.read_head();
      conn.write(answer_of(c.status, c.body));
    });
    test_support::TestApp app;
    auto extension = hosta::http_extension({"http://localhost:" + std::to_string(server.port()) + "/*"});
    ASSERT_TRUE(extension->setup(app.app()));
    auto& held = app.app().state().get<hosta::HeldDocuments>();
    const uint64_t earlier = held.ask("main");
    held.hold("main", earlier, "{}");

    std::promise<hosta::Answer> answered;
    hosta::Invoke call{
        "http.fetch",
        json{{"url", "http://localhost:" + std::to_string(server.port()) + "/next"}, {"holdMember", "payload"}},
        &app.app(), hosta::Responder([&answered](hosta::Answer a) { answered.set_value(a); }), "main"};
    ASSERT_TRUE(extension->handle(call));
    const hosta::Answer answer = answered.get_future().get();
    ASSERT_TRUE(answer.ok) << answer.json;
    const json got = json::parse(answer.json);
    // Asking for a document let the earlier one go, whatever came back.
    EXPECT_EQ(held.take("main", earlier), std::nullopt);
    if (!c.held) {
      EXPECT_FALSE(got.contains("heldDocument"));
      EXPECT_EQ(got["data64"], base64_of(c.body));
      continue;
    }
    EXPECT_EQ(got["data64"], base64_of(rest));
    ASSERT_TRUE(got["heldDocument"].is_number_unsigned());
    EXPECT_EQ(held.take("settings", got["heldDocument"].get<uint64_t>()), std::nullopt);
    EXPECT_EQ(held.take("main", got["heldDocument"].get<uint64_t>()), R"({"kotNumber":7})");

    // The page's end lets its document go.
    const uint64_t kept = held.ask("main");
    held.hold("main", kept, "1");
    extension->window_closed("main");
    EXPECT_EQ(held.take("main", kept), std::nullopt);
  }
}

namespace {

// One page's calls straight to the HTTP extension, against a loopback server whose answer to
// "/late" waits until the test lets it go; "/next" is answered at once.
struct LatePage {
  static constexpr char LATE_JOB[] = R"({"jobId":"late","payload":{"kotNumber":1}})";
  static constexpr char NEXT_JOB[] = R"({"jobId":"next","payload":{"kotNumber":2}})";

  LatePage()
      : server([this](Conn& conn) {
          const std::string head = conn.read_head();
          if (!head.starts_with("GET /late")) {
            conn.write(answer_of("200 OK", NEXT_JOB));
            return;
          }
          asked.set_value();
          released.wait_for(10s);
          conn.write(answer_of("200 OK", LATE_JOB));
        }),
        extension(hosta::http_extension({url("/*")})) {
    EXPECT_TRUE(extension->setup(app.app()));
  }
  ~LatePage() { release(); }

  std::string url(std::string_view path) const {
    return "http://localhost:" + std::to_string(server.port()) + std::string(path);
  }
  std::future<hosta::Answer> fetch(std::string_view path, const std::string& window = "main") {
    auto answered = std::make_shared<std::promise<hosta::Answer>>();
    auto answer = answered->get_future();
    hosta::Invoke call{"http.fetch", json{{"url", url(path)}, {"holdMember", "payload"}}, &app.app(),
                       hosta::Responder([answered](hosta::Answer a) { answered->set_value(a); }), window};
    EXPECT_TRUE(extension->handle(call));
    return answer;
  }
  void release() {
    if (!released_once.exchange(true)) release_late.set_value();
  }
  hosta::HeldDocuments& held() { return app.app().state().get<hosta::HeldDocuments>(); }

  std::promise<void> asked;
  std::promise<void> release_late;
  std::shared_future<void> released = release_late.get_future().share();
  std::atomic<bool> released_once{false};
  NetServer server;
  test_support::TestApp app;
  std::unique_ptr<hosta::Extension> extension;
};

uint64_t held_id(const hosta::Answer& answer) { return json::parse(answer.json).at("heldDocument").get<uint64_t>(); }

}  // namespace

TEST(held_documents, an_answer_is_held_only_for_the_latest_request_of_a_page_still_there) {
  for (const bool page_ends : {true, false}) {
    SCOPED_TRACE(page_ends ? "the page ended, and its reloaded page asked" : "the page asked again");
    LatePage page;
    auto late = page.fetch("/late");
    ASSERT_EQ(page.asked.get_future().wait_for(10s), std::future_status::ready);
    if (page_ends) page.extension->window_closed("main");
    const hosta::Answer next = page.fetch("/next").get();
    ASSERT_TRUE(next.ok) << next.json;
    page.release();
    ASSERT_EQ(late.wait_for(10s), std::future_status::ready);
    const hosta::Answer late_answer = late.get();
    if (page_ends) {
      // The page's request ended with it, so its answer was not even read.
      EXPECT_FALSE(late_answer.ok);
      EXPECT_EQ(late_answer.json, json("The request to " + page.url("/late") + " was cancelled.").dump());
    } else {
      ASSERT_TRUE(late_answer.ok) << late_answer.json;
      EXPECT_EQ(page.held().take("main", held_id(late_answer)), std::nullopt);
    }
    // The page's own document is still there for its print.
    EXPECT_EQ(page.held().take("main", held_id(next)), R"({"kotNumber":2})");
  }
}

TEST(held_documents, a_page_lets_go_of_a_document_that_no_print_took) {
  LatePage page;
  page.release();
  const hosta::Answer next = page.fetch("/next").get();
  ASSERT_TRUE(next.ok) << next.json;
  const uint64_t id = held_id(next);
  const auto drop = [&page](const std::string& window, uint64_t document) {
    std::optional<hosta::Answer> answer;
    hosta::Invoke call{"http.dropDocument", json{{"id", document}}, &page.app.app(),
                       hosta::Responder([&answer](hosta::Answer a) { answer = a; }), window};
    EXPECT_TRUE(page.extension->handle(call));
    return answer.value_or(hosta::Answer{false, "no answer"});
  };
  // Another window's id or another document's leaves it: a document printed meanwhile is no fault.
  for (const auto& [window, document] : {std::pair{"settings", id}, std::pair{"main", id + 1}}) {
    SCOPED_TRACE(std::string(window) + " " + std::to_string(document));
    const hosta::Answer answer = drop(window, document);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.json, "null");
  }
  const hosta::Answer dropped = drop("main", id);
  EXPECT_TRUE(dropped.ok);
  EXPECT_EQ(page.held().take("main", id), std::nullopt);

  const hosta::Answer again = page.fetch("/next").get();
  ASSERT_TRUE(again.ok) << again.json;
  drop("settings", held_id(again));
  drop("main", id);
  EXPECT_EQ(page.held().take("main", held_id(again)), R"({"kotNumber":2})");
}

TEST(held_documents, print_job_prints_a_held_document_once) {
  test_support::TestApp app;
  auto held = std::make_shared<hosta::HeldDocuments>();
  app.app().state().manage(held);
  test_support::RecordingPrinter printer;
  // 7.0 is the integer 7 once it has crossed the page, which a KOT number must be.
  const std::string document = R"({"kotNumber":7.0,"destination":"T1","items":[{"text":"1 x Tea"}]})";
  const std::string expected =
      render_job("kot", "escpos", json::parse(R"({"kotNumber":7,"destination":"T1","items":[{"text":"1 x Tea"}]})"),
                 false, std::nullopt)
          .value();
  const uint64_t id = held->ask("");
  held->hold("", id, document);
  const json args = {{"target", printer.target()}, {"language", "escpos"}, {"documentType", "kot"},
                     {"payload", nullptr},         {"flip", false},        {"heldPayload", id}};
  const auto printed = test_support::invoke(app.app(), "print_job", args);
  ASSERT_TRUE(printed.ok) << printed.json;
  EXPECT_EQ(printed.json, write_print_result(expected.size(), printer.target()));
  EXPECT_EQ(test_support::hex(printer.jobs(1).at(0)), test_support::hex(expected));

  const auto again = test_support::invoke(app.app(), "print_job", args);
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(
      again.json,
      json("The job's document is no longer held by the station. The job was not printed; queue it again.").dump());
}

}  // namespace pellomar
