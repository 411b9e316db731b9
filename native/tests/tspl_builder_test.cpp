/*
 * Checks the TSPL printer programs built for kitchen tickets, bills, credit notes and bag labels
 * by spelling out each expected program line by line. The helpers rebuild the builder's command
 * text: header gives the four setup lines, text gives a plain TEXT command, and bold gives the six
 * offset copies that stand for bold type. lines_of splits a program on CR LF and checks every line
 * ending on the way. Positions are in dots, 8 to the millimetre, so a 76 mm label is 608 dots wide
 * with a 24 dot margin on each side. Further cases pin down the single pieces: money rows, width
 * fitting, centring, the calibration ruler, item wrapping and the cap on bags.
 */
#include "src/render/tspl_builder.h"

#include <gtest/gtest.h>

namespace pellomar {

using Lines = std::vector<std::string>;

// The program's lines; every line must end with CR LF and no LF may stand alone.
static Lines lines_of(const std::string& program) {
  Lines lines;
  size_t start = 0;
  // A tail with no CR LF after it is reported and dropped. A CR or LF left inside any line fails
  // as a lone line break.
  while (start < program.size()) {
    const size_t end = program.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "unterminated line";
    if (end == std::string::npos) break;
    const std::string line = program.substr(start, end - start);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    lines.push_back(line);
    // Skips the two bytes of the CR LF, so "A\r\nB\r\n" gives the lines "A" and "B".
    start = end + 2;
  }
  return lines;
}

static void add(Lines& lines, const Lines& more) { lines.insert(lines.end(), more.begin(), more.end()); }

// Bold is drawn as six copies on a 3 x 2 grid, x shifted by 0 to 2 and y by 0 to 1, with y in the
// outer loop. So bold(232, 24, ...) starts at 232,24, 233,24, 234,24 and then 232,25. m is used
// for both multipliers.
static Lines bold(int x, int y, const char* font, int m, const std::string& text) {
  Lines out;
  for (int dy = 0; dy <= 1; ++dy)
    for (int dx = 0; dx <= 2; ++dx)
      out.push_back("TEXT " + std::to_string(x + dx) + "," + std::to_string(y + dy) + ",\"" + font + "\",0," +
                    std::to_string(m) + "," + std::to_string(m) + ",\"" + text + "\"");
  return out;
}

// A plain TEXT at rotation 0 and multipliers 1,1, in font "2" unless another font is given.
static std::string text(int x, int y, const std::string& t, const char* font = "2") {
  return "TEXT " + std::to_string(x) + "," + std::to_string(y) + ",\"" + font + "\",0,1,1,\"" + t + "\"";
}

// These four lines open every program, which is why the body starts at index 4.
static Lines header(int width, int height) {
  return {"SIZE " + std::to_string(width) + " mm, " + std::to_string(height) + " mm", "GAP 0 mm, 0 mm", "DIRECTION 1",
          "CLS"};
}

// Switches the ruler off so that positions start at the top. With no width given the builder's
// default of 76 mm applies.
static TsplOptions plain(std::optional<int64_t> width = std::nullopt) {
  TsplOptions options;
  options.label_width = width;
  options.calibration_ruler = false;
  return options;
}

// The three trailing optionals are left empty, so the ticket has no time and quantity row and no
// guest line.
static Order test_page_order() {
  return {1042,
          "TABLE T4",
          {{"2 x Paneer Butter Masala", true},
           {"1 x Dal Makhani (Half)", true},
           {"4 x Butter Naan", true},
           {"      - less butter", false},
           {"1 x Veg Biryani (Family)", true}},
          std::nullopt,
          std::nullopt,
          std::nullopt};
}

TEST(tspl_builder, the_test_page) {
  // Font 3 is 16 dots a character and font 2 is 12, and centring places text at (608 - width) / 2.
  // So "KOT #1042" (144 dots) lands at 232 and "TABLE T4" (96 dots) at 256.
  Lines expected = header(76, 48);
  add(expected, bold(232, 24, "3", 1, "KOT #1042"));
  add(expected,
      {text(256, 72, "TABLE T4"), "BAR 0,112,608,2", text(24, 128, "2 x Paneer Butter Masala"),
       text(24, 168, "1 x Dal Makhani (Half)"), text(24, 208, "4 x Butter Naan"), text(24, 248, "      - less butter"),
       text(24, 288, "1 x Veg Biryani (Family)"), text(24, 336, std::string(70, '-'), "1"), "PRINT 1,1"});
  const std::string program = tspl_order(test_page_order(), plain());
  EXPECT_EQ(lines_of(program), expected);
  // 4 header lines, 6 bold copies and 9 body lines.
  EXPECT_EQ(expected.size(), 19u);
  EXPECT_TRUE(program.ends_with("PRINT 1,1\r\n"));
}

TEST(tspl_builder, a_full_ticket_on_narrow_labels) {
  Order order = test_page_order();
  order.placed_at = "10:43 PM";
  order.total_quantity = 8;
  // Typographic double quotes come out as straight single quotes, as "For: Asha 'Verma'" shows, so
  // no quote can end the TSPL string early.
  order.guest_name = "Asha “Verma”";
  Lines expected = header(58, 63);
  add(expected, bold(160, 24, "3", 1, "KOT #1042"));
  // At 58 mm the width is 464 dots. "8 items" (7 font-1 characters, 56 dots) is right aligned at
  // 464 - 24 - 56 = 384, and the rule shrinks to (464 - 48) / 8 = 52 dashes.
  add(expected, {text(184, 72, "TABLE T4"), "BAR 0,112,464,2", text(24, 128, "10:43 PM", "1"),
                 text(384, 128, "8 items", "1"), "BAR 0,168,464,1", text(24, 184, "2 x Paneer Butter Masala"),
                 text(24, 224, "1 x Dal Makhani (Half)"), text(24, 264, "4 x Butter Naan"),
                 text(24, 304, "      - less butter"), text(24, 344, "1 x Veg Biryani (Family)"), "BAR 0,392,464,1",
                 text(24, 408, "For: Asha 'Verma'"), text(24, 456, std::string(52, '-'), "1"), "PRINT 1,1"});
  EXPECT_EQ(lines_of(tspl_order(order, plain(58))), expected);
}

TEST(tspl_builder, ticket_time_and_quantity_row) {
  struct Case {
    std::optional<std::string> placed_at;
    std::optional<int64_t> quantity;
    Lines row;
  };
  // "1 item" is singular and 0 takes the plural. An empty time is still drawn, and either field
  // alone brings in the row together with its BAR at 168.
  const Case cases[] = {
      {std::nullopt, 1, {text(536, 128, "1 item", "1"), "BAR 0,168,608,1"}},
      {std::nullopt, 0, {text(528, 128, "0 items", "1"), "BAR 0,168,608,1"}},
      {"", std::nullopt, {text(24, 128, "", "1"), "BAR 0,168,608,1"}},
  };
  for (const auto& c : cases) {
    const Order order{5, "T", {{"a", true}}, c.placed_at, c.quantity, std::nullopt};
    const Lines lines = lines_of(tspl_order(order, plain()));
    // Index 12 follows 4 header lines, 6 bold copies, the table text and its BAR.
    SCOPED_TRACE(lines[12]);
    EXPECT_EQ(Lines(lines.begin() + 12, lines.begin() + 14), c.row);
    // With the row present, the first item moves down to y 184.
    EXPECT_EQ(lines[14], text(24, 184, "a"));
  }
}

TEST(tspl_builder, a_bare_bill) {
  BillPayload bill;
  bill.invoice_label = "A-17";
  Lines expected = header(76, 22);
  add(expected, bold(232, 24, "2", 1, "Invoice A-17"));
  // With nothing else set, a bill is the centred invoice title, three rules and an empty footer
  // centred at 304, the middle of an empty width.
  add(expected, {"BAR 0,64,608,2", "BAR 0,80,608,2", "BAR 0,96,608,2", text(304, 136, ""), "PRINT 1,1"});
  EXPECT_EQ(lines_of(tspl_bill(bill, plain())), expected);
}

TEST(tspl_builder, a_bill_with_every_part) {
  BillPayload bill;
  bill.invoice_label = "A-17";
  bill.document_title = "Tax Invoice";
  bill.order_number = 12;
  bill.header = {"Cafe Rio", "MG Road"};
  bill.meta = {"Table 4"};
  bill.items = {{"Masala Tea Large", "240.00", true}, {"Water", std::nullopt, false}};
  bill.totals = {{"Total", "240.00", true}};
  bill.footer = "Thank you";
  bill.barcode_value = "A 17";
  bill.currency_prefix = "$";
  Lines expected = header(76, 74);
  add(expected, bold(256, 24, "2", 1, "Cafe Rio"));
  // The first header line is bold and centred and the ones after it are plain: "MG Road" is 84
  // dots wide, so it starts at (608 - 84) / 2 = 262. The title and invoice label are joined as
  // "Tax Invoice A-17". The amount "$240.00" is right aligned at 608 - 24 - 84 = 500.
  add(expected,
      {text(262, 64, "MG Road"), "BAR 0,104,608,2", text(24, 120, "Tax Invoice A-17"), text(24, 160, "Order #12"),
       text(24, 200, "Table 4"), "BAR 0,240,608,2", text(24, 256, "Masala Tea Large"), text(500, 256, "$240.00"),
       text(24, 296, "Water"), "BAR 0,336,608,2"});
  add(expected, bold(24, 352, "2", 1, "Total"));
  add(expected, bold(500, 352, "2", 1, "$240.00"));
  // The barcode value is repeated below the barcode in font "1", centred: 4 characters are 32
  // dots, which gives x 288.
  add(expected, {"BARCODE 225,416,\"128\",80,0,0,2,2,\"A 17\"", text(288, 512, "A 17", "1"),
                 text(250, 552, "Thank you"), "PRINT 1,1"});
  EXPECT_EQ(lines_of(tspl_bill(bill, plain())), expected);
}

TEST(tspl_builder, credit_notes) {
  CreditNotePayload note;
  note.credit_note_number = "CN-9";
  note.meta = {"Against A-17"};
  note.items = {{"Tea", "-12.00", false}};
  Lines expected = header(76, 30);
  add(expected, bold(24, 24, "2", 1, "Credit Note CN-9"));
  // Unlike a bill title, the credit note title is left at x 24. With no prefix given, the amount
  // reads "Rs. -12.00": 120 dots, right aligned at 464.
  add(expected, {text(24, 64, "Against A-17"), "BAR 0,104,608,2", text(24, 120, "Tea"), text(464, 120, "Rs. -12.00"),
                 "BAR 0,160,608,2", text(304, 200, ""), "PRINT 1,1"});
  EXPECT_EQ(lines_of(tspl_credit_note(note, plain())), expected);

  note.header = {"Cafe"};
  note.meta.clear();
  Lines with_header = header(76, 32);
  add(with_header, bold(280, 24, "2", 1, "Cafe"));
  add(with_header, {"BAR 0,64,608,2"});
  add(with_header, bold(24, 80, "2", 1, "Credit Note CN-9"));
  add(with_header, {"BAR 0,120,608,2", text(24, 136, "Tea"), text(464, 136, "Rs. -12.00"), "BAR 0,176,608,2",
                    text(304, 216, ""), "PRINT 1,1"});
  EXPECT_EQ(lines_of(tspl_credit_note(note, plain())), with_header);

  note.items[0].bold = true;  // unlike a bill's, a credit note's items may be bold
  const Lines bold_item = lines_of(tspl_credit_note(note, plain()));
  EXPECT_EQ(std::count_if(bold_item.begin(), bold_item.end(),
                          [](const std::string& l) { return l.ends_with(",\"Rs. -12.00\""); }),
            6);
}

TEST(tspl_builder, money_rows) {
  // The row position counts in units of 8 dots: row 10 is y 80, and an advance of 5 is one 40 dot
  // line.
  const TsplPage page = tspl_page(plain());
  const std::optional<std::string> none;
  struct Case {
    const char* what;
    BillLine line;
    std::optional<std::string> prefix;
    Lines lines;
    int64_t advance;
  };
  // A text that is too long is cut to 46 characters for 76 mm (44 plus "..") and the amount drops
  // to the next row. With a prefix the minus goes first ("-$12.00"), and an empty prefix adds
  // nothing. An amount wider than the label starts at x 24 on the next row unless the text is no
  // longer than three characters.
  const Case cases[] = {
      {"fits",
       {"Fifteen chars!!", "240.00", false},
       none,
       {text(24, 80, "Fifteen chars!!"), text(464, 80, "Rs. 240.00")},
       5},
      {"too long",
       {std::string(62, 'x'), "99.00", false},
       none,
       {text(24, 80, std::string(44, 'x') + ".."), text(476, 120, "Rs. 99.00")},
       10},
      {"no amount", {"Note", std::nullopt, false}, none, {text(24, 80, "Note")}, 5},
      {"minus with prefix", {"R", "-12.00", false}, "$", {text(24, 80, "R"), text(500, 80, "-$12.00")}, 5},
      {"empty prefix", {"R", "-12.00", false}, "", {text(24, 80, "R"), text(512, 80, "-12.00")}, 5},
      {"empty amount", {"R", "", false}, "$", {text(24, 80, "R"), text(572, 80, "$")}, 5},
      {"value wider than the label",
       {"abcd", std::string(60, '1'), false},
       "",
       {text(24, 80, "abcd"), text(24, 120, std::string(60, '1'))},
       10},
      {"room of three",
       {"abc", std::string(60, '1'), false},
       "",
       {text(24, 80, "abc"), text(24, 80, std::string(60, '1'))},
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TsplLines lines;
    int64_t row = 10;
    tspl_money_row(lines, row, page, c.prefix, c.line);
    EXPECT_EQ(lines_of(lines), c.lines);
    EXPECT_EQ(row, 10 + c.advance);
  }
  TsplLines bold_total;
  int64_t row = 10;
  tspl_money_row(bold_total, row, page, none, {"Total", "1.00", true});
  // A bold total draws six copies of the text and six of the amount.
  EXPECT_EQ(lines_of(bold_total).size(), 12u);

  BillPayload bill;
  bill.invoice_label = "1";
  bill.items = {{"Tea", "1.00", true}};
  const Lines lines = lines_of(tspl_bill(bill, plain()));
  // The bill item is marked bold yet comes out as two plain lines, so bold items are drawn plain
  // on a bill.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("TEXT"); }),
            6 + 2 + 1);  // bold title, the item's two plain lines, the footer
}

TEST(tspl_builder, fits_text_to_the_label_width) {
  struct Case {
    int64_t width;
    size_t length;
    size_t fitted;
  };
  // Width w holds ((w x 8) - 48) / 12 characters, rounded down and never fewer than 3. For 76 mm
  // that is (608 - 48) / 12 = 46, and a longer text keeps the first 44 characters plus "..".
  const Case cases[] = {
      {76, 46, 46}, {76, 47, 46},  {58, 34, 34}, {58, 35, 34}, {72, 45, 44},
      {80, 50, 49}, {112, 71, 70}, {0, 3, 3},    {0, 4, 3},    {-5, 9, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const std::string text(c.length, 'x');
    const std::string fitted = fit_label_width(text, c.width);
    EXPECT_EQ(fitted.size(), c.fitted);
    EXPECT_EQ(fitted, c.length == c.fitted ? text : std::string(c.fitted - 2, 'x') + "..");
  }
  EXPECT_EQ(fit_label_width("abcd", 0), "a..");
}

TEST(tspl_builder, centring_and_extreme_widths) {
  // Centring is (608 - 96) / 2 = 256, but never left of the 24 dot margin: 560 would give 24 and
  // 558 gives 25, while a full or negative width gives 24.
  EXPECT_EQ(tspl_center_x(608, 96), 256);
  EXPECT_EQ(tspl_center_x(608, 608), 24);
  EXPECT_EQ(tspl_center_x(608, 560), 24);
  EXPECT_EQ(tspl_center_x(608, 558), 25);
  EXPECT_EQ(tspl_center_x(-40, 0), 24);

  const Order order{1, "T", {{"a", true}}, std::nullopt, 2, std::nullopt};
  // At 0 mm the bars have no width, and the rule falls back to its minimum of 10 dashes.
  Lines zero = header(0, 35);
  add(zero, bold(24, 24, "3", 1, "KOT #1"));
  add(zero, {text(24, 72, "T"), "BAR 0,112,0,2", text(24, 128, "2 items", "1"), "BAR 0,168,0,1", text(24, 184, "a"),
             text(24, 232, std::string(10, '-'), "1"), "PRINT 1,1"});
  EXPECT_EQ(lines_of(tspl_order(order, plain(0))), zero);
  // A negative width passes into the bars as it is: -5 mm is -40 dots.
  EXPECT_NE(tspl_order(order, plain(-5)).find("BAR 0,112,-40,2\r\n"), std::string::npos);

  // Absurd widths build a program of ordinary size without overflowing.
  for (int64_t width : {INT64_MAX, INT64_MIN, int64_t{1} << 40}) {
    const std::string program = tspl_order(order, plain(width));
    EXPECT_LT(program.size(), 4000u) << width;
  }
  // 1006 mm and 5000 mm both give 994 dashes, the count for 1000 mm: (8000 - 48) / 8.
  EXPECT_NE(tspl_order(order, plain(1006)).find(",\"" + std::string(994, '-') + "\"\r\n"), std::string::npos);
  EXPECT_NE(tspl_order(order, plain(5000)).find(",\"" + std::string(994, '-') + "\"\r\n"), std::string::npos);
}

TEST(tspl_builder, calibration_ruler) {
  TsplLines ruler;
  tspl_ruler(ruler, 25);
  // A tick every 10 mm (80 dots) is a 2 x 32 bar at y 24, numbered 3 dots to its right in font
  // "1". The baseline at y 64 is as wide as the label: 25 mm is 200 dots.
  EXPECT_EQ(lines_of(ruler), (Lines{"BAR 0,24,2,32", text(3, 24, "0", "1"), "BAR 80,24,2,32", text(83, 24, "10", "1"),
                                    "BAR 160,24,2,32", text(163, 24, "20", "1"), "BAR 0,64,200,2"}));
  TsplLines at_zero;
  tspl_ruler(at_zero, 0);
  EXPECT_EQ(lines_of(at_zero), (Lines{"BAR 0,24,2,32", text(3, 24, "0", "1"), "BAR 0,64,0,2"}));
  TsplLines negative;
  tspl_ruler(negative, -3);
  // A negative length draws no ticks, only a baseline of negative width.
  EXPECT_EQ(lines_of(negative), Lines{"BAR 0,64,-24,2"});
  TsplLines huge;
  tspl_ruler(huge, int64_t{1} << 50);  // ticks stop at a metre
  // Ticks from 0 to 1000 mm are 101 ticks of two lines each, plus the baseline.
  EXPECT_EQ(lines_of(huge).size(), 2u * 101 + 1);

  TsplOptions options;  // the ruler is on when not switched off
  const Lines lines = lines_of(tspl_order(test_page_order(), options));
  EXPECT_EQ(lines[4], "BAR 0,24,2,32");
  // The 76 mm ruler has eight ticks (16 lines) and then its baseline. The content moves 64 dots
  // down, so the title is at y 88 and the height grows from 48 to 56 mm.
  EXPECT_EQ(lines[4 + 16], "BAR 0,64,608,2");
  EXPECT_EQ(lines[4 + 17], "TEXT 232,88,\"3\",0,1,1,\"KOT #1042\"");
  EXPECT_EQ(lines[0], "SIZE 76 mm, 56 mm");
}

TEST(tspl_builder, height_and_direction) {
  TsplOptions options = plain();
  options.label_height = 100;
  options.upside_down = true;
  const Lines tall = lines_of(tspl_order(test_page_order(), options));
  EXPECT_EQ(tall[0], "SIZE 76 mm, 100 mm");
  // Upside-down printing uses DIRECTION 0. A height taller than the content is kept as given.
  EXPECT_EQ(tall[2], "DIRECTION 0");
  options.label_height = 10;
  // A height shorter than the content is raised to the content's 48 mm.
  EXPECT_EQ(lines_of(tspl_order(test_page_order(), options))[0], "SIZE 76 mm, 48 mm");
}

TEST(tspl_builder, barcodes_are_written_unchanged) {
  BillPayload bill;
  bill.invoice_label = "1";
  bill.barcode_value = "";
  const Lines empty = lines_of(tspl_bill(bill, plain()));
  // An empty barcode value is still drawn. Index 13 follows 4 header lines, 6 bold copies of the
  // title and 3 rules.
  EXPECT_EQ(empty[13], "BARCODE 269,136,\"128\",80,0,0,2,2,\"\"");
  EXPECT_EQ(empty[14], text(304, 232, "", "1"));
  EXPECT_EQ(empty[15], text(304, 272, ""));
  EXPECT_EQ(empty[0], "SIZE 76 mm, 39 mm");

  bill.barcode_value = std::string(40, 'Z') + " \"q\"";
  const Lines wide = lines_of(tspl_bill(bill, plain()));
  // A barcode too wide to centre starts at the 24 dot margin, and its double quotes become single
  // ones like any text.
  EXPECT_EQ(wide[13], "BARCODE 24,136,\"128\",80,0,0,2,2,\"" + std::string(40, 'Z') + " 'q'\"");
}

static LabelPayload two_bag_label() {
  LabelPayload label;
  label.order_type_label = "DELIVERY";
  label.order_number = 42;
  label.bag_count = 2;
  label.is_delivery = true;
  label.collect_on_delivery = 150.5;
  label.customer_name = "Asha Verma";
  label.address_line = "12 MG Road";
  label.items = {{"Paneer Tikka x2"}, {"Chicken biryani family pack with extra raita, salad, two gulab jamuns"}};
  label.total_quantity = 3;
  label.footer = {"Thank you"};
  return label;
}

static Lines two_bag_program(int bag) {
  Lines bag_lines = header(76, 96);
  // Each bag prints a full program of its own, with its "BAG n OF 2" line. 150.5 is written with
  // two decimals as "Rs. 150.50".
  add(bag_lines, bold(256, 24, "2", 1, "DELIVERY"));
  add(bag_lines, bold(256, 64, "3", 2, "#42"));
  add(bag_lines, bold(244, 160, "2", 1, "BAG " + std::to_string(bag) + " OF 2"));
  add(bag_lines, {"BAR 0,200,608,2", text(190, 224, "COLLECT ON DELIVERY")});
  add(bag_lines, bold(184, 264, "2", 2, "Rs. 150.50"));
  add(bag_lines,
      {"BOX 24,216,584,344,2", text(24, 360, "Asha Verma"), text(24, 400, "NO PHONE ON THIS ORDER"),
       text(24, 440, "12 MG Road"), "BAR 0,480,608,2", text(24, 496, "PACKED - 3 items"), "BOX 24,536,56,568,1",
       text(72, 536, "Paneer Tikka x2"), "BOX 24,576,56,608,1", text(72, 576, "Chicken biryani family pack with extra"),
       text(72, 616, "raita, salad, two gulab jamuns"), "BAR 0,656,608,2", text(24, 672, "Thank you"),
       text(24, 720, std::string(70, '-'), "1"), "PRINT 1,1"});
  return bag_lines;
}

TEST(tspl_label, two_bags_at_76_mm) {
  Lines expected = two_bag_program(1);
  EXPECT_EQ(expected.size(), 45u);
  add(expected, two_bag_program(2));
  EXPECT_EQ(lines_of(tspl_label(two_bag_label(), plain())), expected);
}

TEST(tspl_label, a_paid_takeaway_label) {
  LabelPayload label;
  label.order_type_label = "TAKEAWAY";
  label.order_number = 7;
  label.total_quantity = 1;
  Lines expected = header(76, 61);
  add(expected, bold(256, 24, "2", 1, "TAKEAWAY"));
  add(expected, bold(272, 64, "3", 2, "#7"));
  add(expected, {"BAR 0,160,608,2", text(190, 184, "COLLECT ON DELIVERY")});
  // With no amount to collect, the COD box reads "NOTHING - PAID" and "ALREADY PAID".
  add(expected, bold(136, 224, "2", 2, "NOTHING - PAID"));
  add(expected, bold(232, 296, "2", 1, "ALREADY PAID"));
  add(expected, {"BOX 24,176,584,344,2", "BAR 0,360,608,2", text(24, 376, "PACKED - 1 item"), "BAR 0,416,608,2",
                 text(24, 440, std::string(70, '-'), "1"), "PRINT 1,1"});
  EXPECT_EQ(lines_of(tspl_label(label, plain())), expected);

  // A bag count of 0, 1 or below 0 all give one label without a bag line, and a negative amount to
  // collect prints the same as none.
  for (int64_t bags : {0, 1, -3}) {
    label.bag_count = bags;
    EXPECT_EQ(lines_of(tspl_label(label, plain())), expected) << bags;
  }
  label.collect_on_delivery = -1;
  EXPECT_EQ(lines_of(tspl_label(label, plain())), expected);
}

TEST(tspl_label, customer_lines) {
  struct Case {
    bool delivery;
    std::optional<std::string> phone;
    std::optional<std::string> name;
    Lines lines;
  };
  const Case cases[] = {
      {false, std::nullopt, std::nullopt, {}},
      {true, std::nullopt, std::nullopt, {text(24, 320, "NO PHONE ON THIS ORDER")}},
      {true, "98450 12345", std::nullopt, {text(24, 320, "98450 12345")}},
      {false, "", "", {text(24, 320, ""), text(24, 360, "")}},
  };
  for (const auto& c : cases) {
    LabelPayload label;
    label.order_type_label = "X";
    label.is_delivery = c.delivery;
    label.customer_phone = c.phone;
    label.customer_name = c.name;
    label.collect_on_delivery = 5;
    label.currency_prefix = "INR";
    const Lines lines = lines_of(tspl_label(label, plain()));
    // Index 18 follows 4 header lines, two bold blocks of 6 and the BAR and COD caption. The
    // prefix is joined with no space: "INR5.00".
    EXPECT_EQ(lines[18], "TEXT 220,224,\"2\",0,2,2,\"INR5.00\"");
    const auto box = std::find(lines.begin(), lines.end(), "BOX 24,176,584,304,2");
    ASSERT_NE(box, lines.end());
    EXPECT_EQ(Lines(box + 1, box + 1 + c.lines.size()), c.lines);
    // The phone line comes before the name, and an empty string still takes its row. A label that
    // is neither a delivery nor has any of the two draws neither line.
    EXPECT_TRUE((box + 1 + c.lines.size())->starts_with("BAR 0,"));
  }
}

// The item lines of a label at `width` millimetres.
static Lines item_lines(const std::string& item, int64_t width) {
  LabelPayload label;
  label.order_type_label = "X";
  label.items = {{item}, {"n"}};
  Lines out;
  for (const std::string& line : lines_of(tspl_label(label, plain(width))))
    if (line.starts_with("TEXT 72,") || (line.starts_with("BOX 24,") && line.ends_with(",1"))) out.push_back(line);
  return out;
}

TEST(tspl_label, item_wrapping) {
  struct Case {
    const char* text;
    int64_t width;
    Lines lines;
  };
  const Case cases[] = {
      // At width 0 the line holds 3 characters, at 18 mm 4.
      {"a  b  ccccc", 0, {"a ", "b ", "ccc", "cc"}},
      {"ab cdefghijk lm", 18, {"ab", "cdef", "ghij", "k lm"}},
      {"  ab", 18, {"  ab"}},
      {"", 0, {""}},
      {"    ", 0, {""}},  // spaces only still take their row
      {" abc", 0, {"abc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Lines lines = item_lines(c.text, c.width);
    // The item's box, its lines, the next item's box and line.
    ASSERT_EQ(lines.size(), c.lines.size() + 3);
    // y of the first item line on these labels. Each wrapped line is 40 dots below the one before
    // it, and the next item's 32 dot box follows.
    const int y = 416;
    for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(lines[1 + i], text(72, y + 40 * int(i), c.lines[i]));
    EXPECT_EQ(lines[1 + c.lines.size()], "BOX 24," + std::to_string(y + 40 * c.lines.size()) + ",56," +
                                             std::to_string(y + 40 * c.lines.size() + 32) + ",1");
  }
}

TEST(tspl_label, bag_count_is_capped) {
  LabelPayload label;
  label.order_type_label = "X";
  label.bag_count = INT64_MAX;
  const std::string program = tspl_label(label, plain());
  size_t programs = 0;
  // Each search starts one byte past the last match, so every PRINT is counted once.
  for (size_t at = program.find("PRINT 1,1\r\n"); at != std::string::npos; at = program.find("PRINT 1,1\r\n", at + 1))
    ++programs;
  EXPECT_EQ(programs, size_t(MAX_LABELS_PER_JOB));
  // The cap is 1000 labels, numbered up to "BAG 1000 OF 1000".
  EXPECT_NE(program.find("\"BAG 1000 OF 1000\""), std::string::npos);
}

}  // namespace pellomar
