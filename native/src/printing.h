#pragma once
// The print commands: print_job renders a job document and sends it, run_test_print prints the
// test page, send_bytes sends bytes the caller already holds. Each does its rendering and
// sending on the runtime's blocking pool and answers a JSON value or one sentence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hosta/invoke.h"
#include "src/render/job_documents.h"

namespace pellomar {

void print_job_command(hosta::Invoke& call);
void run_test_print_command(hosta::Invoke& call);
void send_bytes_command(hosta::Invoke& call);

// The kitchen order ticket of the test page: table T4, five lines; the full one also has the
// time, the total quantity and the guest.
Order sample_order();
Order sample_order_full();

// The test page in `language` ("escpos" in any letter case, else TSPL), upside down with `flip`,
// on paper or labels `width` millimetres wide (absent: the builder's default).
std::string render_test_page(std::string_view language, bool flip, std::optional<int64_t> width);

// {"bytes":N,"target":"..."}: the answer of print_job and run_test_print.
std::string write_print_result(uint64_t bytes, std::string_view target);

}  // namespace pellomar
