/*
 * Checks the escpos_ builders byte for byte, comparing hex text so a mismatch shows which byte
 * differs. Expected output is assembled from named command strings in the order the builders must
 * emit them. The first tests cover the small pieces: font letter, column count, rules, wrapping,
 * two-column rows, money rows, barcode and ruler. Later tests compose these into kitchen order
 * tickets, bills, credit notes and packing labels under different EscposOptions. plain() turns the
 * calibration ruler off; default options leave it on.
 */
#include "src/render/escpos_builder.h"

#include <gtest/gtest.h>

#include "src/render/escpos_builder_internal.h"
#include "tests/test_support.h"

namespace pellomar {

using namespace std::string_view_literals;
using test_support::hex;

namespace {
// Named command strings that expected output is built from; the tests only concatenate them and
// never build them from parts.
constexpr auto OPEN = "\x1b\x40\x1b\x52\x00\x1b\x74\x00\x1c\x2e"sv;
constexpr auto FONT_A = "\x1b\x4d\x00"sv;
constexpr auto FONT_B = "\x1b\x4d\x01"sv;
constexpr auto FLIP_ON = "\x1b\x7b\x01"sv;
constexpr auto FLIP_OFF = "\x1b\x7b\x00"sv;
constexpr auto NORMAL = "\x1d\x21\x00"sv;
constexpr auto TALL = "\x1d\x21\x01"sv;
constexpr auto DOUBLE = "\x1d\x21\x11"sv;
constexpr auto LEFT = "\x1b\x61\x00"sv;
constexpr auto CENTRE = "\x1b\x61\x01"sv;
constexpr auto BOLD = "\x1b\x45\x01"sv;
constexpr auto UNBOLD = "\x1b\x45\x00"sv;
constexpr auto FEED = "\x1b\x64\x03"sv;
constexpr auto KICK = "\x1b\x70\x00\x19\xfa"sv;
constexpr auto CUT = "\x1d\x56\x42\x00"sv;
constexpr auto FF = "\x0c"sv;
constexpr auto BARCODE = "\x1d\x68\x3c\x1d\x77\x02\x1d\x48\x02\x1d\x6b\x49"sv;
}  // namespace

static std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

// Matches escpos_rule for positive counts: n dashes, then a line feed.
static std::string rule(int n) { return std::string(n, '-') + "\n"; }

static std::string spaces(int n) { return std::string(n, ' '); }

// Options as render_job gives them: no ruler.
static EscposOptions plain(std::optional<int64_t> width = std::nullopt) {
  EscposOptions options;
  options.paper_width = width;
  // Default options turn the ruler on, so most tests switch it off to keep the expected bytes
  // short.
  options.calibration_ruler = false;
  return options;
}

// With no extra options, a job opens with OPEN and the font and closes with FEED and CUT.
static const std::string OPENING = cat({OPEN, FONT_A});
static const std::string CLOSING = cat({FEED, CUT});

TEST(escpos_builder, chooses_font_and_columns) {
  struct Font {
    const char* text;
    char letter;
  };
  // Only a lone "b" or "B" chooses font B. Leading blanks, a longer word, a full-width letter or
  // empty text all fall back to font A.
  for (const Font f : {Font{"b", 'b'}, Font{"B", 'b'}, Font{"a", 'a'}, Font{"", 'a'}, Font{" b", 'a'},
                       Font{"bold", 'a'}, Font{"Ｂ", 'a'}}) {
    EXPECT_EQ(escpos_font_letter(f.text), f.letter) << f.text;
  }
  struct Columns {
    int64_t width;
    int64_t a, b;
  };
  // 112 mm gives 60/80 columns and 58 mm gives 32/42. Every other width shown, including 0 and
  // negatives, gets the 42/56 of 80 mm.
  for (const Columns c : {Columns{112, 60, 80}, Columns{58, 32, 42}, Columns{80, 42, 56}, Columns{72, 42, 56},
                          Columns{76, 42, 56}, Columns{0, 42, 56}, Columns{-58, 42, 56}}) {
    EXPECT_EQ(escpos_column_count(c.width, 'a'), c.a) << c.width;
    EXPECT_EQ(escpos_column_count(c.width, 'b'), c.b) << c.width;
  }
}

TEST(escpos_builder, text_blocks) {
  EXPECT_EQ(escpos_rule(3), "---\n");
  // A negative count still yields a line feed; zero columns break after every character and drop
  // the space.
  EXPECT_EQ(escpos_rule(-2), "\n");
  EXPECT_EQ(escpos_wrapped_lines("", 42), "\n");
  EXPECT_EQ(escpos_wrapped_lines(" x ", 3), " x \n");
  EXPECT_EQ(escpos_wrapped_lines("ab cd", 0), "a\nb\nc\nd\n");
  // "one two" is exactly 7 columns, so the break falls before "three".
  EXPECT_EQ(escpos_wrapped_lines("one two three", 7), "one two\nthree\n");

  struct Row {
    const char* label;
    std::optional<std::string_view> value;
    int64_t columns;
    std::string text;
  };
  // "Tea" and "10.00" need 8 of 10 columns, so two spaces pad the value to the right edge. "Teass"
  // needs 10 with no gap, so the value moves to its own line, right-aligned by 5 spaces. A value
  // alone is right-aligned, or written whole when it is longer than the width.
  const Row rows[] = {
      {"Tea", std::nullopt, 10, "Tea\n"},
      {"  Tea with milk", std::nullopt, 10, "  Tea with\n   milk\n"},
      {"", "8 items"sv, 10, "   8 items\n"},
      {"", "a long value"sv, 10, "a long value\n"},
      {"Tea", "10.00"sv, 10, "Tea  10.00\n"},
      {"Teas", "10.00"sv, 10, "Teas 10.00\n"},
      {"Teass", "10.00"sv, 10, "Teass\n     10.00\n"},
      {"Masala tea large", "Rs. 120.00"sv, 12, "Masala tea\n  large\n  Rs. 120.00\n"},
      {"x", "y"sv, 0, "x\ny\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(escpos_two_column(r.label, r.value, r.columns), r.text);
  }

  const std::optional<std::string> none;
  struct Money {
    BillLine row;
    std::optional<std::string> prefix;
    std::string text;
  };
  // Each row fills 42 columns, e.g. 3 + 29 + 10 for "Tea". With no prefix given, "Rs. " is used
  // and a minus follows it. A given prefix puts the minus before it. An empty amount prints the
  // prefix alone, and no amount prints the label only.
  const Money money[] = {
      {{"Tea", "250.00", false}, none, "Tea" + spaces(29) + "Rs. 250.00\n"},
      {{"Refund", "-12.00", false}, "INR ", "Refund" + spaces(26) + "-INR 12.00\n"},
      {{"Refund", "-12.00", false}, none, "Refund" + spaces(26) + "Rs. -12.00\n"},
      {{"Refund", "-12.00", false}, "", "Refund" + spaces(30) + "-12.00\n"},
      {{"Free", "", false}, "$", "Free" + spaces(37) + "$\n"},
      {{"Note only", std::nullopt, false}, "$", "Note only\n"},
  };
  for (const auto& m : money) {
    SCOPED_TRACE(m.row.text);
    EXPECT_EQ(escpos_money_row(m.row, m.prefix, 42), m.text);
  }
}

TEST(escpos_builder, barcode_and_ruler_blocks) {
  // The byte before "{B" counts "{B" plus the value: 5 for "AB1". A 300-character value is cut to
  // 253 so that count stays at 255.
  EXPECT_EQ(hex(escpos_barcode("AB1")), hex(cat({BARCODE, "\x05{BAB1"sv})));
  const std::string long_value(300, '7');
  const std::string code = escpos_barcode(long_value);
  EXPECT_EQ(hex(code.substr(0, 13)), hex(cat({BARCODE, "\xff"sv})));
  EXPECT_EQ(code.substr(13), "{B" + std::string(253, '7'));

  const std::string units = "123456789012345678901234567890123456789012";
  // Under the units row, each tens digit sits in the column whose units digit is 0, and two spaces
  // finish the 42 columns.
  const std::string tens = spaces(9) + "1" + spaces(9) + "2" + spaces(9) + "3" + spaces(9) + "4" + spaces(2);
  EXPECT_EQ(hex(escpos_ruler(42)),
            hex(cat({LEFT, BOLD, "COUNT LAST DIGIT = CHARS/LINE\n", UNBOLD, units, "\n", tens, "\n", rule(42)})));
}

TEST(escpos_builder, kitchen_order_tickets) {
  // Every ticket opens with this block, and every expected ticket ends with a second rule and the
  // closing.
  const std::string head = cat({OPENING, CENTRE, DOUBLE, BOLD, "KOT #7\n", UNBOLD, NORMAL, "T1\n", LEFT, rule(42)});
  const std::optional<std::string> none;
  struct Case {
    const char* what;
    Order order;
    std::string middle;
  };
  // Items with emphasis true or absent are wrapped in TALL and NORMAL; false lines print plain,
  // and consecutive plain lines write no size change. Quantity lines fill 42 columns: 36 + "1
  // item", or 8 + 27 + "0 items", with the singular only for 1.
  const Case cases[] = {
      {"one item line", {7, "T1", {{"1 x Tea", true}}, none, std::nullopt, none}, cat({TALL, "1 x Tea\n", NORMAL})},
      {"no lines", {7, "T1", {}, none, std::nullopt, none}, ""},
      {"quantity only, right-aligned", {7, "T1", {}, none, 1, none}, spaces(36) + "1 item\n" + rule(42)},
      {"time and quantity", {7, "T1", {}, "10:43 PM", 0, none}, "10:43 PM" + spaces(27) + "0 items\n" + rule(42)},
      {"time only", {7, "T1", {}, "10:43 PM", std::nullopt, none}, "10:43 PM\n" + rule(42)},
      {"item, modifier, item",
       {7, "T1", {{"a", true}, {"  b", false}, {"c", std::nullopt}}, none, std::nullopt, none},
       cat({TALL, "a\n", NORMAL, "  b\n", TALL, "c\n", NORMAL})},
      {"two modifiers write no size", {7, "T1", {{" b", false}, {" c", false}}, none, std::nullopt, none}, " b\n c\n"},
      {"item without emphasize is tall",
       {7, "T1", {{"a", std::nullopt}}, none, std::nullopt, none},
       cat({TALL, "a\n", NORMAL})},
      {"long modifier keeps its indent",
       {7, "T1", {{"      - less butter and no onion at all please thank you", false}}, none, std::nullopt, none},
       "      - less butter and no onion at all\n        please thank you\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hex(escpos_order(c.order, plain())), hex(head + c.middle + rule(42) + CLOSING));
  }

  const Order guest{7, "T1", {}, none, std::nullopt, "Ásha"};
  // The accented guest name is printed without its accent, under its own rule.
  EXPECT_EQ(hex(escpos_order(guest, plain())), hex(head + rule(42) + "For: Asha\n" + rule(42) + CLOSING));
}

TEST(escpos_builder, the_worked_ticket_byte_for_byte) {
  const Order order{7, "T1", {{"1 x Tea", true}}, std::nullopt, std::nullopt, std::nullopt};
  // Writing the opening bytes out in full catches a change to a shared constant that the
  // concatenated cases would repeat unnoticed.
  EXPECT_EQ(hex(escpos_order(order, plain())),
            "1b 40 1b 52 00 1b 74 00 1c 2e 1b 4d 00 1b 61 01 1d 21 11 1b 45 01 4b 4f 54 20 23 37 0a 1b 45 00 1d 21 "
            "00 54 31 0a 1b 61 00 " +
                hex(rule(42)) + " 1d 21 01 31 20 78 20 54 65 61 0a 1d 21 00 " + hex(rule(42)) +
                " 1b 64 03 1d 56 42 00");
}

TEST(escpos_builder, options_shape_opening_and_closing) {
  const Order order{7, "T1", {}, std::nullopt, std::nullopt, std::nullopt};
  const auto body = [](int columns) {
    return cat({CENTRE, DOUBLE, BOLD, "KOT #7\n", UNBOLD, NORMAL, "T1\n", LEFT}) + rule(columns) + rule(columns);
  };

  EscposOptions every_flag = plain();
  // FLIP_ON follows the font, FLIP_OFF follows FEED, KICK comes before CUT, and FF is the very
  // last byte.
  every_flag.upside_down = every_flag.drawer_kick = every_flag.form_feed = true;
  EXPECT_EQ(hex(escpos_order(order, every_flag)),
            hex(cat({OPEN, FONT_A, FLIP_ON}) + body(42) + cat({FEED, FLIP_OFF, KICK, CUT, FF})));

  EscposOptions no_cut = plain(112);
  no_cut.no_cut = true;
  no_cut.font = "B";
  // no_cut leaves out CUT entirely; 112 mm with font B gives the 80-column rules.
  EXPECT_EQ(hex(escpos_order(order, no_cut)), hex(cat({OPEN, FONT_B}) + body(80) + cat({FEED})));

  const std::string at_default = escpos_order(order, EscposOptions{});  // the ruler is on when not switched off
  // With the ruler on, it follows the font, and a line naming width, font and columns comes before
  // the closing.
  EXPECT_EQ(hex(at_default),
            hex(cat({OPEN, FONT_A}) + escpos_ruler(42) + body(42) + "80mm . font A . 42 chars\n" + CLOSING));

  EscposOptions ruler;
  ruler.font = "b";
  const std::string expected =
      cat({OPEN, FONT_B}) + escpos_ruler(56) + body(56) + "80mm . font B . 56 chars\n" + CLOSING;
  EXPECT_EQ(hex(escpos_order(order, ruler)), hex(expected));
  ruler.paper_width = 58;
  ruler.font = "a";
  // 58 mm with font A reports 32 columns.
  EXPECT_NE(escpos_order(order, ruler).find("58mm . font A . 32 chars\n"), std::string::npos);
}

static BillPayload sample_bill() {
  BillPayload bill;
  bill.invoice_label = "A-17";
  bill.order_number = 12;
  bill.meta = {"Table 4"};
  bill.items = {{"Tea", "250.00", false}, {"Cake", std::nullopt, true}};
  bill.totals = {{"Total", "250.00", true}};
  bill.footer = "Thank you";
  return bill;
}

TEST(escpos_builder, bills) {
  const std::string tail = cat({"Table 4\n"}) + rule(42) + "Tea" + spaces(29) + "Rs. 250.00\n" +
                           cat({BOLD, "Cake\n", UNBOLD}) + rule(42) + cat({BOLD}) + "Total" + spaces(27) +
                           "Rs. 250.00\n" + cat({UNBOLD, CENTRE, "Thank you\n", LEFT, FEED, CUT});

  BillPayload bill = sample_bill();
  // Without a header, the invoice label and order number fill the centred bold block. With a
  // header, the header fills it and the title, label and order number move below the rule. An
  // empty bill still prints every rule and an empty centred footer line.
  EXPECT_EQ(hex(escpos_bill(bill, plain())),
            hex(cat({OPENING, NORMAL, CENTRE, BOLD, "Invoice A-17\n", UNBOLD, "Order #12\n", LEFT}) + rule(42) + tail));

  bill.header = {"Café Rio", "MG Road"};
  bill.document_title = "Tax Invoice";
  EXPECT_EQ(hex(escpos_bill(bill, plain())),
            hex(cat({OPENING, NORMAL, CENTRE, BOLD, "Cafe Rio\n", UNBOLD, "MG Road\n", LEFT}) + rule(42) +
                "Tax Invoice A-17\nOrder #12\n" + tail));

  BillPayload bare;
  bare.invoice_label = "1";
  EXPECT_EQ(hex(escpos_bill(bare, plain())),
            hex(cat({OPENING, NORMAL, CENTRE, BOLD, "Invoice 1\n", UNBOLD, LEFT}) + rule(42) + rule(42) + rule(42) +
                cat({CENTRE, "\n", LEFT, FEED, CUT})));
}

TEST(escpos_builder, narrow_paper_leaves_the_prefix_off_bill_items) {
  BillPayload bill;
  bill.invoice_label = "1";
  bill.items = {{"Tea", "250.00", false}};
  bill.totals = {{"Tea", "250.00", false}};
  const std::string at_58 = escpos_bill(bill, plain(58));
  // At 58 mm, bill items drop the prefix (3 + 23 + 6 = 32) while totals keep it (3 + 19 + 10 =
  // 32); at 80 mm both keep it.
  EXPECT_NE(at_58.find("Tea" + spaces(23) + "250.00\n" + rule(32)), std::string::npos);
  EXPECT_NE(at_58.find(rule(32) + "Tea" + spaces(19) + "Rs. 250.00\n"), std::string::npos);
  const std::string at_80 = escpos_bill(bill, plain(80));
  EXPECT_NE(at_80.find("Tea" + spaces(29) + "Rs. 250.00\n" + rule(42) + "Tea" + spaces(29) + "Rs. 250.00\n"),
            std::string::npos);

  CreditNotePayload note;
  note.credit_note_number = "CN-1";
  note.items = {{"Tea", "250.00", false}};
  // Credit note items keep the prefix even at 58 mm.
  EXPECT_NE(escpos_credit_note(note, plain(58)).find("Tea" + spaces(19) + "Rs. 250.00\n"), std::string::npos);
}

TEST(escpos_builder, barcode_fits_by_paper_width) {
  struct Case {
    std::optional<int64_t> width;
    size_t length;
    bool as_barcode;
  };
  // The value is trimmed before measuring. Up to 20 characters print as a barcode at the default
  // width and at 72 mm, but 21 do not at 80 mm. 58 mm takes 14 and 112 mm takes 29. Longer values
  // print as centred text instead.
  const Case cases[] = {
      {std::nullopt, 20, true}, {80, 21, false}, {72, 20, true},   {58, 14, true},
      {58, 15, false},          {112, 29, true}, {112, 30, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    BillPayload bill;
    bill.invoice_label = "1";
    bill.barcode_value = "  " + std::string(c.length, '9') + " ";
    const std::string out = escpos_bill(bill, plain(c.width));
    const std::string value(c.length, '9');
    const std::string block =
        c.as_barcode ? cat({CENTRE}) + escpos_barcode(value) + cat({LEFT}) : cat({CENTRE}) + value + "\n" + cat({LEFT});
    EXPECT_NE(out.find(block + cat({CENTRE, "\n"})), std::string::npos);
  }

  BillPayload brace;
  brace.invoice_label = "1";
  brace.barcode_value = "A{B";
  EXPECT_NE(escpos_bill(brace, plain()).find(cat({CENTRE, "A{B\n", LEFT})), std::string::npos);
  // A brace in the value prints it as text, and no barcode command is written at all.
  EXPECT_EQ(escpos_bill(brace, plain()).find(BARCODE), std::string::npos);

  BillPayload blank = brace;
  blank.barcode_value = "  \t ";
  BillPayload none = brace;
  none.barcode_value.reset();
  // A value of blanks only gives exactly the same bytes as having no value.
  EXPECT_EQ(hex(escpos_bill(blank, plain())), hex(escpos_bill(none, plain())));
}

TEST(escpos_builder, credit_notes) {
  CreditNotePayload note;
  note.credit_note_number = "CN-9";
  note.meta = {"Against A-17"};
  note.items = {{"Tea", "-250.00", true}};
  note.totals = {{"Refund", "250.00", false}};
  note.currency_prefix = "INR ";
  // "Tea" + 28 + "-INR 250.00" fills 42 columns; a negative item puts the minus before the given
  // prefix.
  const std::string tail = "Against A-17\n" + rule(42) + cat({BOLD}) + "Tea" + spaces(28) + "-INR 250.00\n" +
                           cat({UNBOLD}) + rule(42) + "Refund" + spaces(26) + "INR 250.00\n" +
                           cat({CENTRE, "\n", LEFT, FEED, CUT});
  EXPECT_EQ(hex(escpos_credit_note(note, plain())),
            hex(cat({OPENING, NORMAL, CENTRE, LEFT, BOLD, "Credit Note CN-9\n", UNBOLD}) + tail));
  note.header = {"Cafe", "Road"};
  EXPECT_EQ(hex(escpos_credit_note(note, plain())),
            hex(cat({OPENING, NORMAL, CENTRE, BOLD, "Cafe\n", UNBOLD, "Road\n", LEFT}) + rule(42) +
                cat({BOLD, "Credit Note CN-9\n", UNBOLD}) + tail));
}

static LabelPayload sample_label() {
  LabelPayload label;
  label.order_type_label = "DELIVERY";
  label.order_number = 42;
  label.is_delivery = true;
  label.collect_on_delivery = 99.5;
  label.customer_name = "Asha";
  label.items = {{"Veg Biryani"}};
  label.total_quantity = 1;
  label.footer = {"Thanks"};
  return label;
}

TEST(escpos_builder, one_packing_label) {
  const std::string expected =
      cat({OPENING, NORMAL, CENTRE, BOLD, "DELIVERY\n", UNBOLD, DOUBLE, "#42\n", NORMAL, LEFT}) + rule(42) +
      cat({CENTRE, "COLLECT ON DELIVERY\n", DOUBLE, BOLD, "Rs. 99.50\n", UNBOLD, NORMAL, LEFT}) + rule(42) +
      "Asha\nNO PHONE ON THIS ORDER\n" + rule(42) + "PACKED - 1 item\n[ ] Veg Biryani\n" + rule(42) + "Thanks\n" +
      cat({FEED, CUT});
  EXPECT_EQ(hex(escpos_label(sample_label(), plain())), hex(expected));
}

TEST(escpos_builder, packing_label_variants) {
  const auto count = [](const std::string& text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // Zero, one or a negative bag count prints the same single label as leaving the count unset.
  for (int64_t bags : {0, 1, -4}) {
    LabelPayload label = sample_label();
    label.bag_count = bags;
    EXPECT_EQ(escpos_label(label, plain()), escpos_label(sample_label(), plain())) << bags;
  }

  LabelPayload three = sample_label();
  three.bag_count = 3;
  EscposOptions options;  // ruler on
  options.upside_down = options.form_feed = true;
  // Three bags give three labels, each with its own BAG line and FEED CUT. The ruler appears once,
  // right after FLIP_ON, and FLIP_OFF and FF come once at the very end.
  const std::string out = escpos_label(three, options);
  EXPECT_EQ(count(out, "BAG 1 OF 3\n"), 1u);
  EXPECT_EQ(count(out, "BAG 2 OF 3\n"), 1u);
  EXPECT_EQ(count(out, "BAG 3 OF 3\n"), 1u);
  EXPECT_EQ(count(out, cat({FEED, CUT})), 3u);
  EXPECT_EQ(count(out, "COUNT LAST DIGIT"), 1u);
  EXPECT_EQ(out.find(escpos_ruler(42)), cat({OPEN, FONT_A, FLIP_ON}).size());  // first thing of the first bag
  EXPECT_EQ(count(out, FLIP_OFF), 1u);
  EXPECT_TRUE(out.ends_with(cat({FEED, CUT, FLIP_OFF, FF})));

  LabelPayload huge = sample_label();
  huge.bag_count = INT64_MAX;
  // An enormous bag count is capped at MAX_LABELS_PER_JOB labels.
  EXPECT_EQ(count(escpos_label(huge, plain()), cat({FEED, CUT})), size_t(MAX_LABELS_PER_JOB));
}

TEST(escpos_builder, packing_label_amounts_phones_and_items) {
  const auto body_of = [](LabelPayload label, std::optional<int64_t> width = std::nullopt) {
    return escpos_label(label, plain(width));
  };
  LabelPayload paid = sample_label();
  // Zero or a negative amount to collect prints NOTHING - PAID instead of an amount.
  paid.collect_on_delivery = 0;
  EXPECT_NE(body_of(paid).find(cat({DOUBLE, BOLD, "NOTHING - PAID\n"})), std::string::npos);
  paid.collect_on_delivery = -2;
  EXPECT_NE(body_of(paid).find("NOTHING - PAID"), std::string::npos);

  LabelPayload sixteen = sample_label();  // "Rs. 12345678.00" and one more character
  sixteen.collect_on_delivery = 12345678.0;
  sixteen.currency_prefix = "Rs.  ";
  // At 58 mm (32 columns), 16 characters, half the width, still print DOUBLE; one more falls back
  // to NORMAL.
  EXPECT_NE(body_of(sixteen, 58).find(cat({DOUBLE, BOLD, "Rs.  12345678.00\n"})), std::string::npos);
  sixteen.currency_prefix = "Rs.   ";
  EXPECT_NE(body_of(sixteen, 58).find(cat({NORMAL, BOLD, "Rs.   12345678.00\n"})), std::string::npos);

  LabelPayload phone = sample_label();
  phone.customer_phone = "98450";
  // A phone number takes the place of the NO PHONE line; a takeaway label prints no phone line at
  // all.
  EXPECT_NE(body_of(phone).find("Asha\n98450\n"), std::string::npos);
  LabelPayload takeaway = sample_label();
  takeaway.is_delivery = false;
  EXPECT_NE(body_of(takeaway).find("Asha\n" + rule(42)), std::string::npos);

  LabelPayload long_item = sample_label();
  long_item.items = {{"Paneer Butter Masala with extra gravy and two butter naan"}};
  // Wrapped item text continues four spaces in, under the text after "[ ] ".
  EXPECT_NE(body_of(long_item).find("[ ] Paneer Butter Masala with extra gravy\n    and two butter naan\n"),
            std::string::npos);
}

}  // namespace pellomar
