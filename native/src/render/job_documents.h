#pragma once
// The four print documents (bill, credit note, packing label, kitchen order ticket) with their
// rows, read from JSON; the copies that pass every text through a printer filter; and the
// options of the two builders. Pure; safe on any thread.
//
// A record is read from an object by key (unknown keys skipped) or from an array by position in
// the declaration order below; a missing field that is not required keeps its default. A reading
// error is one of the texts of json_read.h, for the first problem met.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace pellomar {

struct BillLine {
  std::string text;                   // required
  std::optional<std::string> amount;  // as the server formats it; absent prints the text alone
  bool bold = false;
};

struct LabelItem {
  std::string text;  // required
};

struct OrderItem {
  std::string text;               // required; a modifier line carries its own indent
  std::optional<bool> emphasize;  // false marks a modifier line; absent counts as true
};

struct BillPayload {
  std::string invoice_label;  // required
  std::optional<int64_t> order_number;
  std::vector<std::string> header;
  std::vector<std::string> meta;
  std::vector<BillLine> items;
  std::vector<BillLine> totals;
  std::string footer;
  std::optional<std::string> barcode_value;
  std::optional<std::string> document_title;   // "Invoice" when absent
  std::optional<std::string> currency_prefix;  // "Rs. " when absent
};

struct CreditNotePayload {
  std::string credit_note_number;  // required
  std::vector<std::string> header;
  std::vector<std::string> meta;
  std::vector<BillLine> items;
  std::vector<BillLine> totals;
  std::string footer;
  std::optional<std::string> currency_prefix;
};

struct LabelPayload {
  std::string order_type_label;  // required
  int64_t order_number = 0;      // required
  int64_t bag_count = 0;
  bool is_delivery = false;
  double collect_on_delivery = 0.0;
  std::optional<std::string> customer_name;
  std::optional<std::string> customer_phone;
  std::optional<std::string> address_line;
  std::vector<LabelItem> items;
  int64_t total_quantity = 0;
  std::vector<std::string> footer;
  std::optional<std::string> currency_prefix;
};

struct Order {
  int64_t kot_number = 0;        // required
  std::string destination;       // required
  std::vector<OrderItem> items;  // required
  std::optional<std::string> placed_at;
  std::optional<int64_t> total_quantity;
  std::optional<std::string> guest_name;
};

Result<BillLine> read_bill_line(const nlohmann::json& value);
Result<LabelItem> read_label_item(const nlohmann::json& value);
Result<OrderItem> read_order_item(const nlohmann::json& value);
Result<std::vector<BillLine>> read_bill_lines(const nlohmann::json& value);
Result<std::vector<LabelItem>> read_label_items(const nlohmann::json& value);
Result<std::vector<OrderItem>> read_order_items(const nlohmann::json& value);
Result<BillPayload> read_bill_payload(const nlohmann::json& value);
Result<CreditNotePayload> read_credit_note_payload(const nlohmann::json& value);
Result<LabelPayload> read_label_payload(const nlohmann::json& value);
Result<Order> read_order(const nlohmann::json& value);

// A printer filter such as fold_to_ascii or tspl_text.
using TextFunction = std::string (*)(std::string_view);

// Copies of a document with `text` applied to every text it prints (present optional texts
// included, also when the result is empty); numbers, flags and absent texts are copied unchanged.
BillPayload map_bill_text(const BillPayload& bill, TextFunction text);
CreditNotePayload map_credit_note_text(const CreditNotePayload& note, TextFunction text);
LabelPayload map_label_text(const LabelPayload& label, TextFunction text);
Order map_order_text(const Order& order, TextFunction text);

// The most labels one packing-label job prints. A bag count above it is a data fault, and without
// a bound one number in a job could make the station build gigabytes of printer commands.
inline constexpr int64_t MAX_LABELS_PER_JOB = 1000;

// How many labels a packing label prints: its bag count, at least 1 and at most
// MAX_LABELS_PER_JOB.
int64_t label_count(const LabelPayload& label);

struct EscposOptions {
  std::optional<int64_t> paper_width;  // millimetres; 80 when absent
  std::string font = "a";              // "b" in either case selects font B
  bool drawer_kick = false;
  bool no_cut = false;
  bool form_feed = false;
  bool upside_down = false;
  std::optional<bool> calibration_ruler;  // drawn when true or absent
};

struct TsplOptions {
  std::optional<int64_t> label_width;   // millimetres; 76 when absent
  std::optional<int64_t> label_height;  // least height in millimetres; 0 when absent
  bool upside_down = false;
  std::optional<bool> calibration_ruler;  // drawn when true or absent
};

// The value of a money row: the prefix ("Rs. " when the document has none) and the amount, with
// a leading minus moved before a prefix the document gives ("-INR 12.00").
std::string money_text(const std::string& amount, const std::optional<std::string>& currency_prefix);

// "1 item", "0 items", "-2 items".
std::string item_count_text(int64_t count);

// The amount a packing label asks to collect: the prefix ("Rs. " when absent) and the amount with
// two decimals ("Rs. 150.50"), or "NOTHING - PAID" when it is 0 or less.
std::string collect_amount_text(const LabelPayload& label);

}  // namespace pellomar
