/*
 * Builds ESC/POS byte streams for bills, credit notes, kitchen order tickets and bag labels. Each
 * public builder first copies its document with the text passed through fold_to_ascii, then
 * derives a Page from the options: paper width, font letter, column count and whether the ruler is
 * printed. It then writes the opening, the body and the closing into one string. The body uses
 * shared helpers for wrapped lines, rules, two-column rows, money rows and barcodes. The escpos_*
 * single-piece functions each run one of those helpers into a fresh string.
 */
#include "src/render/escpos_builder.h"

#include <algorithm>

#include "base/utf8.h"
#include "src/render/escpos_builder_internal.h"
#include "src/render/printer_text.h"

namespace pellomar {

using namespace std::string_view_literals;

static constexpr auto INITIALISE =
    "\x1b\x40"
    "\x1b\x52\x00"
    "\x1b\x74\x00"
    "\x1c\x2e"sv;
static constexpr auto FONT_A = "\x1b\x4d\x00"sv;
static constexpr auto FONT_B = "\x1b\x4d\x01"sv;
static constexpr auto UPSIDE_DOWN_ON = "\x1b\x7b\x01"sv;
static constexpr auto UPSIDE_DOWN_OFF = "\x1b\x7b\x00"sv;
static constexpr auto SIZE_NORMAL = "\x1d\x21\x00"sv;
static constexpr auto SIZE_TALL = "\x1d\x21\x01"sv;
static constexpr auto SIZE_DOUBLE = "\x1d\x21\x11"sv;
static constexpr auto ALIGN_LEFT = "\x1b\x61\x00"sv;
static constexpr auto ALIGN_CENTRE = "\x1b\x61\x01"sv;
static constexpr auto BOLD_ON = "\x1b\x45\x01"sv;
static constexpr auto BOLD_OFF = "\x1b\x45\x00"sv;
static constexpr auto FEED_3 = "\x1b\x64\x03"sv;
static constexpr auto DRAWER_KICK = "\x1b\x70\x00\x19\xfa"sv;
static constexpr auto CUT = "\x1d\x56\x42\x00"sv;
static constexpr auto FORM_FEED = "\x0c"sv;
static constexpr auto BARCODE_SETUP =
    "\x1d\x68\x3c"
    "\x1d\x77\x02"
    "\x1d\x48\x02"sv;
static constexpr auto BARCODE_CODE128 = "\x1d\x6b\x49"sv;

// Only an exact "b" or "B" selects font B. Anything else, including "", " b" or "bb", gives 'a'.
char escpos_font_letter(std::string_view font) {
  // Under full Unicode lower-casing only "B" and "b" become "b".
  return font == "b" || font == "B" ? 'b' : 'a';
}

// Any width other than 112 or 58 uses the 80 mm counts. For example, 80 with font b gives 56
// columns, and 58 with font a gives 32.
int64_t escpos_column_count(int64_t paper_width, char font_letter) {
  const bool font_b = font_letter == 'b';
  if (paper_width == 112) return font_b ? 80 : 60;
  if (paper_width == 58) return font_b ? 42 : 32;
  return font_b ? 56 : 42;
}

// Clamps the wrap width so the wrapping helpers never get zero: columns 0 or -5 both become 1.
static size_t at_least_one(int64_t columns) { return static_cast<size_t>(std::max<int64_t>(columns, 1)); }

static void add_lines(std::string& out, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
}

static void add_plain_line(std::string& out, std::string_view text) {
  out += text;
  out += '\n';
}

static void add_wrapped_lines(std::string& out, std::string_view text, int64_t columns) {
  add_lines(out, wrap_with_hanging_indent(text, at_least_one(columns), 0));
}

static void add_rule(std::string& out, int64_t columns) {
  // A negative column count still writes the line feed, with no dashes.
  out.append(static_cast<size_t>(std::max<int64_t>(columns, 0)), '-');
  out += '\n';
}

static void add_right_aligned(std::string& out, std::string_view value, size_t width) {
  // Lengths are counted in UTF-8 code points. A value wider than `width` gets no padding and runs
  // past the line.
  const size_t length = utf8::length(value);
  out.append(width > length ? width - length : 0, ' ');
  add_plain_line(out, value);
}

static void add_two_column(std::string& out, std::string_view label, std::optional<std::string_view> value,
                           int64_t columns) {
  // There are four layouts. Without a value, the label is wrapped on its own. With an empty label,
  // the value is right-aligned. If the label, at least one space and the value fit, they share one
  // line. Otherwise the label is wrapped and the value goes right-aligned on the next line.
  // Example: width 42, label 30, value 8 gives 30 + 1 + 8 = 39 <= 42, so 42 - 30 - 8 = 4 spaces.
  const size_t width = at_least_one(columns);
  if (!value) return add_lines(out, wrap_keeping_indent(label, width));
  const size_t a = utf8::length(label);
  if (a == 0) return add_right_aligned(out, *value, width);
  const size_t b = utf8::length(*value);
  if (a + 1 + b <= width) {
    out += label;
    out.append(width - a - b, ' ');
    return add_plain_line(out, *value);
  }
  add_lines(out, wrap_keeping_indent(label, width));
  add_right_aligned(out, *value, width);
}

static void add_money_row(std::string& out, const BillLine& row, const std::optional<std::string>& currency_prefix,
                          int64_t columns) {
  // A row without an amount prints its text alone, with no currency prefix.
  if (!row.amount) return add_two_column(out, row.text, std::nullopt, columns);
  add_two_column(out, row.text, money_text(*row.amount, currency_prefix), columns);
}

static void add_barcode(std::string& out, std::string_view value) {
  std::string data = "{B";  // code set B
  data += value;
  // The "{B" prefix counts toward the single length byte, and the total is capped at 255. A value
  // longer than 253 bytes is therefore cut.
  const size_t n = std::min<size_t>(data.size(), 255);
  out += BARCODE_SETUP;
  out += BARCODE_CODE128;
  out += static_cast<char>(n);
  out.append(data, 0, n);
}

static void add_ruler(std::string& out, int64_t columns) {
  out += ALIGN_LEFT;
  out += BOLD_ON;
  add_plain_line(out, "COUNT LAST DIGIT = CHARS/LINE");
  out += BOLD_OFF;
  // The first line gives the last digit of each column. The second shows the tens digit under
  // every tenth column. For 12 columns, the lines are "123456789012" and nine spaces, "1" and two
  // spaces.
  for (int64_t i = 1; i <= columns; ++i) out += static_cast<char>('0' + i % 10);
  out += '\n';
  for (int64_t i = 1; i <= columns; ++i) out += i % 10 != 0 ? ' ' : static_cast<char>('0' + (i / 10) % 10);
  out += '\n';
  add_rule(out, columns);
}

std::string escpos_wrapped_lines(std::string_view text, int64_t columns) {
  std::string out;
  add_wrapped_lines(out, text, columns);
  return out;
}

std::string escpos_rule(int64_t columns) {
  std::string out;
  add_rule(out, columns);
  return out;
}

std::string escpos_two_column(std::string_view label, std::optional<std::string_view> value, int64_t columns) {
  std::string out;
  add_two_column(out, label, value, columns);
  return out;
}

std::string escpos_money_row(const BillLine& row, const std::optional<std::string>& currency_prefix, int64_t columns) {
  std::string out;
  add_money_row(out, row, currency_prefix, columns);
  return out;
}

std::string escpos_barcode(std::string_view value) {
  std::string out;
  add_barcode(out, value);
  return out;
}

std::string escpos_ruler(int64_t columns) {
  std::string out;
  add_ruler(out, columns);
  return out;
}

namespace {
// What every builder derives from its options before it starts.
struct Page {
  int64_t width;
  char font;
  int64_t columns;
  bool ruler;
  const EscposOptions& options;

  explicit Page(const EscposOptions& o)
      : width(o.paper_width.value_or(80)),
        font(escpos_font_letter(o.font)),
        columns(escpos_column_count(width, font)),
        ruler(o.calibration_ruler.value_or(true)),
        options(o) {}
};
}  // namespace

// Initialisation, font and rotation; the bill and the credit note also reset the character size.
static void add_opening(std::string& out, const Page& page, bool reset_size) {
  out += INITIALISE;
  out += page.font == 'b' ? FONT_B : FONT_A;
  // Rotation is turned on here and off at the end only when upside_down is set, so the two stay
  // paired.
  if (page.options.upside_down) out += UPSIDE_DOWN_ON;
  if (reset_size) out += SIZE_NORMAL;
}

// Used per bag by the label builder. The rotation reset and form feed that add_closing also does
// are left to add_end_of_stream, which runs once after the last bag.
static void add_feed_kick_and_cut(std::string& out, const Page& page) {
  out += FEED_3;
  if (page.options.drawer_kick) out += DRAWER_KICK;
  if (!page.options.no_cut) out += CUT;
}

static void add_end_of_stream(std::string& out, const Page& page) {
  if (page.options.upside_down) out += UPSIDE_DOWN_OFF;
  if (page.options.form_feed) out += FORM_FEED;
}

static void add_closing(std::string& out, const Page& page) {
  out += FEED_3;
  if (page.options.upside_down) out += UPSIDE_DOWN_OFF;
  if (page.options.drawer_kick) out += DRAWER_KICK;
  if (!page.options.no_cut) out += CUT;
  if (page.options.form_feed) out += FORM_FEED;
}

static void add_bold_wrapped(std::string& out, std::string_view text, int64_t columns) {
  out += BOLD_ON;
  add_wrapped_lines(out, text, columns);
  out += BOLD_OFF;
}

static void add_header(std::string& out, const std::vector<std::string>& header, int64_t columns) {
  add_bold_wrapped(out, header.front(), columns);
  for (size_t i = 1; i < header.size(); ++i) add_wrapped_lines(out, header[i], columns);
}

// Bold wraps whatever `write` prints, so a bold row turns bold off again even when it spans
// several lines.
static void add_row(std::string& out, const BillLine& row, auto&& write) {
  if (row.bold) out += BOLD_ON;
  write();
  if (row.bold) out += BOLD_OFF;
}

static void add_money_rows(std::string& out, const std::vector<BillLine>& rows,
                           const std::optional<std::string>& currency_prefix, int64_t columns) {
  for (const BillLine& row : rows) add_row(out, row, [&] { add_money_row(out, row, currency_prefix, columns); });
}

// Follows the same width fallback as escpos_column_count: any width other than 112 or 58 counts as
// 512.
static int64_t barcode_dots(int64_t width) {
  if (width == 112) return 720;
  if (width == 58) return 384;
  return 512;
}

static void add_barcode_block(std::string& out, const std::optional<std::string>& barcode_value, const Page& page) {
  if (!barcode_value) return;
  const std::string_view value = utf8::trim_white_space(*barcode_value);
  if (value.empty()) return;
  out += ALIGN_CENTRE;
  // Example: a 10-character value needs 22 * 10 + 70 = 290 <= 512 and prints as a barcode on 80 mm
  // paper. A 20-character value needs 510, which fits on 80 mm but not on 58 (384), where it
  // prints as wrapped text. A value containing '{' always prints as text.
  const bool fits = 22 * static_cast<int64_t>(utf8::length(value)) + 70 <= barcode_dots(page.width);
  if (fits && value.find('{') == std::string_view::npos) {
    add_barcode(out, value);
  } else {
    add_wrapped_lines(out, value, page.columns);
  }
  out += ALIGN_LEFT;
}

static void add_footer(std::string& out, std::string_view footer, int64_t columns) {
  out += ALIGN_CENTRE;
  add_wrapped_lines(out, footer, columns);
  out += ALIGN_LEFT;
}

std::string escpos_bill(const BillPayload& document, const EscposOptions& options) {
  // The document is copied with its text folded first, so every later width check measures the
  // folded text.
  const BillPayload bill = map_bill_text(document, fold_to_ascii);
  const Page page(options);
  const int64_t c = page.columns;
  std::string out;
  out.reserve(512 + 64 * (bill.items.size() + bill.totals.size()));
  add_opening(out, page, true);
  if (page.ruler) add_ruler(out, c);
  out += ALIGN_CENTRE;
  const std::string title = bill.document_title.value_or("Invoice") + " " + bill.invoice_label;
  const std::string order_line = bill.order_number ? "Order #" + std::to_string(*bill.order_number) : "";
  // With a header, the header is centred, then the title and order line are printed left-aligned
  // under a rule. Without one, the title is bold and centred with the order line, and the rule
  // follows.
  if (!bill.header.empty()) {
    add_header(out, bill.header, c);
    out += ALIGN_LEFT;
    add_rule(out, c);
    add_wrapped_lines(out, title, c);
    if (bill.order_number) add_plain_line(out, order_line);
  } else {
    add_bold_wrapped(out, title, c);
    if (bill.order_number) add_plain_line(out, order_line);
    out += ALIGN_LEFT;
    add_rule(out, c);
  }
  for (const std::string& line : bill.meta) add_wrapped_lines(out, line, c);
  add_rule(out, c);
  for (const BillLine& row : bill.items) {
    add_row(out, row, [&] {
      // Narrow paper has no room for the prefix on every item; the totals still carry it.
      if (page.width == 58) return add_two_column(out, row.text, row.amount, c);
      add_money_row(out, row, bill.currency_prefix, c);
    });
  }
  add_rule(out, c);
  add_money_rows(out, bill.totals, bill.currency_prefix, c);
  add_barcode_block(out, bill.barcode_value, page);
  add_footer(out, bill.footer, c);
  add_closing(out, page);
  return out;
}

std::string escpos_credit_note(const CreditNotePayload& document, const EscposOptions& options) {
  const CreditNotePayload note = map_credit_note_text(document, fold_to_ascii);
  const Page page(options);
  const int64_t c = page.columns;
  std::string out;
  out.reserve(512 + 64 * (note.items.size() + note.totals.size()));
  add_opening(out, page, true);
  if (page.ruler) add_ruler(out, c);
  out += ALIGN_CENTRE;
  if (!note.header.empty()) {
    add_header(out, note.header, c);
    out += ALIGN_LEFT;
    add_rule(out, c);
  } else {
    out += ALIGN_LEFT;
  }
  // The credit note number line is always bold and left-aligned, whether or not a header came
  // before it.
  add_bold_wrapped(out, "Credit Note " + note.credit_note_number, c);
  for (const std::string& line : note.meta) add_wrapped_lines(out, line, c);
  add_rule(out, c);
  add_money_rows(out, note.items, note.currency_prefix, c);
  add_rule(out, c);
  add_money_rows(out, note.totals, note.currency_prefix, c);
  add_footer(out, note.footer, c);
  add_closing(out, page);
  return out;
}

std::string escpos_order(const Order& document, const EscposOptions& options) {
  const Order order = map_order_text(document, fold_to_ascii);
  const Page page(options);
  const int64_t c = page.columns;
  std::string out;
  out.reserve(384 + 48 * order.items.size());
  // The size is not reset at the opening; SIZE_NORMAL after the KOT line returns to normal size
  // before the body.
  add_opening(out, page, false);
  if (page.ruler) add_ruler(out, c);
  out += ALIGN_CENTRE;
  out += SIZE_DOUBLE;
  out += BOLD_ON;
  add_plain_line(out, "KOT #" + std::to_string(order.kot_number));
  out += BOLD_OFF;
  out += SIZE_NORMAL;
  add_wrapped_lines(out, order.destination, c);
  out += ALIGN_LEFT;
  add_rule(out, c);

  // With only placed_at, it is printed as a wrapped line. With a quantity, both share a two-column
  // row, and an absent placed_at becomes an empty label, so the quantity is right-aligned alone.
  if (order.placed_at || order.total_quantity) {
    const std::string quantity = order.total_quantity ? item_count_text(*order.total_quantity) : "";
    if (!order.total_quantity) {
      add_wrapped_lines(out, *order.placed_at, c);
    } else {
      add_two_column(out, order.placed_at.value_or(""), quantity, c);
    }
    add_rule(out, c);
  }

  bool tall = false;
  for (const OrderItem& item : order.items) {
    // An absent emphasize counts as tall. A size code is written only when the wanted size
    // changes: emphasize true, true, false gives SIZE_TALL before the first item and SIZE_NORMAL
    // before the third.
    const bool wants_tall = item.emphasize.value_or(true);
    if (wants_tall != tall) {
      out += wants_tall ? SIZE_TALL : SIZE_NORMAL;
      tall = wants_tall;
    }
    add_lines(out, wrap_keeping_indent(item.text, at_least_one(c)));
  }
  if (tall) out += SIZE_NORMAL;
  add_rule(out, c);

  if (order.guest_name) {
    add_wrapped_lines(out, "For: " + *order.guest_name, c);
    add_rule(out, c);
  }
  if (page.ruler) {
    // The font letter is upper-cased by offset from 'a', giving for example "80mm . font A . 42
    // chars".
    add_plain_line(out, std::to_string(page.width) + "mm . font " + static_cast<char>(page.font - 'a' + 'A') + " . " +
                            std::to_string(c) + " chars");
  }
  add_closing(out, page);
  return out;
}

std::string escpos_label(const LabelPayload& document, const EscposOptions& options) {
  const LabelPayload label = map_label_text(document, fold_to_ascii);
  const Page page(options);
  const int64_t c = page.columns;
  // One copy is printed per bag. The ruler appears only before bag 1, and each bag ends with feed,
  // kick and cut.
  const int64_t bags = label_count(label);
  const std::string order_line = "#" + std::to_string(label.order_number);
  const std::string amount = collect_amount_text(label);
  const size_t width = at_least_one(c);

  std::string out;
  add_opening(out, page, false);
  for (int64_t bag = 1; bag <= bags; ++bag) {
    if (bag == 1 && page.ruler) add_ruler(out, c);
    out += SIZE_NORMAL;
    out += ALIGN_CENTRE;
    add_bold_wrapped(out, label.order_type_label, c);
    out += SIZE_DOUBLE;
    add_plain_line(out, order_line);
    out += SIZE_NORMAL;
    if (bags > 1) {
      out += BOLD_ON;
      add_plain_line(out, "BAG " + std::to_string(bag) + " OF " + std::to_string(bags));
      out += BOLD_OFF;
    }
    out += ALIGN_LEFT;
    add_rule(out, c);

    out += ALIGN_CENTRE;
    add_plain_line(out, "COLLECT ON DELIVERY");
    // The amount is printed double size only when twice its byte length fits the columns. An
    // 11-byte amount gives 22 <= 42 and is doubled; a 22-byte amount on 32 columns gives 44 > 32
    // and stays normal.
    out += 2 * static_cast<int64_t>(amount.size()) <= c ? SIZE_DOUBLE : SIZE_NORMAL;
    out += BOLD_ON;
    add_plain_line(out, amount);
    out += BOLD_OFF;
    out += SIZE_NORMAL;
    out += ALIGN_LEFT;
    add_rule(out, c);

    if (label.customer_name) add_wrapped_lines(out, *label.customer_name, c);
    if (label.customer_phone) {
      add_wrapped_lines(out, *label.customer_phone, c);
    } else if (label.is_delivery) {
      add_plain_line(out, "NO PHONE ON THIS ORDER");
    }
    if (label.address_line) add_wrapped_lines(out, *label.address_line, c);
    add_rule(out, c);

    add_plain_line(out, "PACKED - " + item_count_text(label.total_quantity));
    for (const LabelItem& item : label.items) {
      const std::string line = "[ ] " + item.text;
      // The length is measured in bytes here, and only lines longer than the column count go
      // through wrap_words.
      if (static_cast<int64_t>(line.size()) > c) {
        add_lines(out, wrap_words(line, width, 0, 4));
      } else {
        add_plain_line(out, line);
      }
    }
    add_rule(out, c);
    for (const std::string& line : label.footer) add_wrapped_lines(out, line, c);
    add_feed_kick_and_cut(out, page);
  }
  add_end_of_stream(out, page);
  return out;
}

}  // namespace pellomar
