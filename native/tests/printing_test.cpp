// The print commands, called through the dispatcher and through pellomar-invoke.
#include "src/printing.h"

#include <gtest/gtest.h>

#include "src/render/escpos_builder.h"
#include "src/render/job_rendering.h"
#include "src/render/tspl_builder.h"
#include "tests/print_server.h"
#include "tests/test_support.h"
#include "tests/virtual_printers.h"

namespace pellomar {

using nlohmann::json;
using test_support::hex;

// A two-item KOT whose second line is a modifier with leading spaces and no emphasis. The invoke
// test splices it raw into a command line, so it must stay valid JSON on its own.
static const char* const KOT = R"({"kotNumber":7,"destination":"T1","items":[)"
                               R"({"text":"1 x Tea","emphasize":true},{"text":"  - no sugar","emphasize":false}]})";
// The answer for an empty target, given by every print command once its arguments are accepted.
static const std::string EMPTY_TARGET =
    "No printer target set. Open Settings -> Printer and add a CUPS queue name or host:port first.";

// A failed command answers its sentence as a JSON string, so the expected text goes through json
// to gain the quotes and escapes, for example a quote becoming \".
static std::string rejection(const std::string& sentence) { return json(sentence).dump(); }

TEST(print_commands, arguments_are_read_in_order) {
  test_support::TestApp app;
  // This base job passes every argument check and fails only on its empty target, after rendering.
  // Each case changes or removes one key of it.
  const json job = {
      {"target", ""}, {"language", "escpos"}, {"documentType", "kot"}, {"payload", json::parse(KOT)}, {"flip", false}};
  // Copies the base job and overwrites or adds each key given. without() removes one key for the
  // missing-key cases.
  auto with = [&](const json& changes) {
    json args = job;
    for (const auto& [key, value] : changes.items()) args[key] = value;
    return args;
  };
  auto without = [&](const char* key) {
    json args = job;
    args.erase(key);
    return args;
  };
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  // Width must be an i64. 80.5, 8e1 (reported as 80.0) and 2^63, one past the i64 maximum, are
  // refused, while null and negative widths pass. Bytes must be 0..255, and unknown keys such as
  // "extra" are ignored. In the combined case documentType is reported even though width is also
  // wrong.
  const Case cases[] = {
      {"print_job", with({{"width", 80.5}}),
       "invalid args `width` for command `print_job`: invalid type: floating point `80.5`, expected i64"},
      {"print_job", with({{"width", json::parse("8e1")}}),
       "invalid args `width` for command `print_job`: invalid type: floating point `80.0`, expected i64"},
      {"print_job", with({{"width", json::parse("9223372036854775808")}}),
       "invalid args `width` for command `print_job`: invalid value: integer `9223372036854775808`, expected i64"},
      {"print_job", with({{"width", "80"}}),
       "invalid args `width` for command `print_job`: invalid type: string \"80\", expected i64"},
      {"print_job", without("target"),
       "invalid args `target` for command `print_job`: command print_job missing required key target"},
      {"print_job", with({{"target", nullptr}}),
       "invalid args `target` for command `print_job`: invalid type: null, expected a string"},
      {"print_job", with({{"language", 1}}),
       "invalid args `language` for command `print_job`: invalid type: integer `1`, expected a string"},
      {"print_job", without("payload"),
       "invalid args `payload` for command `print_job`: command print_job missing required key payload"},
      {"print_job", with({{"flip", nullptr}}),
       "invalid args `flip` for command `print_job`: invalid type: null, expected a boolean"},
      // The first argument that fails decides.
      {"print_job", with({{"documentType", 2}, {"width", 1.5}}),
       "invalid args `documentType` for command `print_job`: invalid type: integer `2`, expected a string"},
      {"run_test_print",
       {{"target", "x"}, {"language", "tspl"}, {"flip", 0}},
       "invalid args `flip` for command `run_test_print`: invalid type: integer `0`, expected a boolean"},
      {"run_test_print",
       {{"target", "x"}, {"language", "tspl"}, {"flip", false}, {"width", -0.5}},
       "invalid args `width` for command `run_test_print`: invalid type: floating point `-0.5`, expected i64"},
      {"send_bytes",
       {{"target", "x"}, {"payload", "AAAA"}},
       "invalid args `payload` for command `send_bytes`: invalid type: string \"AAAA\", expected a sequence"},
      {"send_bytes",
       {{"target", "x"}, {"payload", {1, 256}}},
       "invalid args `payload` for command `send_bytes`: invalid value: integer `256`, expected u8"},
      {"send_bytes",
       {{"target", "x"}, {"payload", {-1}}},
       "invalid args `payload` for command `send_bytes`: invalid value: integer `-1`, expected u8"},
      {"send_bytes",
       {{"target", "x"}, {"payload", {1.5}}},
       "invalid args `payload` for command `send_bytes`: invalid type: floating point `1.5`, expected u8"},
      {"send_bytes",
       {{"target", "x"}, {"payload", nullptr}},
       "invalid args `payload` for command `send_bytes`: invalid type: null, expected a sequence"},
      {"send_bytes",
       {{"payload", json::array()}},
       "invalid args `target` for command `send_bytes`: command send_bytes missing required key target"},
      // Accepted arguments: the rendering comes before the target is looked at.
      {"print_job", with({{"payload", nullptr}}),
       "Could not read this KOT's data: invalid type: null, expected struct Order"},
      {"print_job", with({{"width", nullptr}}), EMPTY_TARGET},
      {"print_job", with({{"width", -5}}), EMPTY_TARGET},
      {"print_job", job, EMPTY_TARGET},
      {"run_test_print", {{"target", ""}, {"language", "tspl"}, {"flip", true}, {"extra", 1}}, EMPTY_TARGET},
      {"send_bytes", {{"target", ""}, {"payload", json::array()}}, EMPTY_TARGET},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + (" " + c.args.dump()));
    // Goes through the in-process dispatcher, which answers an ok flag and the JSON text.
    const auto answer = test_support::invoke(app.app(), c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, rejection(c.error));
  }
}

TEST(print_commands, print_job_sends_the_rendered_document) {
  test_support::TestApp app;
  test_support::RecordingPrinter printer;
  size_t count = 0;
  using Width = std::optional<int64_t>;
  // Checks that the dispatcher passes width through untouched, including a negative width and none
  // at all. The expected bytes come from render_job with the same width. The uppercase "ESCPOS"
  // sent to the command must render like the "escpos" given to render_job.
  for (Width width : {Width(80), Width(-5), Width()}) {
    json args = {{"target", printer.target()},
                 {"language", "ESCPOS"},
                 {"documentType", "kot"},
                 {"payload", json::parse(KOT)},
                 {"flip", true}};
    if (width) args["width"] = *width;
    const std::string expected = render_job("kot", "escpos", json::parse(KOT), true, width).value();
    const auto answer = test_support::invoke(app.app(), "print_job", args);
    EXPECT_TRUE(answer.ok);
    // The success answer is built by write_print_result from the byte count and target, so its
    // format is not restated here.
    EXPECT_EQ(answer.json, write_print_result(expected.size(), printer.target()));
    // jobs(n) waits for n jobs in all, so the count grows by one each loop and the last job
    // belongs to this width.
    const auto jobs = printer.jobs(++count);
    ASSERT_EQ(jobs.size(), count);
    // Bytes are compared as hex so a mismatch shows readably.
    EXPECT_EQ(hex(jobs.back()), hex(expected));
  }
}

TEST(print_commands, test_page_in_either_language) {
  EscposOptions escpos;
  escpos.calibration_ruler = true;
  TsplOptions tspl;
  tspl.calibration_ruler = false;
  const std::string escpos_page = escpos_order(sample_order_full(), escpos);
  const std::string tspl_page = tspl_order(sample_order(), tspl);
  struct Case {
    const char* language;
    const std::string& page;
  };
  // ESC/POS pages use the full sample order with a ruler, and TSPL pages the short one without.
  // Case is ignored, but "" and "esc/pos" fall back to the TSPL page, so only a case-insensitive
  // "escpos" picks ESC/POS.
  for (const Case c : {Case{"ESCPOS", escpos_page}, Case{"EscPos", escpos_page}, Case{"tspl", tspl_page},
                       Case{"", tspl_page}, Case{"esc/pos", tspl_page}}) {
    SCOPED_TRACE(c.language);
    EXPECT_EQ(hex(render_test_page(c.language, false, std::nullopt)), hex(c.page));
  }
  // Only the full order carries the guest name and time, so the TSPL page must not contain them.
  EXPECT_NE(escpos_page.find("Asha Verma"), std::string::npos);
  EXPECT_NE(escpos_page.find("10:43 PM"), std::string::npos);
  EXPECT_EQ(tspl_page.find("Asha Verma"), std::string::npos);

  // A flip of true and a width of 58 must land in upside_down and in the paper or label width.
  escpos.paper_width = tspl.label_width = 58;
  escpos.upside_down = tspl.upside_down = true;
  EXPECT_EQ(hex(render_test_page("escpos", true, 58)), hex(escpos_order(sample_order_full(), escpos)));
  EXPECT_EQ(render_test_page("tspl", true, 58), tspl_order(sample_order(), tspl));
}

TEST(print_commands, sample_orders) {
  const Order order = sample_order();
  EXPECT_EQ(order.kot_number, 1042);
  EXPECT_EQ(order.destination, "TABLE T4");
  ASSERT_EQ(order.items.size(), 5u);
  // The modifier item keeps its six leading spaces and is not emphasized.
  EXPECT_EQ(order.items[3].text, "      - less butter");
  EXPECT_EQ(order.items[3].emphasize, false);
  EXPECT_EQ(order.items[4].text, "1 x Veg Biryani (Family)");
  // The short order leaves all three optional fields unset.
  EXPECT_FALSE(order.placed_at || order.total_quantity || order.guest_name);
  const Order full = sample_order_full();
  EXPECT_EQ(full.placed_at, "10:43 PM");
  EXPECT_EQ(full.total_quantity, 8);
  EXPECT_EQ(full.guest_name, "Asha Verma");
}

TEST(print_commands, send_bytes_answers_the_resolved_target) {
  test_support::TestApp app;
  test_support::RecordingPrinter printer;
  // Bytes 27, 64 arrive as the two-byte job "\x1b@", and the answer is just the target as a JSON
  // string.
  auto answer = test_support::invoke(app.app(), "send_bytes", {{"target", printer.target()}, {"payload", {27, 64}}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.json, "\"" + printer.target() + "\"");
  // An empty payload is still sent, and it arrives as an empty second job.
  answer = test_support::invoke(app.app(), "send_bytes", {{"target", printer.target()}, {"payload", json::array()}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(printer.jobs(2), (std::vector<std::string>{"\x1b@", ""}));
}

TEST(print_commands, test_print_to_a_shared_printer) {
  REQUIRE_PRINT_SERVER();
  test_support::TestApp app;
  test_support::RecordingPrinter printer;
  test_support::PrintServer server;
  // add_queue answers an empty string on success. The queue forwards to the recording printer, so
  // the spooled bytes show up there.
  ASSERT_EQ(server.add_queue("Kitchen", "socket://" + printer.target()), "");
  const auto answer =
      test_support::invoke(app.app(), "run_test_print", {{"target", "Kitchen"}, {"language", "tspl"}, {"flip", false}});
  const std::string page = render_test_page("tspl", false, std::nullopt);
  EXPECT_TRUE(answer.ok);
  // A CUPS target is named in the answer as "the CUPS queue Kitchen", not the bare queue name.
  EXPECT_EQ(answer.json, R"({"bytes":)" + std::to_string(page.size()) + R"(,"target":"the CUPS queue Kitchen"})");
  EXPECT_EQ(printer.jobs(1), std::vector<std::string>{page});
}

// A target with a control character: libcups and the name service would end the name at a NUL
// (or trim a line break), so the job would go to another printer. Nothing reaches either.
TEST(print_commands, refuse_a_target_with_a_control_character) {
  test_support::TestApp app;
  test_support::RecordingPrinter printer;
  test_support::RecordingPrinter print_server;  // where libcups would ask for the queue
  // Points libcups at this second recorder, so any queue request that got past the check would
  // show up as a job there.
  const test_support::PrintServerAddress address(print_server.port());
  const auto refusal = [](const std::string& shown) {
    return rejection("The printer target \"" + shown +
                     "\" holds a control character. Check the CUPS queue name or host:port in Settings -> Printer.");
  };
  const auto controls = test_support::target_controls();
  for (const auto& [control, shown] : controls) {
    // Each control character is tried in three places: inside a queue name, after host:port, and
    // between host and port.
    const std::pair<std::string, std::string> targets[] = {
        {"Kitchen" + control + "Bar", "Kitchen" + shown + "Bar"},
        {printer.target() + control, printer.target() + shown},
        {"127.0.0.1" + control + ":" + std::to_string(printer.port()),
         "127.0.0.1" + shown + ":" + std::to_string(printer.port())},
    };
    for (const auto& [target, target_shown] : targets) {
      const std::pair<const char*, json> calls[] = {
          {"print_job",
           {{"target", target},
            {"language", "escpos"},
            {"documentType", "kot"},
            {"payload", json::parse(KOT)},
            {"flip", false}}},
          {"run_test_print", {{"target", target}, {"language", "tspl"}, {"flip", false}}},
          {"send_bytes", {{"target", target}, {"payload", {27, 64}}}},
      };
      // All three commands must refuse with the same sentence, naming the control character in its
      // escaped form.
      for (const auto& [command, args] : calls) {
        SCOPED_TRACE(std::string(command) + " " + target_shown);
        const auto answer = test_support::invoke(app.app(), command, args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.json, refusal(target_shown));
      }
    }
  }
  // The document is still read first.
  const auto answer = test_support::invoke(app.app(), "print_job",
                                           {{"target", "Kitchen\nBar"},
                                            {"language", "escpos"},
                                            {"documentType", "kot"},
                                            {"payload", nullptr},
                                            {"flip", false}});
  // With a null payload the rendering error wins over the control character, since the document is
  // read before the target.
  EXPECT_EQ(answer.json, rejection("Could not read this KOT's data: invalid type: null, expected struct Order"));
  // Waiting half a second each and finding no job shows nothing reached the printer or the print
  // server.
  EXPECT_TRUE(printer.jobs(1, std::chrono::milliseconds(500)).empty());
  EXPECT_TRUE(print_server.jobs(1, std::chrono::milliseconds(500)).empty());
}

TEST(print_commands, through_pellomar_invoke) {
  test_support::RecordingPrinter printer;
  const std::string job = R"({"target":")" + printer.target() +
                          R"(","language":"escpos","documentType":"kot","flip":false,"width":80,"payload":)" + KOT +
                          "}";
  // Rendered directly, so the job the tool sends can be checked byte for byte.
  const std::string kot = render_job("kot", "escpos", json::parse(KOT), false, 80).value();
  struct Case {
    std::string command;
    std::string args;
    int exit_code;
    std::string out;
  };
  // The tool answers JSON plus a newline, with exit code 0 on success and 1 for any failure. The
  // second row fails on width before its null payload is rendered.
  const Case cases[] = {
      {"print_job", job, 0,
       R"({"bytes":)" + std::to_string(kot.size()) + R"(,"target":")" + printer.target() + "\"}\n"},
      {"print_job",
       R"({"target":"x","language":"escpos","documentType":"kot","flip":false,"width":80.5,"payload":null})", 1,
       "\"invalid args `width` for command `print_job`: invalid type: floating point `80.5`, expected i64\"\n"},
      {"send_bytes", R"({"target":"x","payload":[256]})", 1,
       "\"invalid args `payload` for command `send_bytes`: invalid value: integer `256`, expected u8\"\n"},
      {"send_bytes", R"({"target":"","payload":[27,64]})", 1, rejection(EMPTY_TARGET) + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    // Runs the tool as a separate process, passing the command and its JSON arguments as text.
    const auto run = test_support::run_tool({PELLOMAR_INVOKE, c.command, c.args});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
  // Only the first row sends anything, so exactly one job reaches the printer.
  EXPECT_EQ(hex(printer.jobs(1).at(0)), hex(kot));
}

}  // namespace pellomar
