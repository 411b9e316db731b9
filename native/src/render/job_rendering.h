#pragma once
// One print job turned into the bytes for its printer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace pellomar {

// True when `language` is "escpos" in any ASCII letter case; every other text means TSPL.
bool is_escpos(std::string_view language);

// The most bytes one job may render: far above any real ticket (a few kilobytes; a thousand bag
// labels of a long order take a few megabytes), and low enough that a hostile document cannot
// take the PC's memory.
inline constexpr size_t MAX_JOB_BYTES = size_t{16} << 20;

// Reads `payload` as the document `document_type` names ("bill", "credit_note", "label"; any
// other text is a kitchen order ticket) and builds it in ESC/POS when `language` is "escpos" in
// any letter case, else in TSPL. `flip` prints upside down; `width` is the paper or label width in
// millimetres, passed on unchanged (absent takes the builder's default). Fails when the document
// cannot be read: "Could not read this bill's data: {reading error}" (credit note's, label's,
// KOT's likewise); and when its bytes would pass MAX_JOB_BYTES: "This print job would take more
// than 16 MiB of printer commands, so it was not printed.", a packing label before its labels
// are built, an ESC/POS job whose printed texts alone pass it before they are folded. The payload
// is let go once the document is read. Pure; safe on any thread.
Result<std::string> render_job(std::string_view document_type, std::string_view language, nlohmann::json payload,
                               bool flip, std::optional<int64_t> width);

}  // namespace pellomar
