#pragma once
// Job rendering's inner parts, for its own tests only: other modules use job_rendering.h.

#include <cstddef>

#include "src/render/job_documents.h"

namespace pellomar {

// A lower bound of the bytes the ESC/POS builder writes for the document, whatever its options:
// the printable ASCII other than the space in the texts it prints whole (each such byte stays
// itself through folding, and wrapping drops only white space), times the labels printed.
size_t least_escpos_bytes(const BillPayload& bill);
size_t least_escpos_bytes(const CreditNotePayload& note);
size_t least_escpos_bytes(const Order& order);
size_t least_escpos_bytes(const LabelPayload& label);

}  // namespace pellomar
