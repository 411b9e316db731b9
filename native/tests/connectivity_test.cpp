// Printer discovery and connectivity checks.
#include "src/connectivity.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/powershell.h"
#include "platform/printers.h"
#include "tests/print_server.h"
#include "tests/test_support.h"
#include "tests/virtual_printers.h"

namespace pellomar {

using nlohmann::json;
using std::nullopt;

// Detail text for a share target when the queue list cannot be read; it comes with ok null,
// meaning unknown rather than false.
static const std::string UNREADABLE =
    "Could not read this PC's CUPS queues (the queue list failed, timed out, or CUPS is unavailable). Try "
    "Refresh status again, or run lpstat -p on this PC directly.";

// Detail text for a share target whose name is in the list; the target is shown exactly as given.
static std::string found(const std::string& target) { return "Found among this PC's CUPS queues (" + target + ")."; }

// Detail text for a share target missing from a readable list; leading spaces or an empty target
// are kept as given.
static std::string not_found(const std::string& target) {
  return "Not found among this PC's CUPS queues (" + target +
         "). Run lpstat -p on this PC to see the exact queue name -- it can differ from the printer's "
         "installed/display name.";
}

TEST(list_printers, reads_the_printer_list_output) {
  struct Case {
    std::optional<std::string> output;
    std::string list;
  };
  // Each case pairs raw printer-list output (nullopt for a failed run) with the written list. A
  // single object counts as a one-item list. In an array, entries without a string Name are
  // dropped: a missing Name, a number, a bare string or a lowercase name key. An empty or
  // non-string ShareName becomes null, and a non-boolean Default becomes false. Whitespace and
  // CRLF around the output are ignored, and the invalid byte is replaced by U+FFFD. Anything
  // unparseable, an array of non-objects, a bare string or two documents in a row gives an empty
  // list.
  const Case cases[] = {
      {R"({"Name":"Kitchen","ShareName":"KOT","Default":true})",
       R"([{"name":"Kitchen","displayName":"Kitchen","isDefault":true,"shareName":"KOT"}])"},
      {" \r\n[{\"Name\":\"A\",\"ShareName\":\"\",\"Default\":false},{\"Name\":\"B\",\"ShareName\":null},"
       "{\"ShareName\":\"C\"},{\"Name\":7},\"D\",{\"name\":\"E\"},"
       "{\"Name\":\"F\",\"ShareName\":5,\"Default\":\"yes\"}]\n",
       R"([{"name":"A","displayName":"A","isDefault":false,"shareName":null},)"
       R"({"name":"B","displayName":"B","isDefault":false,"shareName":null},)"
       R"({"name":"F","displayName":"F","isDefault":false,"shareName":null}])"},
      {"{\"Name\":\"Caf\xe9\"}",
       "[{\"name\":\"Caf\ufffd\",\"displayName\":\"Caf\ufffd\",\"isDefault\":false,\"shareName\":null}]"},
      {"", "[]"},
      {"   ", "[]"},
      {"not json", "[]"},
      {"[1,2]", "[]"},
      {"\"Kitchen\"", "[]"},
      {"{} {}", "[]"},
      {nullopt, "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output.value_or("(failed run)"));
    // The expected text fixes the key order as name, displayName, isDefault, shareName, with name
    // copied into displayName.
    EXPECT_EQ(write_printer_list(read_installed_printers(c.output)), c.list);
  }
}

TEST(list_printers, reads_the_share_list_output) {
  using Names = std::optional<std::vector<std::string>>;
  struct Case {
    std::optional<std::string> output;
    Names names;
  };
  // A single string is a one-name list, and an array keeps only its strings. An empty array is a
  // readable empty list. Empty output, an object, a number, truncated JSON or a failed run all
  // give nullopt, which callers treat as unreadable, not as empty.
  const Case cases[] = {
      {"\"Kitchen\"", Names({"Kitchen"})},
      {"[\"Kitchen\",3,null,\"Bar\"]\r\n", Names({"Kitchen", "Bar"})},
      {"[]", Names(std::vector<std::string>{})},
      {"", nullopt},
      {"{\"Name\":\"Kitchen\"}", nullopt},
      {"12", nullopt},
      {"[\"Kitchen\"", nullopt},
      {nullopt, nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output.value_or("(failed run)"));
    EXPECT_EQ(read_share_names(c.output), c.names);
  }
}

// A stand-in for powershell.exe: a script that records its arguments and answers as told.
class FakePowerShell {
 public:
  // Writes a shell script named powershell.exe into a private temporary folder. The script first
  // writes each argument on its own line to the file args, then runs body. owner_all makes the
  // script executable.
  explicit FakePowerShell(const std::string& body) {
    program_ = (dir_.path() / "powershell.exe").string();
    test_support::write_file(program_, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                                           (dir_.path() / "args").string() + "\n" + body + "\n");
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
  }
  const std::string& program() const { return program_; }
  // Reads back the arguments of the last run, one per line.
  std::string arguments() const { return test_support::read_file(dir_.path() / "args"); }

 private:
  test_support::TempDir dir_;
  std::string program_;
};

TEST(powershell, runs_the_script_and_keeps_only_a_clean_ending) {
  struct Case {
    std::string body;
    std::optional<std::string> output;
  };
  // Only a clean exit counts. Stdout is kept as is, CRLF included, and stderr is ignored. A
  // nonzero exit gives nullopt even with output, and so does a run that outlasts the 500 ms limit.
  const Case cases[] = {
      {"printf '[\"Kitchen\"]\\r\\n'; echo noise >&2", "[\"Kitchen\"]\r\n"},
      {"echo '\"Kitchen\"'; exit 1", nullopt},
      {"exec sleep 5", nullopt},  // cut short by the time limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    FakePowerShell fake(c.body);
    EXPECT_EQ(platform::run_powershell(platform::SHARE_LIST_SCRIPT, std::chrono::milliseconds(500), fake.program()),
              c.output);
    // The script is passed as one argument after -NoProfile -NonInteractive -Command, even for
    // runs that fail or time out.
    EXPECT_EQ(fake.arguments(),
              "-NoProfile\n-NonInteractive\n-Command\n" + std::string(platform::SHARE_LIST_SCRIPT) + "\n");
  }
  // A program that does not exist gives nullopt rather than an error.
  EXPECT_EQ(platform::run_powershell(platform::PRINTER_LIST_SCRIPT, std::chrono::milliseconds(500),
                                     "/nonexistent/powershell.exe"),
            nullopt);
}

TEST(check_targets, share_targets_against_the_share_names) {
  int asked = 0;
  // shares builds a share-name source that counts its calls in asked, so the test sees how often
  // the names are fetched.
  auto shares = [&asked](std::optional<std::vector<std::string>> names) {
    return [&asked, names] {
      ++asked;
      return names;
    };
  };
  // Matching ignores letter case, even for the Greek name, but it neither trims spaces nor reads a
  // UNC path. An empty target is not found. The id f appears twice.
  const std::vector<PrinterTarget> targets = {
      {"a", "kitchen"}, {"b", " Kitchen"}, {"c", "\\\\PC\\Kitchen"}, {"d", "\u039f\u0394\u039f\u03a3"},
      {"e", ""},        {"f", "BAR"},      {"f", "Kitchen"},
  };
  auto results = check_targets(targets, shares(std::vector<std::string>{"KITCHEN", "\u03bf\u03b4\u03bf\u03c2", "Bar"}));
  // All share targets are checked against a single fetch of the names.
  EXPECT_EQ(asked, 1);
  const auto verdict = [&](const std::string& id) {
    const ConnectivityResult& r = results.at(id);
    // Renders kind, ok (true, false or null) and detail as one string for comparison.
    return r.kind + " " + (r.ok ? (*r.ok ? "true" : "false") : "null") + " " + r.detail;
  };
  // Seven targets give six results because the two entries with id f share one key.
  EXPECT_EQ(results.size(), 6u);
  EXPECT_EQ(verdict("a"), "share true " + found("kitchen"));
  EXPECT_EQ(verdict("b"), "share false " + not_found(" Kitchen"));
  EXPECT_EQ(verdict("c"), "share false " + not_found("\\\\PC\\Kitchen"));
  EXPECT_EQ(verdict("d"), "share true " + found("\u039f\u0394\u039f\u03a3"));
  EXPECT_EQ(verdict("e"), "share false " + not_found(""));
  EXPECT_EQ(verdict("f"), "share true " + found("Kitchen"));  // the later entry of the id

  // When the fetch fails, every share target gets ok null and the UNREADABLE detail instead of a
  // guess.
  results = check_targets(targets, shares(nullopt));
  EXPECT_EQ(verdict("a"), "share null " + UNREADABLE);
  // An unknown result is written with ok as JSON null.
  EXPECT_EQ(write_connectivity_results({{"x", results.at("a")}}),
            R"({"x":{"kind":"share","ok":null,"detail":")" + UNREADABLE + "\"}}");

  asked = 0;
  // With no targets, or with only network targets, the name source is never called, as asked
  // staying 0 shows.
  EXPECT_TRUE(check_targets({}, shares(nullopt)).empty());
  check_targets({{"n", "127.0.0.1:" + std::to_string(test_support::refusing_port())}}, shares(nullopt));
  EXPECT_EQ(asked, 0);  // no share target: the share names are not asked for
}

TEST(check_targets, network_targets_are_probed_in_parallel) {
  test_support::RecordingPrinter printer;
  test_support::SilentPrinter silent_one, silent_two;
  const std::string port = std::to_string(printer.port());
  const std::string silent = "127.0.0.1:" + std::to_string(silent_one.port());
  // "plus" is reachable even though its port text has a plus sign. Details echo each target
  // exactly as written.
  const std::vector<PrinterTarget> targets = {
      {"up", "127.0.0.1:" + port},
      {"plus", "127.0.0.1:+" + port},
      {"spaced", "127.0.0.1: " + port},  // port text untrimmed: probed on 9100
      {"silent", silent},
      {"silent2", "127.0.0.1:" + std::to_string(silent_two.port())},
      {"refused", "127.0.0.1:" + std::to_string(test_support::refusing_port())},
      {"unknown", ":9100"},  // no host to look up
      {"share", "Kitchen"},
      {"share", "127.0.0.1:" + port},  // network results are stored after share results
  };
  const auto start = std::chrono::steady_clock::now();
  // The share-name source answers unreadable, but the only share result is overwritten by the
  // later network entry with the same id.
  const auto results = check_targets(targets, [] { return std::optional<std::vector<std::string>>(); });
  const auto took = std::chrono::steady_clock::now() - start;
  // At least 3 s because silent targets use up the probe's 3 s limit. Two such probes run one
  // after the other would take 6 s or more.
  EXPECT_GE(took, std::chrono::seconds(3));
  EXPECT_LT(took, std::chrono::seconds(5));  // the two silent probes overlap
  // Keys come out sorted by id, not in target order. "share" holds the network verdict of its
  // later entry.
  const std::string expected =
      R"({"plus":{"kind":"network","ok":true,"detail":"Reachable at 127.0.0.1:+)" + port + R"(."},)" +
      R"("refused":{"kind":"network","ok":false,"detail":"Could not reach )" + targets[5].target + R"( within 3s."},)" +
      R"("share":{"kind":"network","ok":true,"detail":"Reachable at 127.0.0.1:)" + port + R"(."},)" +
      R"("silent":{"kind":"network","ok":false,"detail":"Could not reach )" + silent + R"( within 3s."},)" +
      R"("silent2":{"kind":"network","ok":false,"detail":"Could not reach )" + targets[4].target + R"( within 3s."},)" +
      R"("spaced":{"kind":"network","ok":false,"detail":"Could not reach 127.0.0.1: )" + port + R"( within 3s."},)" +
      R"("unknown":{"kind":"network","ok":false,"detail":"Could not reach :9100 within 3s."},)" +
      R"("up":{"kind":"network","ok":true,"detail":"Reachable at 127.0.0.1:)" + port + R"(."}})";
  EXPECT_EQ(write_connectivity_results(results), expected);
}

// Without a thread to start, each target is probed in turn on the caller's thread, with the
// same answers.
TEST(check_targets, probes_in_turn_when_no_thread_can_start) {
  // The threadsafe style makes gtest re-run the test binary for the death-test child, so
  // no_more_threads only affects that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Inside the child, results go to stderr for the regex, and std::_Exit(0) ends the child at once
  // without running destructors or atexit handlers.
  EXPECT_EXIT(
      {
        test_support::RecordingPrinter printer;
        const std::string up = "127.0.0.1:" + std::to_string(printer.port());
        const std::string refused = "127.0.0.1:" + std::to_string(test_support::refusing_port());
        test_support::no_more_threads();
        const auto results =
            check_targets({{"up", up}, {"refused", refused}}, [] { return std::optional<std::vector<std::string>>(); });
        std::fprintf(stderr, "%s\n", write_connectivity_results(results).c_str());
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      R"(^\{"refused":\{"kind":"network","ok":false,"detail":"Could not reach 127\.0\.0\.1:[0-9]+ within 3s\."\},)"
      R"("up":\{"kind":"network","ok":true,"detail":"Reachable at 127\.0\.0\.1:[0-9]+\."\}\})"
      "\n$");
}

TEST(check_printer_connectivity, rejects_a_list_that_is_not_of_printer_targets) {
  test_support::TestApp app;
  struct Case {
    json args;
    std::string error;
  };
  // Each case is a malformed printers argument with the message expected after the common prefix.
  // The length errors show that a target may also be written as a two-element [id, target] array.
  const Case cases[] = {
      {json::object(), "command check_printer_connectivity missing required key printers"},
      {{{"printers", {{"id", "a"}}}}, "invalid type: map, expected a sequence"},
      {{{"printers", {{{"id", "a"}}}}}, "missing field `target`"},
      {{{"printers", {{{"id", "a"}, {"target", 5}}}}}, "invalid type: integer `5`, expected a string"},
      {{{"printers", {{"a"}}}}, "invalid length 1, expected struct PrinterTarget with 2 elements"},
      {{{"printers", {{"a", "b", "c"}}}}, "invalid length 3, expected fewer elements in array"},
      {{{"printers", {"Kitchen"}}}, "invalid type: string \"Kitchen\", expected struct PrinterTarget"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const auto answer = test_support::invoke(app.app(), "check_printer_connectivity", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json("invalid args `printers` for command `check_printer_connectivity`: " + c.error).dump());
  }
  // An empty list is accepted and answers an empty object.
  const auto answer = test_support::invoke(app.app(), "check_printer_connectivity", {{"printers", json::array()}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "{}");
}

// Returns the answer JSON of check_printer_connectivity for the given printers array.
static std::string check(test_support::TestApp& app, const json& printers) {
  return test_support::invoke(app.app(), "check_printer_connectivity", {{"printers", printers}}).json;
}

// A target with a control character answers its own verdict; the others are still checked, and
// neither the print server nor the printer hears of it.
TEST(check_printer_connectivity, a_target_with_a_control_character_is_refused_alone) {
  test_support::TestApp app;
  test_support::RecordingPrinter printer;
  test_support::RecordingPrinter print_server;  // where libcups would ask for the queue names
  const test_support::PrintServerAddress address(print_server.port());
  const std::string port = std::to_string(printer.port());
  // Builds the expected verdict for a refused target: ok false, with the printable form of the
  // control character from target_controls in the detail.
  const auto refused = [](const char* kind, const std::string& shown) {
    return json{{"kind", kind},
                {"ok", false},
                {"detail", "The printer target \"" + shown +
                               "\" holds a control character. Check the CUPS queue name or host:port in Settings -> "
                               "Printer."}};
  };
  const auto controls = test_support::target_controls();
  for (const auto& [c, shown] : controls) {
    SCOPED_TRACE(shown);
    // Each target puts the control character in a different place: inside a share name, after the
    // port, and inside the host.
    const json printers = json::array({{"share", "Kitchen" + c + "Bar"},
                                       {"port", "127.0.0.1:" + port + c},
                                       {"host", "127.0.0.1" + c + ":" + port},
                                       {"good", "127.0.0.1:" + port}});
    const json expected = {
        {"share", refused("share", "Kitchen" + shown + "Bar")},
        {"port", refused("network", "127.0.0.1:" + port + shown)},
        {"host", refused("network", "127.0.0.1" + shown + ":" + port)},
        {"good", {{"kind", "network"}, {"ok", true}, {"detail", "Reachable at 127.0.0.1:" + port + "."}}}};
    // Comparing parsed JSON makes the check independent of key order.
    EXPECT_EQ(json::parse(check(app, printers)), expected);
  }
  // One connection per good probe, none for the others.
  EXPECT_EQ(printer.jobs(std::size(controls) + 1, std::chrono::milliseconds(500)).size(), std::size(controls));
  EXPECT_TRUE(print_server.jobs(1, std::chrono::milliseconds(500)).empty());
}

TEST(printer_discovery, a_print_server_that_stops_answering_counts_as_a_failed_run) {
  test_support::StalledPrinter server;  // takes the connection, never answers
  const test_support::PrintServerAddress address(server.port());
  const auto start = std::chrono::steady_clock::now();
  // The share-name query against a server that never answers must give nullopt within its 1 s
  // limit.
  EXPECT_EQ(platform::query_printers(platform::PrinterQuery::ShareNames, std::chrono::seconds(1)), nullopt);
  // The 5 s bound shows the limit covers the stalled reply, not just the connection.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(printer_discovery, lists_the_print_server_queues) {
  REQUIRE_PRINT_SERVER();
  test_support::TestApp app;
  test_support::PrintServer server;
  // A server without queues lists no printers.
  EXPECT_EQ(test_support::invoke(app.app(), "list_printers", json::object()).json, "[]");
  // A server without queues is a readable, empty list of share names.
  EXPECT_EQ(check(app, json::array({{"k", "Kitchen"}})),
            R"({"k":{"kind":"share","ok":false,"detail":")" + not_found("Kitchen") + "\"}}");
  const std::string device = "socket://127.0.0.1:" + std::to_string(test_support::refusing_port());
  // add_queue answers an empty string on success, so any other text fails the test at once.
  ASSERT_EQ(server.add_queue("Kitchen", device), "");
  ASSERT_EQ(server.add_queue("Bar", device, true), "");
  // The list is sorted by name, marks the default queue, and uses each queue's name as its share
  // name.
  EXPECT_EQ(test_support::invoke(app.app(), "list_printers", json::object()).json,
            R"([{"name":"Bar","displayName":"Bar","isDefault":true,"shareName":"Bar"},)"
            R"({"name":"Kitchen","displayName":"Kitchen","isDefault":false,"shareName":"Kitchen"}])");
  // Targets may be [id, target] arrays or {id, target} objects in one list. Share names match
  // regardless of case.
  EXPECT_EQ(check(app, {{"k", "kitchen"}, {{"id", "x"}, {"target", "Office"}}}),
            R"({"k":{"kind":"share","ok":true,"detail":")" + found("kitchen") +
                R"("},"x":{"kind":"share","ok":false,"detail":")" + not_found("Office") + "\"}}");

  server.stop();
  // Once the server is gone, list_printers still answers an empty list. Only the share check tells
  // an unreadable list apart, with ok null.
  EXPECT_EQ(test_support::invoke(app.app(), "list_printers", json::object()).json, "[]");
  EXPECT_EQ(check(app, json::array({{"k", "Kitchen"}})),
            R"({"k":{"kind":"share","ok":null,"detail":")" + UNREADABLE + "\"}}");
}

}  // namespace pellomar
