/*
 * Builds the TSPL programs for bills, credit notes and kitchen order tickets, and the drawing
 * pieces they share with the packing label. Each builder first passes every text of its document
 * through tspl_text, takes the page from tspl_page and draws into a body string while it moves a
 * row counter in millimetres down the label. It then hands the body and the last row to
 * tspl_finish, which adds PRINT and puts the SIZE header in front once the height is known. Widths
 * are clamped in dots_of and doubles are converted through tspl_floor, so the layout's sums stay
 * in 64 bits.
 */
#include "src/render/tspl_builder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/utf8.h"
#include "src/render/printer_text.h"

namespace pellomar {

static constexpr int64_t MARGIN = TSPL_MARGIN;
// Widths beyond this many dots are held here, so that every sum of the layout stays in 64 bits.
static constexpr int64_t DOTS_LIMIT = int64_t{1} << 62;
// The dashed line and the ruler repeat across the label, but no label printer is a metre wide:
// the bound keeps an absurd width in a job from building gigabytes of them.
static constexpr int64_t REPEAT_WIDTH_LIMIT = 1000;  // millimetres

// The clamp comes before the multiplication so that 8 x millimetres cannot overflow: 76 mm gives
// 608 dots, and any input stays within +-2^62.
static int64_t dots_of(int64_t millimetres) { return std::clamp(millimetres, -DOTS_LIMIT / 8, DOTS_LIMIT / 8) * 8; }

// Converting an out-of-range double to int64 is undefined, so values at or beyond 2^63 (infinities
// included) are caught before the cast.
int64_t tspl_floor(double value) {
  if (std::isnan(value)) return 0;
  const double floored = std::floor(value);
  if (floored >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (floored <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(floored);
}

TsplPage tspl_page(const TsplOptions& options) {
  const int64_t width = options.label_width.value_or(76);
  const bool ruler = options.calibration_ruler.value_or(true);
  // Row 11 leaves room for the ruler, whose rule lies at y 64 (row 8); without the ruler the
  // content starts at row 3.
  return {width, dots_of(width), options.label_height.value_or(0), ruler ? 11 : 3, ruler, options.upside_down};
}

std::string tspl_finish(const TsplPage& page, TsplLines body, int64_t content_height) {
  // PRINT is appended before the header goes in front, so it ends the program.
  tspl_line(body, "PRINT 1,1");
  // The height stands in the first line but is known only now.
  TsplLines header;
  tspl_line(header, "SIZE ", page.width, " mm, ", std::max(page.min_height, content_height), " mm");
  tspl_line(header, "GAP 0 mm, 0 mm");
  tspl_line(header, "DIRECTION ", page.upside_down ? 0 : 1);
  tspl_line(header, "CLS");
  // `body` is taken by value, so the header is inserted into this function's own string.
  body.insert(0, header);
  return body;
}

void tspl_text_line(TsplLines& lines, char font, int64_t x, int64_t y, std::string_view text) {
  const char font_name[] = {font, '\0'};
  // The text is not escaped here; it must hold no double quote, which tspl_text ensures.
  tspl_line(lines, "TEXT ", x, ",", y, ",\"", font_name, "\",0,1,1,\"", text, "\"");
}

void tspl_bold_text(TsplLines& lines, int64_t x, int64_t y, std::string_view font, int64_t x_multiplier,
                    int64_t y_multiplier, std::string_view text) {
  // Two rows of three offsets give six TEXT lines per call: dx 0 to 2 and dy 0 to 1.
  for (int64_t dy = 0; dy <= 1; ++dy)
    for (int64_t dx = 0; dx <= 2; ++dx)
      tspl_line(lines, "TEXT ", x + dx, ",", y + dy, ",\"", font, "\",0,", x_multiplier, ",", y_multiplier, ",\"", text,
                "\"");
}

void tspl_rule(TsplLines& lines, const TsplPage& page, int64_t y, bool thin) {
  // BAR takes x, y, width and height, so the rule runs from x 0 across the full `page.dots`.
  tspl_line(lines, "BAR 0,", y, ",", page.dots, thin ? ",1" : ",2");
}

void tspl_dashed_line(TsplLines& lines, const TsplPage& page, int64_t y) {
  const int64_t dots = std::min(page.dots, dots_of(REPEAT_WIDTH_LIMIT));
  // One font-1 hyphen per 8 dots after 48 dots of margins: 608 dots give floor(560 / 8) = 70
  // hyphens, and a 1000 mm cap gives at most 994. A zero or negative width still gives 10.
  const int64_t count = std::max(tspl_floor(static_cast<double>(dots - 48) * 0.125), int64_t{10});
  tspl_text_line(lines, '1', MARGIN, y, std::string(static_cast<size_t>(count), '-'));
}

void tspl_ruler(TsplLines& lines, int64_t width) {
  // A width of 76 gives ticks at 0, 10, ..., 70 mm; a negative width gives none.
  for (int64_t k = 0; k <= std::min(width, REPEAT_WIDTH_LIMIT); k += 10) {
    tspl_line(lines, "BAR ", 8 * k, ",24,2,32");
    tspl_text_line(lines, '1', 8 * k + 3, 24, std::to_string(k));
  }
  // The closing rule uses the full width, because it is a single line however wide the label is.
  tspl_line(lines, "BAR 0,64,", dots_of(width), ",2");
}

int64_t tspl_center_x(int64_t dots, int64_t content_dots) {
  // Adding 0.5 before the floor rounds half up: 608 dots and content 120 dots wide give
  // floor(244.5) = 244. Content too wide to centre starts at the margin.
  const int64_t x = tspl_floor(static_cast<double>(dots - content_dots) * 0.5 + 0.5);
  return x < 25 ? MARGIN : x;
}

// Counts characters with utf8::length rather than bytes.
static int64_t length_of(std::string_view text) { return static_cast<int64_t>(utf8::length(text)); }

// The first `count` characters.
static std::string_view first_characters(std::string_view text, int64_t count) {
  size_t pos = 0;
  // Only the position that decode advances matters; the cut then falls on a character boundary
  // even in damaged text.
  for (; count > 0 && pos < text.size(); --count) (void)utf8::decode(text, pos);
  return text.substr(0, pos);
}

std::string fit_label_width(std::string_view text, int64_t width) {
  // Font 2 is 12 dots a character: 76 mm gives floor(560 / 12) = 46 characters. A 50-character
  // text becomes 44 characters and "..", and with n = 3 one character and "..".
  const int64_t n = std::max(tspl_floor((8.0 * static_cast<double>(width) - 48.0) / 12.0), int64_t{3});
  if (length_of(text) <= n) return std::string(text);
  return std::string(first_characters(text, n - 2)) + "..";
}

// Font 2 at 1 x 1, plain or faux bold.
static void add_text(TsplLines& lines, int64_t x, int64_t y, std::string_view text, bool bold) {
  if (bold) return tspl_bold_text(lines, x, y, "2", 1, 1, text);
  tspl_text_line(lines, '2', x, y, text);
}

static void add_money_row(TsplLines& lines, int64_t& row, const TsplPage& page,
                          const std::optional<std::string>& currency_prefix, const BillLine& line, bool bold) {
  // A line without an amount is drawn whole, without being cut.
  if (!line.amount) {
    add_text(lines, MARGIN, 8 * row, line.text, bold);
    row += 5;
    return;
  }
  const std::string value = money_text(*line.amount, currency_prefix);
  // Right-aligned at 12 dots a character: "123.45" on 608 dots starts at 608 - 24 - 72 = 512.
  int64_t value_x = page.dots - MARGIN - 12 * length_of(value);
  if (value_x < 25) value_x = MARGIN;
  // At least 16 dots between the text and the value.
  const int64_t room = std::max(tspl_floor(static_cast<double>(value_x - 40) / 12.0), int64_t{3});
  if (length_of(line.text) <= room) {
    add_text(lines, MARGIN, 8 * row, line.text, bold);
    add_text(lines, value_x, 8 * row, value, bold);
    row += 5;
    return;
  }
  // The text is cut to the whole label width rather than to `room`, and the amount drops to the
  // next 5 mm row, so this row takes 10 mm.
  add_text(lines, MARGIN, 8 * row, fit_label_width(line.text, page.width), bold);
  add_text(lines, value_x, 8 * (row + 5), value, bold);
  row += 10;
}

void tspl_money_row(TsplLines& lines, int64_t& row, const TsplPage& page,
                    const std::optional<std::string>& currency_prefix, const BillLine& line) {
  add_money_row(lines, row, page, currency_prefix, line, line.bold);
}

// Font 2 centred for its length.
static void add_centred_text(TsplLines& lines, const TsplPage& page, int64_t y, std::string_view text, bool bold) {
  add_text(lines, tspl_center_x(page.dots, 12 * length_of(text)), y, text, bold);
}

// Header lines centred 5 mm apart, the first bold; answers the row after them.
static int64_t add_header_lines(TsplLines& body, const TsplPage& page, const std::vector<std::string>& header) {
  int64_t row = page.top;
  // Each line takes 5 mm; with no header lines the answer is page.top.
  for (size_t i = 0; i < header.size(); ++i, row += 5) add_centred_text(body, page, 8 * row, header[i], i == 0);
  return row;
}

// Meta lines, a rule, the item rows, a rule and the total rows, from row `r` on.
static void add_meta_and_rows(TsplLines& body, int64_t& r, const TsplPage& page, const std::vector<std::string>& meta,
                              const std::vector<BillLine>& items, const std::vector<BillLine>& totals,
                              const std::optional<std::string>& currency_prefix, bool bold_items) {
  for (const std::string& line : meta) {
    // Meta lines are plain font 2, never cut.
    tspl_text_line(body, '2', MARGIN, 8 * r, line);
    r += 5;
  }
  tspl_rule(body, page, 8 * r);
  // Each rule takes 2 mm of rows.
  r += 2;
  // Item rows are bold only when the caller allows it and the item asks for it; total rows always
  // follow their own bold flag.
  for (const BillLine& item : items) add_money_row(body, r, page, currency_prefix, item, bold_items && item.bold);
  tspl_rule(body, page, 8 * r);
  r += 2;
  for (const BillLine& total : totals) tspl_money_row(body, r, page, currency_prefix, total);
}

std::string tspl_bill(const BillPayload& document, const TsplOptions& options) {
  // Everything after this point works on the folded copy, so lengths count ASCII characters.
  const BillPayload bill = map_bill_text(document, tspl_text);
  const TsplPage page = tspl_page(options);
  TsplLines body;
  // Reserves room for the fixed lines plus about 96 bytes for each row.
  body.reserve(1024 + 96 * (bill.items.size() + bill.totals.size()));
  if (page.ruler) tspl_ruler(body, page.width);

  const std::string title = bill.document_title.value_or("Invoice") + " " + bill.invoice_label;
  const std::string order_line = bill.order_number ? "Order #" + std::to_string(*bill.order_number) : "";
  int64_t r;
  // With header lines, the title goes left-aligned under the header's rule; without them, the
  // title is centred in bold and the rule comes after the order line.
  if (!bill.header.empty()) {
    r = add_header_lines(body, page, bill.header);
    tspl_rule(body, page, 8 * r);
    tspl_text_line(body, '2', MARGIN, 8 * (r + 2), title);
    if (bill.order_number) tspl_text_line(body, '2', MARGIN, 8 * (r + 7), order_line);
    r += bill.order_number ? 12 : 7;
  } else {
    add_centred_text(body, page, 8 * page.top, title, true);
    r = page.top + 5;
    if (bill.order_number) {
      add_centred_text(body, page, 8 * r, order_line, false);
      r += 5;
    }
    tspl_rule(body, page, 8 * r);
    r += 2;
  }
  // A bill's items are always plain: only its totals may be bold.
  add_meta_and_rows(body, r, page, bill.meta, bill.items, bill.totals, bill.currency_prefix, false);
  // Leaves 3 mm below the totals.
  r += 3;
  if (bill.barcode_value) {
    const std::string& value = *bill.barcode_value;
    // The barcode's width is estimated at 22 dots a character plus 70, only for centring.
    const int64_t x = tspl_center_x(page.dots, 22 * length_of(value) + 70);
    tspl_line(body, "BARCODE ", x, ",", 8 * r, ",\"128\",80,0,0,2,2,\"", value, "\"");
    // The value is written in font 1, 96 dots (12 mm) below the barcode's top, centred at 8 dots a
    // character; the 80-dot barcode and this line take 17 mm of rows.
    tspl_text_line(body, '1', tspl_center_x(page.dots, 8 * length_of(value)), 8 * r + 96, value);
    r += 17;
  }
  add_centred_text(body, page, 8 * r, bill.footer, false);
  // The footer takes 5 mm, which gives the content height.
  return tspl_finish(page, std::move(body), r + 5);
}

std::string tspl_credit_note(const CreditNotePayload& document, const TsplOptions& options) {
  const CreditNotePayload note = map_credit_note_text(document, tspl_text);
  const TsplPage page = tspl_page(options);
  TsplLines body;
  body.reserve(1024 + 96 * (note.items.size() + note.totals.size()));
  if (page.ruler) tspl_ruler(body, page.width);

  int64_t r = page.top;
  if (!note.header.empty()) {
    r = add_header_lines(body, page, note.header);
    tspl_rule(body, page, 8 * r);
    r += 2;
  }
  // The title is always bold and left-aligned, whether or not header lines precede it.
  tspl_bold_text(body, MARGIN, 8 * r, "2", 1, 1, "Credit Note " + note.credit_note_number);
  r += 5;
  // Unlike a bill, a credit note lets bold items show in bold.
  add_meta_and_rows(body, r, page, note.meta, note.items, note.totals, note.currency_prefix, true);
  // The footer sits 3 mm below the totals, and the height counts 5 mm more for it.
  add_centred_text(body, page, 8 * (r + 3), note.footer, false);
  return tspl_finish(page, std::move(body), r + 8);
}

std::string tspl_order(const Order& document, const TsplOptions& options) {
  const Order order = map_order_text(document, tspl_text);
  const TsplPage page = tspl_page(options);
  const int64_t t = page.top;
  TsplLines body;
  body.reserve(1024 + 64 * order.items.size());
  if (page.ruler) tspl_ruler(body, page.width);

  const std::string title = "KOT #" + std::to_string(order.kot_number);
  // Font 3 is reckoned at 16 dots a character for centring.
  tspl_bold_text(body, tspl_center_x(page.dots, 16 * length_of(title)), 8 * t, "3", 1, 1, title);
  add_centred_text(body, page, 8 * t + 48, order.destination, false);
  // The destination sits 6 mm below the title and the rule 11 mm below it; items start 13 mm below
  // the top when there is no meta row.
  tspl_rule(body, page, 8 * t + 88);

  int64_t v = t + 13;
  if (order.placed_at || order.total_quantity) {
    const int64_t y = 8 * (t + 13);
    if (order.placed_at) tspl_text_line(body, '1', MARGIN, y, *order.placed_at);
    if (order.total_quantity) {
      const std::string quantity = item_count_text(*order.total_quantity);
      // The quantity is right-aligned at 8 dots a font-1 character and falls back to the margin
      // when it does not fit.
      int64_t x = page.dots - 8 * length_of(quantity) - MARGIN;
      if (x < 25) x = MARGIN;
      tspl_text_line(body, '1', x, y, quantity);
    }
    tspl_rule(body, page, 8 * (t + 18), true);
    // The meta row and the thin rule push the items to 20 mm below the top.
    v = t + 20;
  }
  for (const OrderItem& item : order.items) {
    tspl_text_line(body, '2', MARGIN, 8 * v, item.text);
    v += 5;
  }
  if (order.guest_name) {
    // A thin rule 1 mm under the last item, then the name 3 mm below the rule; this block takes 8
    // mm.
    tspl_rule(body, page, 8 * v + 8, true);
    tspl_text_line(body, '2', MARGIN, 8 * v + 24, "For: " + *order.guest_name);
    v += 8;
  }
  tspl_dashed_line(body, page, 8 * v + 8);
  // The dashed line sits 1 mm below the last row, and the height leaves 7 mm for it.
  return tspl_finish(page, std::move(body), v + 7);
}

}  // namespace pellomar
