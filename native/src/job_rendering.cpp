/*
 * Turns a print job's JSON payload into the bytes of a printer language. render_job chooses a
 * reader and a pair of builders from the document type. build then reads the payload and sends it
 * to the ESC/POS builder when the language is "escpos", or to the TSPL builder for any other
 * language. Both paths set the same width and upside-down options and always switch the
 * calibration ruler off. A payload that cannot be read fails with a sentence naming the document
 * type, followed by the reader's own error.
 */
#include "job_rendering.h"

#include "escpos_builder.h"
#include "job_documents.h"
#include "tspl_builder.h"

// Matches "escpos" while folding only ASCII capitals, so "EscPos" and "ESCPOS" match but "esc-pos"
// does not. The length is checked first, which keeps the indexing in range.
static bool is_escpos(std::string_view language) {
  static constexpr std::string_view ESCPOS = "escpos";
  if (language.size() != ESCPOS.size()) return false;
  for (size_t i = 0; i < ESCPOS.size(); ++i) {
    const char c = language[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != ESCPOS[i]) return false;
  }
  return true;
}

// Reads the document and hands it to the builder of the chosen language.
template <class Document>
static Result<std::string> build(const nlohmann::json& payload, Result<Document> (*read)(const nlohmann::json&),
                                 std::string_view unreadable, bool escpos, std::string (*escpos_builder)(const Document&, const EscposOptions&),
                                 std::string (*tspl_builder)(const Document&, const TsplOptions&), bool flip,
                                 std::optional<int64_t> width) {
  Result<Document> document = read(payload);
  // The error reads as the caller's prefix plus the reader's text, for example "Could not read
  // this bill's data: " followed by what the reader reported.
  if (!document) return Result<std::string>::fail(std::string(unreadable) + document.error());
  if (escpos) {
    EscposOptions options;
    options.paper_width = width;
    options.upside_down = flip;
    options.calibration_ruler = false;
    return escpos_builder(document.value(), options);
  }
  TsplOptions options;
  options.label_width = width;
  options.upside_down = flip;
  options.calibration_ruler = false;
  return tspl_builder(document.value(), options);
}

Result<std::string> render_job(std::string_view document_type, std::string_view language,
                               const nlohmann::json& payload, bool flip, std::optional<int64_t> width) {
  const bool escpos = is_escpos(language);
  if (document_type == "bill")
    return build(payload, read_bill_payload, "Could not read this bill's data: ", escpos, escpos_bill, tspl_bill,
                 flip, width);
  if (document_type == "credit_note")
    return build(payload, read_credit_note_payload, "Could not read this credit note's data: ", escpos,
                 escpos_credit_note, tspl_credit_note, flip, width);
  if (document_type == "label")
    return build(payload, read_label_payload, "Could not read this label's data: ", escpos, escpos_label,
                 tspl_label, flip, width);
  // Any other document type, including an empty or unknown one, is read as an order and printed as
  // a KOT.
  return build(payload, read_order, "Could not read this KOT's data: ", escpos, escpos_order, tspl_order, flip,
               width);
}
