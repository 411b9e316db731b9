#include "src/render/job_rendering.h"

#include <algorithm>

#include "src/render/escpos_builder.h"
#include "src/render/job_documents.h"
#include "src/render/job_rendering_internal.h"
#include "src/render/tspl_builder.h"

namespace pellomar {

namespace {
// The builder options of one job; print commands never draw a calibration ruler.
struct JobOptions {
  bool escpos;
  EscposOptions escpos_options;
  TsplOptions tspl_options;
};

// How one document type is read, named when unreadable, and built in each language.
template <class Document>
struct DocumentKind {
  Result<Document> (*read)(const nlohmann::json&);
  std::string_view unreadable;
  std::string (*escpos)(const Document&, const EscposOptions&);
  std::string (*tspl)(const Document&, const TsplOptions&);
};
}  // namespace

static constexpr DocumentKind<BillPayload> BILL{read_bill_payload, "Could not read this bill's data: ", escpos_bill,
                                                tspl_bill};
static constexpr DocumentKind<CreditNotePayload> CREDIT_NOTE{
    read_credit_note_payload, "Could not read this credit note's data: ", escpos_credit_note, tspl_credit_note};
static constexpr DocumentKind<LabelPayload> LABEL{read_label_payload,
                                                  "Could not read this label's data: ", escpos_label, tspl_label};
static constexpr DocumentKind<Order> KOT{read_order, "Could not read this KOT's data: ", escpos_order, tspl_order};

bool is_escpos(std::string_view language) {
  static constexpr std::string_view ESCPOS = "escpos";
  if (language.size() != ESCPOS.size()) return false;
  for (size_t i = 0; i < ESCPOS.size(); ++i) {
    const char c = language[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != ESCPOS[i]) return false;
  }
  return true;
}

template <class Document>
static std::string build(const DocumentKind<Document>& kind, const Document& document, const JobOptions& options) {
  if (options.escpos) return kind.escpos(document, options.escpos_options);
  return kind.tspl(document, options.tspl_options);
}

// Whether a job may be built at all. Every bag's label is the one-bag label plus its bag line, so
// one bag times the count is a lower bound of the whole job, known before the job is built.
static bool may_fit(const DocumentKind<LabelPayload>& kind, const LabelPayload& label, const JobOptions& options) {
  const auto bags = static_cast<size_t>(label_count(label));
  if (bags == 1) return true;
  LabelPayload one_bag = label;
  one_bag.bag_count = 1;
  return build(kind, one_bag, options).size() <= MAX_JOB_BYTES / bags;
}
template <class Document>
static bool may_fit(const DocumentKind<Document>&, const Document&, const JobOptions&) {
  return true;
}

// Every byte of printable ASCII but the space that a text holds is at least one byte printed.
static size_t kept_bytes(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return c > ' ' && c <= '~'; }));
}
static size_t kept_bytes(const std::string& text) { return kept_bytes(std::string_view(text)); }
static size_t kept_bytes(const std::optional<std::string>& text) { return text ? kept_bytes(*text) : 0; }
static size_t kept_bytes(const std::vector<std::string>& lines) {
  size_t sum = 0;
  for (const std::string& line : lines) sum += kept_bytes(line);
  return sum;
}
template <class Row>
static size_t kept_row_bytes(const std::vector<Row>& rows) {
  size_t sum = 0;
  for (const Row& row : rows) sum += kept_bytes(row.text);
  return sum;
}
// A bill and a credit note print the same texts whole.
template <class Receipt>
static size_t kept_receipt_bytes(const Receipt& receipt) {
  return kept_bytes(receipt.header) + kept_bytes(receipt.meta) + kept_row_bytes(receipt.items) +
         kept_row_bytes(receipt.totals) + kept_bytes(receipt.footer);
}
size_t least_escpos_bytes(const BillPayload& bill) { return kept_receipt_bytes(bill); }
size_t least_escpos_bytes(const CreditNotePayload& note) { return kept_receipt_bytes(note); }
size_t least_escpos_bytes(const Order& order) {
  return kept_bytes(order.destination) + kept_row_bytes(order.items) + kept_bytes(order.guest_name);
}
size_t least_escpos_bytes(const LabelPayload& label) {
  const size_t one = kept_bytes(label.order_type_label) + kept_bytes(label.customer_name) +
                     kept_bytes(label.customer_phone) + kept_bytes(label.address_line) + kept_row_bytes(label.items) +
                     kept_bytes(label.footer);
  return one * static_cast<size_t>(label_count(label));
}

static Result<std::string> too_large() {
  return Result<std::string>::fail("This print job would take more than " + std::to_string(MAX_JOB_BYTES >> 20) +
                                   " MiB of printer commands, so it was not printed.");
}

template <class Document>
static Result<std::string> render(const DocumentKind<Document>& kind, nlohmann::json& payload,
                                  const JobOptions& options) {
  Result<Document> document = kind.read(payload);
  payload = nullptr;  // the document holds what is printed; the rest may be large
  if (!document) return Result<std::string>::fail(std::string(kind.unreadable) + document.error());
  // Refused before its texts are copied and built when its size alone passes the limit.
  if (options.escpos && least_escpos_bytes(document.value()) > MAX_JOB_BYTES) return too_large();
  if (!may_fit(kind, document.value(), options)) return too_large();
  std::string bytes = build(kind, document.value(), options);
  if (bytes.size() > MAX_JOB_BYTES) return too_large();
  return bytes;
}

Result<std::string> render_job(std::string_view document_type, std::string_view language, nlohmann::json payload,
                               bool flip, std::optional<int64_t> width) {
  JobOptions options{is_escpos(language), {}, {}};
  options.escpos_options.paper_width = width;
  options.escpos_options.upside_down = flip;
  options.escpos_options.calibration_ruler = false;
  options.tspl_options.label_width = width;
  options.tspl_options.upside_down = flip;
  options.tspl_options.calibration_ruler = false;

  if (document_type == "bill") return render(BILL, payload, options);
  if (document_type == "credit_note") return render(CREDIT_NOTE, payload, options);
  if (document_type == "label") return render(LABEL, payload, options);
  return render(KOT, payload, options);
}

}  // namespace pellomar
