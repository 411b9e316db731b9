#pragma once
// TSPL programs for label printers: bill, credit note, kitchen order ticket and packing label.
// Every text is first passed through tspl_text, so a program is printable ASCII with CR LF line
// ends. The builders cannot fail and keep no state, so they are safe on any thread.
//
// Geometry: 8 dots per millimetre; rows are whole millimetres (y = 8 x row); text starts at the
// 24-dot left margin and nothing centred or right-aligned starts left of it.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/render/job_documents.h"

namespace pellomar {

std::string tspl_bill(const BillPayload& bill, const TsplOptions& options);
std::string tspl_credit_note(const CreditNotePayload& note, const TsplOptions& options);
// Also the TSPL test page.
std::string tspl_order(const Order& order, const TsplOptions& options);
// One complete program per bag (at most MAX_LABELS_PER_JOB), all in one text.
std::string tspl_label(const LabelPayload& label, const TsplOptions& options);

// The pieces the builders share.

// The left margin in dots: left-aligned text starts here, and nothing starts left of it.
inline constexpr int64_t TSPL_MARGIN = 24;

// Program lines, held as one text in which every line already ends with CR LF.
using TsplLines = std::string;

// The label as the options give it.
struct TsplPage {
  int64_t width;       // millimetres, 76 when absent; zero and negative kept
  int64_t dots;        // 8 x width (held within +-2^62 so the layout's sums cannot overflow)
  int64_t min_height;  // millimetres, 0 when absent
  int64_t top;         // the first row: 3, or 11 below the calibration ruler
  bool ruler;
  bool upside_down;
};
TsplPage tspl_page(const TsplOptions& options);

// Appends one line made of its parts (texts and integers) and CR LF.
inline void tspl_put(TsplLines& lines, std::string_view text) { lines += text; }
inline void tspl_put(TsplLines& lines, int64_t number) {
  char digits[24];
  lines.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}
template <class... Parts>
void tspl_line(TsplLines& lines, const Parts&... parts) {
  (tspl_put(lines, parts), ...);
  lines += "\r\n";
}

// Ends `body` with PRINT 1,1 and answers the whole program: the header lines SIZE, GAP,
// DIRECTION and CLS of a label as high as the larger of the height setting and `content_height`
// millimetres, then every body line.
std::string tspl_finish(const TsplPage& page, TsplLines body, int64_t content_height);

// Text in font 1 (8 dots a character) or font 2 (12 dots), not rotated, 1 x 1.
void tspl_text_line(TsplLines& lines, char font, int64_t x, int64_t y, std::string_view text);
// Faux bold: the text drawn six times, one and two dots right and one dot down.
void tspl_bold_text(TsplLines& lines, int64_t x, int64_t y, std::string_view font, int64_t x_multiplier,
                    int64_t y_multiplier, std::string_view text);
// A rule across the label, 2 dots thick (thin: 1 dot), at `y`.
void tspl_rule(TsplLines& lines, const TsplPage& page, int64_t y, bool thin = false);
// The closing line of hyphens in font 1 at (24, y), as wide as the label: 10 at least, and no
// more than a 1000 mm label would take.
void tspl_dashed_line(TsplLines& lines, const TsplPage& page, int64_t y);
// The calibration ruler: a tick and its number every 10 mm (up to 1000 mm), then a rule at y 64.
void tspl_ruler(TsplLines& lines, int64_t width);

// x that centres content `content_dots` wide on a label `dots` wide; never below 24.
int64_t tspl_center_x(int64_t dots, int64_t content_dots);
// The text cut to what fits across a label `width` millimetres wide in font 2: n characters,
// n = (8 x width - 48) / 12 and at least 3; a longer text becomes n - 2 characters and "..".
std::string fit_label_width(std::string_view text, int64_t width);
// One item or total row at row `row` (advanced past it): the text left, the amount as money
// (see money_text) right-aligned 24 dots from the edge; a text too long for the room is cut to the
// label width and the amount goes one row lower. Bold when the line says so.
void tspl_money_row(TsplLines& lines, int64_t& row, const TsplPage& page,
                    const std::optional<std::string>& currency_prefix, const BillLine& line);

// A double converted to a whole number by floor, saturating at the int64 limits (NaN gives 0).
int64_t tspl_floor(double value);

}  // namespace pellomar
