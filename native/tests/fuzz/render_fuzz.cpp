// Feeds arbitrary documents, document types, languages, flips and widths through render_job, and
// arbitrary bytes through the printer-text functions. Any crash, leak, undefined behaviour or
// broken output invariant is a finding.
//
// Input: byte 0 chooses the job (bits 0-1 document type, bit 2 ESC/POS, bit 3 flip, bits 4-5 how
// the width is given), then the width's bytes, then the payload's JSON text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_parse.h"
#include "src/render/job_rendering.h"
#include "src/render/printer_text.h"

namespace pellomar {

static void require(bool condition) {
  if (!condition) std::abort();
}

static bool is_printable(char c) { return c >= 0x20 && c <= 0x7E; }

// Printable ASCII, every line ended by CR LF.
static bool is_tspl_program(std::string_view program) {
  if (program.size() < 2 || !program.ends_with("\r\n")) return false;
  for (size_t i = 0; i < program.size(); ++i) {
    if (is_printable(program[i])) continue;
    if (program[i] != '\r' || i + 1 >= program.size() || program[i + 1] != '\n') return false;
    ++i;
  }
  return true;
}

static void check_printer_text(std::string_view text, size_t width, size_t indent) {
  const std::string folded = fold_to_ascii(text);
  for (char c : folded) require(is_printable(c));
  const std::string quoted = tspl_text(text);
  require(quoted.size() == folded.size() && quoted.find('"') == std::string::npos);
  require(!wrap_words(text, width, indent, indent / 2).empty());
  require(!wrap_keeping_indent(text, width).empty());
  for (const std::string& line : wrap_with_hanging_indent(folded, width, indent))
    require(line.size() <= std::max<size_t>(width, 1) || line == folded);
}

static int fuzz_one_input(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t choice = data[0];
  static constexpr const char* TYPES[] = {"bill", "credit_note", "label", "kot"};
  static constexpr int64_t WIDTHS[] = {58, 72, 76, 80, 112};
  const char* document_type = TYPES[choice & 3];
  const bool escpos = choice & 4;
  const bool flip = choice & 8;

  size_t at = 1;
  std::optional<int64_t> width;
  switch ((choice >> 4) & 3) {
    case 0: break;
    case 1: width = static_cast<int8_t>(data[at++]); break;
    case 2: width = WIDTHS[data[at++] % 5]; break;
    case 3:
      if (size < at + 8) return 0;
      int64_t raw;
      std::memcpy(&raw, data + at, sizeof raw);
      width = raw;
      at += 8;
      break;
  }
  const std::string_view text(reinterpret_cast<const char*>(data + at), size - at);
  check_printer_text(text, static_cast<size_t>(data[1] % 64), static_cast<size_t>(choice % 24));

  const auto payload = json_read::parse_outside(text);
  if (!payload) return 0;
  const Result<std::string> bytes = render_job(document_type, escpos ? "EscPos" : "tspl", payload.value(), flip, width);
  if (bytes) require(bytes.value().size() <= MAX_JOB_BYTES);
  if (bytes && !escpos) require(is_tspl_program(bytes.value()));
  if (!bytes)
    require(bytes.error().starts_with("Could not read this ") || bytes.error().starts_with("This print job "));
  return 0;
}

}  // namespace pellomar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return pellomar::fuzz_one_input(data, size); }
