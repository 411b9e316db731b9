/*
 * Tests the readers that turn parsed JSON into BillPayload, CreditNotePayload, LabelPayload and
 * Order, the map_*_text copies, and the small texts built from those documents. Each reader
 * returns a Result that holds either the document or an error text naming the first problem it
 * met. A document may be an object keyed by field name or an array giving the fields in order. In
 * an array, trailing fields may be left out, but the array must not be empty or longer than the
 * struct. The map_*_text copies pass each printed text through a given function and leave numbers
 * and flags as they were.
 */
#include "src/render/job_documents.h"

#include <gtest/gtest.h>

namespace pellomar {

using nlohmann::json;

// The reading error, or "" when the document reads.
template <class T>
static std::string error_of(const Result<T>& read) {
  // A Result that reads as true means reading succeeded, so a case that expects "" passes only
  // when the document reads.
  return read ? std::string() : read.error();
}

TEST(job_documents, read_errors_name_the_first_problem) {
  struct Case {
    const char* what;
    // A plain function pointer: the captureless lambdas below convert to it, so one table can hold
    // all four readers.
    std::string (*read)(const json&);
    const char* document;
    const char* error;
  };
  const auto bill = [](const json& v) { return error_of(read_bill_payload(v)); };
  const auto note = [](const json& v) { return error_of(read_credit_note_payload(v)); };
  const auto label = [](const json& v) { return error_of(read_label_payload(v)); };
  const auto order = [](const json& v) { return error_of(read_order(v)); };
  // The error is the first problem found, so an array of length 1 reads but an empty one does not.
  // 12.5 and 1e2 (shown as 100.0) count as floats rather than i64, and 9223372036854775808 is one
  // past the i64 maximum. Unknown keys are skipped even when nested. Keys are checked in byte
  // order rather than written order, so footer is reported before orderNumber. A type error on one
  // key also wins over a missing required field.
  const Case cases[] = {
      {"bill as one-element array", bill, R"(["A-17"])", ""},
      {"empty array", bill, "[]", "invalid length 0, expected struct BillPayload with 10 elements"},
      {"array too long", bill, R"(["A",1,[],[],[],[],"",null,null,null,5])",
       "invalid length 11, expected fewer elements in array"},
      {"order number float", bill, R"({"invoiceLabel":"A","orderNumber":12.5})",
       "invalid type: floating point `12.5`, expected i64"},
      {"order number above i64", bill, R"({"invoiceLabel":"A","orderNumber":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"order number with exponent", bill, R"({"invoiceLabel":"A","orderNumber":1e2})",
       "invalid type: floating point `100.0`, expected i64"},
      {"invoice label null", bill, R"({"invoiceLabel":null})", "invalid type: null, expected a string"},
      {"row bold null", bill, R"({"invoiceLabel":"A","items":[{"text":"x","bold":null}]})",
       "invalid type: null, expected a boolean"},
      {"row amount number", bill, R"({"invoiceLabel":"A","totals":[{"text":"x","amount":250}]})",
       "invalid type: integer `250`, expected a string"},
      {"row as array", bill, R"({"invoiceLabel":"A","items":[["x","1.00",true,4]]})",
       "invalid length 4, expected fewer elements in array"},
      {"row without text", bill, R"({"invoiceLabel":"A","items":[[]]})",
       "invalid length 0, expected struct BillLine with 3 elements"},
      {"row not a record", bill, R"({"invoiceLabel":"A","items":[7]})",
       "invalid type: integer `7`, expected struct BillLine"},
      {"items not a list", bill, R"({"invoiceLabel":"A","items":null})", "invalid type: null, expected a sequence"},
      {"header element", bill, R"({"invoiceLabel":"A","header":["a",true]})",
       "invalid type: boolean `true`, expected a string"},
      {"unknown keys ignored", bill, R"({"invoiceLabel":"A","zzz":{"x":[1]},"items":[{"text":"t","q":null}]})", ""},
      {"null", bill, "null", "invalid type: null, expected struct BillPayload"},
      {"string", bill, R"("{\"invoiceLabel\":\"A\"}")",
       R"(invalid type: string "{\"invoiceLabel\":\"A\"}", expected struct BillPayload)"},
      {"type problem before missing field", bill, R"({"footer":3})", "invalid type: integer `3`, expected a string"},
      {"keys in byte order", bill, R"({"orderNumber":"x","footer":3})", "invalid type: integer `3`, expected a string"},
      {"credit note missing number", note, R"({"header":[]})", "missing field `creditNoteNumber`"},
      {"credit note array", note, "[1]", "invalid type: integer `1`, expected a string"},
      {"credit note short array", note, "[]", "invalid length 0, expected struct CreditNotePayload with 7 elements"},
      {"label bag count string", label, R"({"orderTypeLabel":"D","orderNumber":1,"bagCount":"2"})",
       R"(invalid type: string "2", expected i64)"},
      {"label collect string", label, R"({"orderTypeLabel":"D","orderNumber":1,"collectOnDelivery":"5"})",
       R"(invalid type: string "5", expected f64)"},
      {"label two missing", label, R"({"bagCount":2})", "missing field `orderTypeLabel`"},
      {"label array", label, R"(["Delivery"])", "invalid length 1, expected struct LabelPayload with 12 elements"},
      {"label item", label, R"({"orderTypeLabel":"D","orderNumber":1,"items":[[]]})",
       "invalid length 0, expected struct LabelItem with 1 element"},
      {"label item null text", label, R"({"orderTypeLabel":"D","orderNumber":1,"items":[{"text":null}]})",
       "invalid type: null, expected a string"},
      {"order without items", order, R"({"kotNumber":1,"destination":"T1"})", "missing field `items`"},
      {"order empty items", order, R"({"kotNumber":1,"destination":"T1","items":[]})", ""},
      {"order two missing", order, R"({"items":[]})", "missing field `kotNumber`"},
      {"order item emphasize", order, R"({"kotNumber":1,"destination":"T","items":[{"text":"a","emphasize":1}]})",
       "invalid type: integer `1`, expected a boolean"},
      {"order array", order, R"([1,"T"])", "invalid length 2, expected struct Order with 6 elements"},
      {"order item array", order, R"([1,"T",[["a",false,0]]])", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each document is parsed anew and the whole error text is compared, so any change of wording
    // fails here.
    EXPECT_EQ(c.read(json::parse(c.document)), c.error);
  }
}

TEST(job_documents, reads_values_and_defaults) {
  // Only the first field is given, so every later field reads as absent or empty.
  const BillPayload short_bill = read_bill_payload(json::parse(R"(["A-17"])")).value();
  EXPECT_EQ(short_bill.invoice_label, "A-17");
  EXPECT_FALSE(short_bill.order_number || short_bill.barcode_value || short_bill.document_title ||
               short_bill.currency_prefix);
  EXPECT_TRUE(short_bill.header.empty() && short_bill.items.empty() && short_bill.footer.empty());

  // Rows may mix the array form (text, amount, bold) with the object form, and an explicit null
  // barcodeValue reads as absent.
  const BillPayload bill =
      read_bill_payload(
          json::parse(
              R"({"invoiceLabel":"A","orderNumber":12,"barcodeValue":null,"items":[["t","1.00",true],{"text":"u"}],
          "invoiceLabel":"B"})"))
          .value();
  // An explicit null for orderNumber reads the same as leaving it out.
  EXPECT_EQ(read_bill_payload(json::parse(R"({"invoiceLabel":"A","orderNumber":null})")).value().order_number,
            std::nullopt);
  EXPECT_EQ(bill.invoice_label, "B");  // a key written twice keeps its last value
  EXPECT_EQ(bill.order_number, 12);
  EXPECT_FALSE(bill.barcode_value);
  ASSERT_EQ(bill.items.size(), 2u);
  EXPECT_EQ(bill.items[0].amount, "1.00");
  EXPECT_TRUE(bill.items[0].bold);
  // An object row without amount or bold gets no amount and bold false.
  EXPECT_FALSE(bill.items[1].amount);
  EXPECT_FALSE(bill.items[1].bold);

  const LabelPayload label =
      read_label_payload(json::parse(R"({"orderTypeLabel":"D","orderNumber":5,"collectOnDelivery":150})")).value();
  // An integer is accepted where a floating-point field is expected, while a string such as "5" is
  // not.
  EXPECT_EQ(label.collect_on_delivery, 150.0);
  // bag_count defaults to 0 when it is left out.
  EXPECT_EQ(label.bag_count, 0);

  const Order order =
      read_order(
          json::parse(
              R"({"kotNumber":7,"destination":"T1","items":[{"text":"a"},{"text":"b","emphasize":false},["c",null]]})"))
          .value();
  ASSERT_EQ(order.items.size(), 3u);
  // Leaving emphasize out and giving it as null in the array form both give no value, while an
  // explicit false stays false.
  EXPECT_FALSE(order.items[0].emphasize.has_value());
  EXPECT_EQ(order.items[1].emphasize, false);
  EXPECT_FALSE(order.items[2].emphasize.has_value());
}

// Wraps text in angle brackets so each check can see that a field went through the function.
static std::string marked(std::string_view text) { return "<" + std::string(text) + ">"; }

TEST(job_documents, copies_pass_every_printed_text_through_the_function) {
  // Fields are given in declaration order: invoice_label, order_number, header, meta, items,
  // totals, footer, barcode_value, document_title and currency_prefix.
  const BillPayload bill{"A", 12, {"h"},        {"m"}, {{"i", "1", true}}, {{"t", std::nullopt, false}},
                         "",  "", std::nullopt, "$"};
  const BillPayload b = map_bill_text(bill, marked);
  EXPECT_EQ(b.invoice_label, "<A>");
  EXPECT_EQ(b.order_number, 12);
  EXPECT_EQ(b.header, std::vector<std::string>{"<h>"});
  EXPECT_EQ(b.meta, std::vector<std::string>{"<m>"});
  EXPECT_EQ(b.items[0].text, "<i>");
  EXPECT_EQ(b.items[0].amount, "<1>");
  EXPECT_TRUE(b.items[0].bold);
  EXPECT_FALSE(b.totals[0].amount);
  // An empty string still goes through the function, giving "<>", while an absent text stays
  // absent.
  EXPECT_EQ(b.footer, "<>");
  EXPECT_EQ(b.barcode_value, "<>");
  EXPECT_FALSE(b.document_title);
  EXPECT_EQ(b.currency_prefix, "<$>");
  EXPECT_EQ(bill.invoice_label, "A");  // the original is left as it was

  const CreditNotePayload n =
      map_credit_note_text({"C", {"h"}, {}, {{"i", "1", false}}, {}, "f", std::nullopt}, marked);
  EXPECT_EQ(n.credit_note_number, "<C>");
  EXPECT_EQ(n.items[0].amount, "<1>");
  EXPECT_EQ(n.footer, "<f>");
  EXPECT_FALSE(n.currency_prefix);

  const LabelPayload l =
      map_label_text({"D", 5, 3, true, 9.5, "n", std::nullopt, "a", {{"x"}}, 4, {"f1", "f2"}, std::nullopt}, marked);
  EXPECT_EQ(l.order_type_label, "<D>");
  EXPECT_EQ(l.order_number, 5);
  EXPECT_EQ(l.bag_count, 3);
  EXPECT_TRUE(l.is_delivery);
  EXPECT_EQ(l.collect_on_delivery, 9.5);
  EXPECT_EQ(l.customer_name, "<n>");
  EXPECT_FALSE(l.customer_phone);
  EXPECT_EQ(l.address_line, "<a>");
  EXPECT_EQ(l.items[0].text, "<x>");
  EXPECT_EQ(l.total_quantity, 4);
  EXPECT_EQ(l.footer, (std::vector<std::string>{"<f1>", "<f2>"}));

  // The order has six fields: kot_number, destination, items, placed_at, total_quantity and
  // guest_name.
  const Order o = map_order_text({7, "T", {{"a", std::nullopt}, {"b", false}}, "10:00", 3, std::nullopt}, marked);
  EXPECT_EQ(o.kot_number, 7);
  EXPECT_EQ(o.destination, "<T>");
  EXPECT_EQ(o.items[0].text, "<a>");
  EXPECT_FALSE(o.items[0].emphasize.has_value());
  EXPECT_EQ(o.items[1].emphasize, false);
  EXPECT_EQ(o.placed_at, "<10:00>");
  EXPECT_EQ(o.total_quantity, 3);
  EXPECT_FALSE(o.guest_name);
}

TEST(job_documents, texts_made_from_documents) {
  const std::optional<std::string> none;
  struct Money {
    const char* amount;
    std::optional<std::string> prefix;
    const char* text;
  };
  // With no prefix the text uses "Rs. " and keeps the minus sign after it. A given prefix has the
  // minus sign moved in front, so "-12.00" with "INR " gives "-INR 12.00". An empty amount gives
  // only the prefix.
  const Money money[] = {
      {"250.00", none, "Rs. 250.00"},
      {"-12.00", "INR ", "-INR 12.00"},
      {"-12.00", none, "Rs. -12.00"},
      {"-12.00", "", "-12.00"},
      {"", "$", "$"},
      {"-", "$", "-$"},
  };
  for (const auto& m : money) EXPECT_EQ(money_text(m.amount, m.prefix), m.text) << m.amount;

  // Only exactly 1 takes the singular, so 0 and -2 are plural.
  EXPECT_EQ(item_count_text(1), "1 item");
  EXPECT_EQ(item_count_text(0), "0 items");
  EXPECT_EQ(item_count_text(-2), "-2 items");

  struct Collect {
    double amount;
    std::optional<std::string> prefix;
    const char* text;
  };
  // The amount is written with two decimals and the prefix is joined without a space. Zero or less
  // gives "NOTHING - PAID". 1e20 is written out in full, without an exponent.
  const Collect collect[] = {
      {150.5, none, "Rs. 150.50"}, {99.5, none, "Rs. 99.50"},    {250, "INR", "INR250.00"},
      {0, none, "NOTHING - PAID"}, {-3, none, "NOTHING - PAID"}, {1e20, "", "100000000000000000000.00"},
  };
  for (const auto& c : collect) {
    LabelPayload label;
    label.collect_on_delivery = c.amount;
    label.currency_prefix = c.prefix;
    EXPECT_EQ(collect_amount_text(label), c.text) << c.amount;
  }

  struct Bags {
    int64_t bag_count, labels;
  };
  // label_count clamps bag_count to between 1 and 1000, and INT64_MAX also gives 1000.
  for (const Bags b :
       {Bags{-5, 1}, Bags{0, 1}, Bags{1, 1}, Bags{3, 3}, Bags{1000, 1000}, Bags{1001, 1000}, Bags{INT64_MAX, 1000}}) {
    LabelPayload label;
    label.bag_count = b.bag_count;
    EXPECT_EQ(label_count(label), b.labels) << b.bag_count;
  }
}

}  // namespace pellomar
