/*
 * Reads the four print documents and their rows from JSON through json_read field tables, makes
 * filtered copies of them, and formats the money and collect-on-delivery texts the builders print.
 * Each row reader pairs one field table with a record name. Each list reader applies a row reader
 * to every element, and the document tables use those list readers for their list fields. The
 * map_* functions rebuild a document member by member: every printed text goes through the given
 * TextFunction, and numbers and flags are copied as they are. No state is kept between calls.
 */
#include "src/render/job_documents.h"

#include <algorithm>
#include <charconv>

#include "base/json_read.h"

namespace pellomar {

using json_read::field;
using json_read::Json;
using json_read::Optional;
using json_read::Required;

// Entries follow BillLine's member order, the order the header gives for reading a record from an
// array. Only text is Required; a missing amount or bold keeps its default (absent, false).
static constexpr json_read::Field<BillLine> BILL_LINE_FIELDS[] = {
    field<&BillLine::text, json_read::read_string>("text", Required),
    field<&BillLine::amount, json_read::read_optional_string>("amount", Optional),
    field<&BillLine::bold, json_read::read_bool>("bold", Optional),
};

static constexpr json_read::Field<LabelItem> LABEL_ITEM_FIELDS[] = {
    field<&LabelItem::text, json_read::read_string>("text", Required),
};

// A missing emphasize stays absent rather than false, and the header counts an absent value as
// true.
static constexpr json_read::Field<OrderItem> ORDER_ITEM_FIELDS[] = {
    field<&OrderItem::text, json_read::read_string>("text", Required),
    field<&OrderItem::emphasize, json_read::read_optional_bool>("emphasize", Optional),
};

// Each row reader hands json_read a named record over the table above. The result holds either the
// filled record or the error for the first problem met.
Result<BillLine> read_bill_line(const Json& value) {
  return json_read::read_record(value, json_read::Record<BillLine>{"struct BillLine", BILL_LINE_FIELDS});
}

Result<LabelItem> read_label_item(const Json& value) {
  return json_read::read_record(value, json_read::Record<LabelItem>{"struct LabelItem", LABEL_ITEM_FIELDS});
}

Result<OrderItem> read_order_item(const Json& value) {
  return json_read::read_record(value, json_read::Record<OrderItem>{"struct OrderItem", ORDER_ITEM_FIELDS});
}

// The list readers come before the document tables because those tables take them as template
// arguments, which must already be declared.
Result<std::vector<BillLine>> read_bill_lines(const Json& value) { return json_read::read_list(value, read_bill_line); }

Result<std::vector<LabelItem>> read_label_items(const Json& value) {
  return json_read::read_list(value, read_label_item);
}

Result<std::vector<OrderItem>> read_order_items(const Json& value) {
  return json_read::read_list(value, read_order_item);
}

// Only invoiceLabel is Required. Every other entry may be missing and keeps its default, so a bill
// can have no rows, an empty footer and every optional text absent.
static constexpr json_read::Field<BillPayload> BILL_FIELDS[] = {
    field<&BillPayload::invoice_label, json_read::read_string>("invoiceLabel", Required),
    field<&BillPayload::order_number, json_read::read_optional_i64>("orderNumber"),
    field<&BillPayload::header, json_read::read_string_list>("header"),
    field<&BillPayload::meta, json_read::read_string_list>("meta"),
    field<&BillPayload::items, read_bill_lines>("items"),
    field<&BillPayload::totals, read_bill_lines>("totals"),
    field<&BillPayload::footer, json_read::read_string>("footer"),
    field<&BillPayload::barcode_value, json_read::read_optional_string>("barcodeValue"),
    field<&BillPayload::document_title, json_read::read_optional_string>("documentTitle"),
    field<&BillPayload::currency_prefix, json_read::read_optional_string>("currencyPrefix"),
};

static constexpr json_read::Field<CreditNotePayload> CREDIT_NOTE_FIELDS[] = {
    field<&CreditNotePayload::credit_note_number, json_read::read_string>("creditNoteNumber", Required),
    field<&CreditNotePayload::header, json_read::read_string_list>("header"),
    field<&CreditNotePayload::meta, json_read::read_string_list>("meta"),
    field<&CreditNotePayload::items, read_bill_lines>("items"),
    field<&CreditNotePayload::totals, read_bill_lines>("totals"),
    field<&CreditNotePayload::footer, json_read::read_string>("footer"),
    field<&CreditNotePayload::currency_prefix, json_read::read_optional_string>("currencyPrefix"),
};

// Unlike the bill's optional order number, this one is read as a plain Required integer.
// bag_count, collect_on_delivery and total_quantity stay 0 when missing, and label_count later
// lifts a bag count of 0 to 1.
static constexpr json_read::Field<LabelPayload> LABEL_FIELDS[] = {
    field<&LabelPayload::order_type_label, json_read::read_string>("orderTypeLabel", Required),
    field<&LabelPayload::order_number, json_read::read_i64>("orderNumber", Required),
    field<&LabelPayload::bag_count, json_read::read_i64>("bagCount"),
    field<&LabelPayload::is_delivery, json_read::read_bool>("isDelivery"),
    field<&LabelPayload::collect_on_delivery, json_read::read_f64>("collectOnDelivery"),
    field<&LabelPayload::customer_name, json_read::read_optional_string>("customerName"),
    field<&LabelPayload::customer_phone, json_read::read_optional_string>("customerPhone"),
    field<&LabelPayload::address_line, json_read::read_optional_string>("addressLine"),
    field<&LabelPayload::items, read_label_items>("items"),
    field<&LabelPayload::total_quantity, json_read::read_i64>("totalQuantity"),
    field<&LabelPayload::footer, json_read::read_string_list>("footer"),
    field<&LabelPayload::currency_prefix, json_read::read_optional_string>("currencyPrefix"),
};

static constexpr json_read::Field<Order> ORDER_FIELDS[] = {
    field<&Order::kot_number, json_read::read_i64>("kotNumber", Required),
    field<&Order::destination, json_read::read_string>("destination", Required),
    field<&Order::items, read_order_items>("items", Required),
    field<&Order::placed_at, json_read::read_optional_string>("placedAt"),
    field<&Order::total_quantity, json_read::read_optional_i64>("totalQuantity"),
    field<&Order::guest_name, json_read::read_optional_string>("guestName"),
};

Result<BillPayload> read_bill_payload(const Json& value) {
  return json_read::read_record(value, json_read::Record<BillPayload>{"struct BillPayload", BILL_FIELDS});
}

Result<CreditNotePayload> read_credit_note_payload(const Json& value) {
  return json_read::read_record(value,
                                json_read::Record<CreditNotePayload>{"struct CreditNotePayload", CREDIT_NOTE_FIELDS});
}

Result<LabelPayload> read_label_payload(const Json& value) {
  return json_read::read_record(value, json_read::Record<LabelPayload>{"struct LabelPayload", LABEL_FIELDS});
}

Result<Order> read_order(const Json& value) {
  return json_read::read_record(value, json_read::Record<Order>{"struct Order", ORDER_FIELDS});
}

// An absent text stays absent. A present one always goes through `text`, even when the result is
// empty, so filtering never turns an optional field absent.
static std::optional<std::string> map_optional(const std::optional<std::string>& value, TextFunction text) {
  if (!value) return std::nullopt;
  return text(*value);
}

static std::vector<std::string> map_lines(const std::vector<std::string>& lines, TextFunction text) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const std::string& line : lines) out.push_back(text(line));
  return out;
}

static std::vector<BillLine> map_bill_lines(const std::vector<BillLine>& rows, TextFunction text) {
  std::vector<BillLine> out;
  out.reserve(rows.size());
  for (const BillLine& row : rows) out.push_back({text(row.text), map_optional(row.amount, text), row.bold});
  return out;
}

// The braces fill BillPayload by position, so this list must follow the struct's member order.
// Reordering the members alone would put values into the wrong fields wherever the types still
// match.
BillPayload map_bill_text(const BillPayload& bill, TextFunction text) {
  return {text(bill.invoice_label),
          bill.order_number,
          map_lines(bill.header, text),
          map_lines(bill.meta, text),
          map_bill_lines(bill.items, text),
          map_bill_lines(bill.totals, text),
          text(bill.footer),
          map_optional(bill.barcode_value, text),
          map_optional(bill.document_title, text),
          map_optional(bill.currency_prefix, text)};
}

CreditNotePayload map_credit_note_text(const CreditNotePayload& note, TextFunction text) {
  return {text(note.credit_note_number),           map_lines(note.header, text),      map_lines(note.meta, text),
          map_bill_lines(note.items, text),        map_bill_lines(note.totals, text), text(note.footer),
          map_optional(note.currency_prefix, text)};
}

// items is rebuilt first so it can be moved into the result. bag_count, is_delivery,
// collect_on_delivery and total_quantity are copied unchanged.
LabelPayload map_label_text(const LabelPayload& label, TextFunction text) {
  std::vector<LabelItem> items;
  items.reserve(label.items.size());
  for (const LabelItem& item : label.items) items.push_back({text(item.text)});
  return {text(label.order_type_label),
          label.order_number,
          label.bag_count,
          label.is_delivery,
          label.collect_on_delivery,
          map_optional(label.customer_name, text),
          map_optional(label.customer_phone, text),
          map_optional(label.address_line, text),
          std::move(items),
          label.total_quantity,
          map_lines(label.footer, text),
          map_optional(label.currency_prefix, text)};
}

Order map_order_text(const Order& order, TextFunction text) {
  std::vector<OrderItem> items;
  items.reserve(order.items.size());
  for (const OrderItem& item : order.items) items.push_back({text(item.text), item.emphasize});
  return {order.kot_number,     text(order.destination),
          std::move(items),     map_optional(order.placed_at, text),
          order.total_quantity, map_optional(order.guest_name, text)};
}

// A bag count of 0 or below gives 1 label, 3 gives 3, and 5000 gives MAX_LABELS_PER_JOB (1000).
int64_t label_count(const LabelPayload& label) { return std::clamp<int64_t>(label.bag_count, 1, MAX_LABELS_PER_JOB); }

static constexpr std::string_view DEFAULT_CURRENCY_PREFIX = "Rs. ";

// With prefix "INR ", amount "-12.00" becomes "-INR 12.00". With no prefix the minus is not moved,
// so the result is "Rs. -12.00". An empty amount gives the prefix alone.
std::string money_text(const std::string& amount, const std::optional<std::string>& currency_prefix) {
  if (currency_prefix && !amount.empty() && amount.front() == '-') return "-" + *currency_prefix + amount.substr(1);
  return (currency_prefix ? *currency_prefix : std::string(DEFAULT_CURRENCY_PREFIX)) + amount;
}

std::string item_count_text(int64_t count) { return std::to_string(count) + (count == 1 ? " item" : " items"); }

std::string collect_amount_text(const LabelPayload& label) {
  // The negated comparison also sends NaN to the paid text, since NaN > 0.0 is false.
  if (!(label.collect_on_delivery > 0.0)) return "NOTHING - PAID";
  // to_chars rather than printf: the decimal point must not follow the user's locale.
  char digits[400];
  const auto written =
      std::to_chars(digits, digits + sizeof digits, label.collect_on_delivery, std::chars_format::fixed, 2);
  // On a to_chars error the amount is empty and the result is the prefix alone. For 150.5 with no
  // prefix set, the digits are "150.50" and the result is "Rs. 150.50".
  const std::string_view amount(digits, written.ec == std::errc() ? written.ptr - digits : 0);
  return (label.currency_prefix ? *label.currency_prefix : std::string(DEFAULT_CURRENCY_PREFIX)) + std::string(amount);
}

}  // namespace pellomar
