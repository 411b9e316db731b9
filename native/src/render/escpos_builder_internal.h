#pragma once
// The ESC/POS builders' inner parts, for their own tests only: other modules use
// escpos_builder.h.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/render/job_documents.h"

namespace pellomar {

// 'b' when the font text lower-cases to exactly "b", else 'a'.
char escpos_font_letter(std::string_view font);

// Characters per line: 60/80 (fonts A/B) at 112 mm, 32/42 at 58 mm, 42/56 at every other width.
int64_t escpos_column_count(int64_t paper_width, char font_letter);

// The blocks the builders are made of; `columns` is the characters per line.
// The text wrapped to max(columns, 1) with no hanging indent, every line ended by LF.
std::string escpos_wrapped_lines(std::string_view text, int64_t columns);
// max(columns, 0) '-' and LF.
std::string escpos_rule(int64_t columns);
// The label left and the value right-aligned on one line of max(columns, 1) characters; when
// they do not fit, the wrapped label and then the value alone on its own line.
std::string escpos_two_column(std::string_view label, std::optional<std::string_view> value, int64_t columns);
// A two-column row whose value is the row's amount as money (see money_text); a row without an
// amount is its wrapped text alone.
std::string escpos_money_row(const BillLine& row, const std::optional<std::string>& currency_prefix, int64_t columns);
// A CODE128 barcode (code set B) of at most 253 bytes of the value, text printed below.
std::string escpos_barcode(std::string_view value);
// The calibration block: a heading, the units and tens digits of every column, a rule.
std::string escpos_ruler(int64_t columns);

}  // namespace pellomar
