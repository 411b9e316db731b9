// The packing label: one complete TSPL program per bag.
#include <algorithm>
#include <utility>
#include <vector>

#include "src/render/printer_text.h"
#include "src/render/tspl_builder.h"

namespace pellomar {

static constexpr int64_t MARGIN = TSPL_MARGIN;

// Lines of at most `width` characters, broken at single spaces only: words keep the spaces
// between them, a space at a break is lost, and a word longer than a line is cut hard. Text
// without a word (spaces only) gives no line.
static std::vector<std::string_view> wrap_item(std::string_view text, size_t width) {
  std::vector<std::string_view> lines;
  // `current` is always a stretch of `text`, so joining a piece only moves its end.
  std::string_view current;
  size_t start = 0;
  while (true) {
    const size_t end = std::min(text.find(' ', start), text.size());
    std::string_view piece = text.substr(start, end - start);
    if (current.empty()) {
      current = piece;
    } else if (current.size() + 1 + piece.size() <= width) {
      current = std::string_view(current.data(), current.size() + 1 + piece.size());
    } else {
      lines.push_back(current);
      current = piece;
    }
    while (current.size() > width) {
      lines.push_back(current.substr(0, width));
      current.remove_prefix(width);
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

// Draws one bag's label into `body` and answers the height its content needs.
static int64_t add_bag(TsplLines& body, const TsplPage& page, const LabelPayload& label, int64_t bag, int64_t bags,
                       const std::string& amount, size_t item_width) {
  const int64_t t = page.top;
  const auto centred = [&](int64_t content_dots) { return tspl_center_x(page.dots, content_dots); };
  const auto length = [](std::string_view text) { return static_cast<int64_t>(text.size()); };

  if (page.ruler) tspl_ruler(body, page.width);
  tspl_bold_text(body, centred(12 * length(label.order_type_label)), 8 * t, "2", 1, 1, label.order_type_label);
  const std::string number = "#" + std::to_string(label.order_number);
  tspl_bold_text(body, centred(32 * length(number)), 8 * t + 40, "3", 2, 2, number);
  int64_t g = t + 17;
  if (bags > 1) {
    const std::string bag_line = "BAG " + std::to_string(bag) + " OF " + std::to_string(bags);
    tspl_bold_text(body, centred(12 * length(bag_line)), 8 * (t + 17), "2", 1, 1, bag_line);
    g = t + 22;
  }
  tspl_rule(body, page, 8 * g);

  tspl_text_line(body, '2', centred(19 * 12), 8 * g + 24, "COLLECT ON DELIVERY");
  tspl_bold_text(body, centred(24 * length(amount)), 8 * g + 64, "2", 2, 2, amount);
  int64_t m = g + 17;
  if (!(label.collect_on_delivery > 0.0)) {
    tspl_bold_text(body, centred(12 * 12), 8 * (g + 17), "2", 1, 1, "ALREADY PAID");
    m = g + 22;
  }
  tspl_line(body, "BOX ", MARGIN, ",", 8 * g + 16, ",", page.dots - MARGIN, ",", 8 * m + 8, ",2");

  int64_t r = m + 3;
  const auto customer_line = [&](std::string_view text) {
    tspl_text_line(body, '2', MARGIN, 8 * r, text);
    r += 5;
  };
  if (label.customer_name) customer_line(*label.customer_name);
  if (label.customer_phone) {
    customer_line(*label.customer_phone);
  } else if (label.is_delivery) {
    customer_line("NO PHONE ON THIS ORDER");
  }
  if (label.address_line) customer_line(*label.address_line);

  tspl_rule(body, page, 8 * r);
  tspl_text_line(body, '2', MARGIN, 8 * r + 16, "PACKED - " + item_count_text(label.total_quantity));
  r += 7;

  for (const LabelItem& item : label.items) {
    tspl_line(body, "BOX ", MARGIN, ",", 8 * r, ",56,", 8 * r + 32, ",1");
    if (item.text.size() <= item_width) {
      tspl_text_line(body, '2', 72, 8 * r, item.text);
      r += 5;
      continue;
    }
    std::vector<std::string_view> lines = wrap_item(item.text, item_width);
    // An item of spaces only still takes its row, so the next checkbox does not land on it.
    if (lines.empty()) lines.emplace_back();
    for (std::string_view line : lines) {
      tspl_text_line(body, '2', 72, 8 * r, line);
      r += 5;
    }
  }

  tspl_rule(body, page, 8 * r);
  for (size_t i = 0; i < label.footer.size(); ++i)
    tspl_text_line(body, '2', MARGIN, 8 * r + 16 + 40 * static_cast<int64_t>(i), label.footer[i]);
  const int64_t e = r + 2 + 5 * static_cast<int64_t>(label.footer.size());
  tspl_dashed_line(body, page, 8 * e + 8);
  return e + 7;
}

std::string tspl_label(const LabelPayload& document, const TsplOptions& options) {
  const LabelPayload label = map_label_text(document, tspl_text);
  const TsplPage page = tspl_page(options);
  const int64_t bags = label_count(label);
  const std::string amount = collect_amount_text(label);
  const size_t item_width =
      static_cast<size_t>(std::max(tspl_floor(static_cast<double>(page.dots - 96) / 12.0), int64_t{3}));

  std::string program;
  for (int64_t bag = 1; bag <= bags; ++bag) {
    TsplLines body;
    const int64_t height = add_bag(body, page, label, bag, bags, amount, item_width);
    std::string bag_program = tspl_finish(page, std::move(body), height);
    if (bag == 1) {
      program = std::move(bag_program);
      program.reserve(program.size() * static_cast<size_t>(bags));
    } else {
      program += bag_program;
    }
  }
  return program;
}

}  // namespace pellomar
