#pragma once
// ESC/POS byte streams for receipt printers: bill, credit note, kitchen order ticket and packing
// label. Every text is first folded to printable ASCII; lines end with LF alone. The builders
// cannot fail and keep no state, so they are safe on any thread.

#include <string>

#include "src/render/job_documents.h"

namespace pellomar {

std::string escpos_bill(const BillPayload& bill, const EscposOptions& options);
std::string escpos_credit_note(const CreditNotePayload& note, const EscposOptions& options);
// Also the ESC/POS test page.
std::string escpos_order(const Order& order, const EscposOptions& options);
// One label per bag (at most MAX_LABELS_PER_JOB), each ended by its own cut.
std::string escpos_label(const LabelPayload& label, const EscposOptions& options);

}  // namespace pellomar
