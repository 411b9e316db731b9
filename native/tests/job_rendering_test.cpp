/*
 * Tests render_job, which reads the payload for a document type, chooses ESC/POS or TSPL from the
 * language and builds printer bytes with the flip and width options. It also tests the
 * pellomar-render tool, which must print exactly what render_job returns, and the size limit
 * MAX_JOB_BYTES, which is checked before a job is built. Only bill, credit_note and label choose
 * their own reader, and every other type name is read as a KOT. Byte outputs are compared through
 * hex so that a failure shows readable bytes.
 */
#include "src/render/job_rendering.h"

#include <gtest/gtest.h>

#include "src/render/escpos_builder.h"
#include "src/render/job_rendering_internal.h"
#include "src/render/tspl_builder.h"
#include "tests/test_support.h"

namespace pellomar {

using nlohmann::json;
using test_support::hex;

static const char* const KOT = R"({"kotNumber":7,"destination":"T1","items":[{"text":"1 x Tea","emphasize":true}]})";
static const char* const BILL = R"({"invoiceLabel":"A-17","items":[{"text":"Tea","amount":"10.00"}]})";

// "" stands for a job that rendered, as every expected error here is non-empty.
static std::string error_of(const Result<std::string>& rendered) { return rendered ? "" : rendered.error(); }

namespace {
// One table serves both render_job and the pellomar-render tool, so the tool's stderr must carry
// the same error text.
struct Unreadable {
  const char* type;
  const char* language;
  const char* payload;
  const char* error;
};
}  // namespace

// Type names match exactly, so "Bill", "credit-note" and "" fall back to the KOT reader and their
// errors speak of a KOT. The language plays no part in reading.
static const Unreadable UNREADABLE[] = {
    {"bill", "escpos", "null", "Could not read this bill's data: invalid type: null, expected struct BillPayload"},
    {"bill", "tspl", R"("{\"invoiceLabel\":\"A\"}")",
     R"(Could not read this bill's data: invalid type: string "{\"invoiceLabel\":\"A\"}", )"
     "expected struct BillPayload"},
    {"credit_note", "tspl", "{}", "Could not read this credit note's data: missing field `creditNoteNumber`"},
    {"label", "escpos", R"(["Delivery"])",
     "Could not read this label's data: invalid length 1, expected struct LabelPayload with 12 elements"},
    {"label", "tspl", R"({"orderTypeLabel":"D","orderNumber":1,"bagCount":"2"})",
     R"(Could not read this label's data: invalid type: string "2", expected i64)"},
    {"Bill", "escpos", BILL, "Could not read this KOT's data: missing field `kotNumber`"},
    {"credit-note", "tspl", R"({"creditNoteNumber":"1"})", "Could not read this KOT's data: missing field `kotNumber`"},
    {"", "", "[]", "Could not read this KOT's data: invalid length 0, expected struct Order with 6 elements"},
    {"kot", "tspl", R"({"kotNumber":1,"destination":"T"})", "Could not read this KOT's data: missing field `items`"},
};

TEST(render_job, names_the_document_that_cannot_be_read) {
  for (const auto& c : UNREADABLE) {
    SCOPED_TRACE(std::string(c.type) + " " + c.payload);
    EXPECT_EQ(error_of(render_job(c.type, c.language, json::parse(c.payload), false, std::nullopt)), c.error);
  }
}

// render_job's bytes equal the builders' with calibration_ruler off, so the expected options turn
// it off too.
TEST(render_job, chooses_the_language_and_builds_with_the_job_options) {
  const Order order = read_order(json::parse(KOT)).value();
  EscposOptions escpos;
  escpos.calibration_ruler = false;
  TsplOptions tspl;
  tspl.calibration_ruler = false;
  struct Case {
    const char* language;
    bool escpos;
  };
  // Only a case-insensitive exact "escpos" selects ESC/POS. "esc/pos", a trailing space, "",
  // "tspl" and "zpl" all build TSPL.
  for (const Case c : {Case{"escpos", true}, Case{"ESCPOS", true}, Case{"EscPos", true}, Case{"esc/pos", false},
                       Case{"escpos ", false}, Case{"", false}, Case{"tspl", false}, Case{"zpl", false}}) {
    SCOPED_TRACE(c.language);
    const std::string bytes = render_job("kot", c.language, json::parse(KOT), false, std::nullopt).value();
    EXPECT_EQ(hex(bytes), hex(c.escpos ? escpos_order(order, escpos) : tspl_order(order, tspl)));
  }

  // The width, even 0, negative or absent, is handed unchanged to paper_width and label_width, and
  // flip true sets upside_down. Both fields are set again on every pass, so no earlier value
  // carries over.
  for (std::optional<int64_t> width :
       {std::optional<int64_t>(0), std::optional<int64_t>(-5), std::optional<int64_t>(58), std::optional<int64_t>()}) {
    escpos.paper_width = tspl.label_width = width;
    escpos.upside_down = tspl.upside_down = true;
    EXPECT_EQ(hex(render_job("kot", "escpos", json::parse(KOT), true, width).value()),
              hex(escpos_order(order, escpos)));
    EXPECT_EQ(render_job("kot", "tspl", json::parse(KOT), true, width).value(), tspl_order(order, tspl));
  }
  // A negative width reaches TSPL's SIZE command as written.
  EXPECT_TRUE(render_job("kot", "tspl", json::parse(KOT), false, -5).value().starts_with("SIZE -5 mm, "));
}

TEST(render_job, renders_each_document_type) {
  const json bill = json::parse(BILL);
  const json note = json::parse(R"({"creditNoteNumber":"CN-1"})");
  const json label = json::parse(R"({"orderTypeLabel":"D","orderNumber":1,"bagCount":2})");
  EscposOptions escpos;
  escpos.calibration_ruler = false;
  TsplOptions tspl;
  tspl.calibration_ruler = false;
  EXPECT_EQ(render_job("bill", "escpos", bill, false, {}).value(),
            escpos_bill(read_bill_payload(bill).value(), escpos));
  EXPECT_EQ(render_job("bill", "tspl", bill, false, {}).value(), tspl_bill(read_bill_payload(bill).value(), tspl));
  EXPECT_EQ(render_job("credit_note", "escpos", note, false, {}).value(),
            escpos_credit_note(read_credit_note_payload(note).value(), escpos));
  EXPECT_EQ(render_job("credit_note", "tspl", note, false, {}).value(),
            tspl_credit_note(read_credit_note_payload(note).value(), tspl));
  EXPECT_EQ(render_job("label", "escpos", label, false, {}).value(),
            escpos_label(read_label_payload(label).value(), escpos));
  EXPECT_EQ(render_job("label", "tspl", label, false, {}).value(), tspl_label(read_label_payload(label).value(), tspl));
}

TEST(render_job, refuses_a_job_past_the_size_limit_before_building_it) {
  // Builds a delivery label whose customer name has name_length letters and which asks for bags
  // labels.
  const auto label = [](size_t name_length, int64_t bags) {
    return json{{"orderTypeLabel", "DELIVERY"},
                {"orderNumber", 1042},
                {"bagCount", bags},
                {"customerName", std::string(name_length, 'A')},
                {"items", {{{"text", "2 x Paneer Butter Masala"}}, {{"text", "4 x Butter Naan"}}}},
                {"totalQuantity", 6},
                {"footer", {"Thank you"}}};
  };
  struct Case {
    size_t name_length;
    int64_t bags;
    bool renders;
  };
  // 2'000'000 by 1000 and 20'000 by 1000 are far past the limit and are refused without building.
  // 2'000 by 1000 is about 2 MB and renders, and a single label with a 2 MB name renders as well.
  const Case cases[] = {
      {2'000'000, 1000, false},  // gigabytes if it were built
      {20'000, 1000, false},
      {2'000, 1000, true},
      {2'000'000, 1, true},
  };
  for (const char* language : {"escpos", "tspl"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(language) + " " + std::to_string(c.name_length) + " x " + std::to_string(c.bags));
      const auto rendered = render_job("label", language, label(c.name_length, c.bags), false, {});
      if (!c.renders) {
        EXPECT_EQ(error_of(rendered),
                  "This print job would take more than 16 MiB of printer commands, so it was not printed.");
        continue;
      }
      ASSERT_TRUE(rendered) << rendered.error();
      // The output is larger than the name repeated once per bag, so each counted label carries
      // the name.
      EXPECT_GT(rendered.value().size(), c.name_length * static_cast<size_t>(c.bags));
      EXPECT_LE(rendered.value().size(), MAX_JOB_BYTES);
    }
  }
}

// The arguments are type, language, payload, then an optional flip or noflip and an optional
// integer width or "none". "none" gives the same bytes as no width.
TEST(pellomar_render, writes_the_bytes_of_the_job) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"kot", "escpos", KOT}, render_job("kot", "escpos", json::parse(KOT), false, {}).value()},
      {{"kot", "tspl", KOT, "flip"}, render_job("kot", "tspl", json::parse(KOT), true, {}).value()},
      {{"bill", "ESCPOS", BILL, "noflip", "58"}, render_job("bill", "escpos", json::parse(BILL), false, 58).value()},
      {{"bill", "tspl", BILL, "flip", "none"}, render_job("bill", "tspl", json::parse(BILL), true, {}).value()},
      {{"bill", "tspl", BILL, "noflip", "-5"}, render_job("bill", "tspl", json::parse(BILL), false, -5).value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> argv = {PELLOMAR_RENDER};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto run = test_support::run_tool(argv);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(hex(run.out), hex(c.out));
    EXPECT_EQ(run.err, "");
  }
}

// A document that cannot be read exits 1 with nothing on stdout and the error plus a newline on
// stderr.
TEST(pellomar_render, says_why_it_cannot_render) {
  for (const auto& c : UNREADABLE) {
    SCOPED_TRACE(std::string(c.type) + " " + c.payload);
    const auto run = test_support::run_tool({PELLOMAR_RENDER, c.type, c.language, c.payload});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string(c.error) + "\n");
  }

  // Wrong use exits 2: too few arguments, payload text that is not JSON, a flag other than flip or
  // noflip, a width that is not an integer, or an extra argument.
  const std::vector<std::vector<std::string>> wrong = {
      {PELLOMAR_RENDER, "kot", "tspl"},
      {PELLOMAR_RENDER, "kot", "tspl", "{", "flip"},
      {PELLOMAR_RENDER, "kot", "tspl", KOT, "yes"},
      {PELLOMAR_RENDER, "kot", "tspl", KOT, "flip", "80.5"},
      {PELLOMAR_RENDER, "kot", "tspl", KOT, "flip", "80", "more"},
  };
  for (const auto& argv : wrong) {
    const auto run = test_support::run_tool(argv);
    EXPECT_EQ(run.exit_code, 2) << argv.size();
    EXPECT_EQ(run.out, "");
  }
}

// Texts that folding shortens, lengthens or drops, white space that wrapping drops, invalid UTF-8
// and words longer than a line.
static const std::string AWKWARD_TEXTS[] = {
    "2 x Paneer Butter Masala",
    "   -   less   butter   ",
    "a\xCC\x81\xE2\x80\x8B\xC2\xAD b\xEF\xB8\x8F",  // combining mark, zero-width space, soft hyphen, selector
    "\xEF\xBC\xA1\xEF\xBC\xA2 \xC3\x9F \xE2\x82\xAC \xE2\x80\xA6",  // full-width letters, sharp s, euro, ellipsis
    "\xC3"
    "A\xFF\x80"
    "b\xE2\x82",  // damaged UTF-8 around ASCII letters
    "\"quoted\"\t{brace}\r\nnext\x01line",
    std::string(300, 'W'),
    "",
};

// least_escpos_bytes must be a lower bound on the ESC/POS builder's output under every options
// value tried. The options are the default, widths 58, 112, 0 and -5, and font b, with every text
// field filled with the same awkward text.
TEST(render_job, least_escpos_bytes_is_never_more_than_the_builder_writes) {
  std::vector<EscposOptions> options(6);
  options[1].paper_width = 58;
  options[2].paper_width = 112;
  options[3].font = "b";
  options[4].paper_width = 0;
  options[5].paper_width = -5;
  for (const std::string& text : AWKWARD_TEXTS) {
    SCOPED_TRACE(test_support::hex(text));
    const std::vector<std::string> lines{text, text};
    BillPayload bill;
    bill.invoice_label = text;
    bill.header = bill.meta = lines;
    bill.items = bill.totals = {{text, "10.00", true}, {text, std::nullopt, false}};
    bill.footer = text;
    CreditNotePayload note;
    note.header = note.meta = lines;
    note.items = note.totals = bill.items;
    note.footer = text;
    Order order;
    order.destination = text;
    order.items = {{text, true}, {text, false}, {text, std::nullopt}};
    order.guest_name = order.placed_at = text;
    LabelPayload label;
    label.order_type_label = text;
    label.bag_count = 3;
    label.customer_name = label.customer_phone = label.address_line = text;
    label.items = {{text}, {text}};
    label.footer = lines;
    for (const EscposOptions& o : options) {
      EXPECT_LE(least_escpos_bytes(bill), escpos_bill(bill, o).size());
      EXPECT_LE(least_escpos_bytes(note), escpos_credit_note(note, o).size());
      EXPECT_LE(least_escpos_bytes(order), escpos_order(order, o).size());
      EXPECT_LE(least_escpos_bytes(label), escpos_label(label, o).size());
    }
  }
  Order plain;
  plain.destination = "T 1";
  plain.items = {{"1 x Tea", true}};
  // White space is not counted, so "T 1" and "1 x Tea" count 2 + 5 = 7 bytes.
  EXPECT_EQ(least_escpos_bytes(plain), 7u);  // "T1" and "1xTea"
}

// A document of tens of megabytes whose texts alone pass the limit is refused as one whose
// built bytes pass it; what is not printed whole (TSPL's cut rows) still counts only when built.
TEST(render_job, refuses_a_job_whose_texts_alone_pass_the_limit) {
  const std::string row(1000, 'x');
  // rows × 1000 passes MAX_JOB_BYTES by less than one row, so the texts alone pass the limit.
  const size_t rows = (MAX_JOB_BYTES / row.size()) + 1;
  json kot = {{"kotNumber", 1}, {"destination", "T"}, {"items", json::array()}};
  for (size_t i = 0; i < rows; ++i) kot["items"].push_back({{"text", row}});
  const json bill = {{"invoiceLabel", "A"}, {"footer", std::string(MAX_JOB_BYTES + 1, 'y')}};
  // The credit note reuses the KOT rows as totals, since a row with only text is a valid bill
  // line.
  const json note = {{"creditNoteNumber", "1"}, {"totals", kot["items"]}};
  const std::string refused = "This print job would take more than 16 MiB of printer commands, so it was not printed.";
  EXPECT_EQ(error_of(render_job("kot", "escpos", kot, false, {})), refused);
  // The narrow 58 width does not change the outcome, because the footer alone already passes the
  // limit.
  EXPECT_EQ(error_of(render_job("bill", "escpos", bill, false, 58)), refused);
  EXPECT_EQ(error_of(render_job("credit_note", "ESCPOS", note, false, {})), refused);
  // Half the limit of text: built, and printed.
  const json under = {{"invoiceLabel", "A"}, {"footer", std::string(MAX_JOB_BYTES / 2, 'y')}};
  EXPECT_TRUE(render_job("bill", "escpos", under, false, {}));
  // A document that cannot be read names its fault, however large it is.
  json unreadable = kot;
  // A string kotNumber makes the KOT unreadable.
  unreadable["kotNumber"] = "1";
  EXPECT_EQ(error_of(render_job("kot", "escpos", unreadable, false, {})),
            R"(Could not read this KOT's data: invalid type: string "1", expected i64)");
}

}  // namespace pellomar
