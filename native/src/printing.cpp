#include "src/printing.h"

#include <exception>
#include <utility>

#include "platform/free_memory.h"
#include "hosta/held_documents.h"
#include "src/render/escpos_builder.h"
#include "src/render/job_rendering.h"
#include "src/render/tspl_builder.h"
#include "src/printer_transport.h"

namespace pellomar {

using json_read::Json;

Order sample_order() {
  Order order;
  order.kot_number = 1042;
  order.destination = "TABLE T4";
  order.items = {
      {"2 x Paneer Butter Masala", true}, {"1 x Dal Makhani (Half)", true},   {"4 x Butter Naan", true},
      {"      - less butter", false},     {"1 x Veg Biryani (Family)", true},
  };
  return order;
}

Order sample_order_full() {
  Order order = sample_order();
  order.placed_at = "10:43 PM";
  order.total_quantity = 8;
  order.guest_name = "Asha Verma";
  return order;
}

std::string render_test_page(std::string_view language, bool flip, std::optional<int64_t> width) {
  if (is_escpos(language)) {
    EscposOptions options;
    options.paper_width = width;
    options.upside_down = flip;
    options.calibration_ruler = true;
    return escpos_order(sample_order_full(), options);
  }
  TsplOptions options;
  options.label_width = width;
  options.upside_down = flip;
  options.calibration_ruler = false;  // given: an absent ruler counts as on
  return tspl_order(sample_order(), options);
}

std::string write_print_result(uint64_t bytes, std::string_view target) {
  return "{\"bytes\":" + std::to_string(bytes) + ",\"target\":" + hosta::compact_json(Json(target)) + "}";
}

// Runs `work` on the blocking pool and answers the call with its JSON text or its sentence.
template <class Work>
static void answer_from_blocking_pool(hosta::Invoke& call, Work work) {
  Result<std::string> outcome = Result<std::string>::fail("");
  try {
    outcome = call.app->runtime().run_blocking(std::move(work));
  } catch (const std::exception& fault) {
    outcome = Result<std::string>::fail(std::string("The print job stopped unexpectedly: ") + fault.what());
  } catch (...) {
    outcome = Result<std::string>::fail("The print job stopped unexpectedly: an unknown fault");
  }
  if (outcome) {
    call.responder.resolve_json_text(std::move(outcome).value());
  } else {
    call.responder.reject(outcome.error());
  }
}

// The answer of print_job and run_test_print once the bytes are built.
static Result<std::string> send_and_count(std::string_view target, std::string_view bytes) {
  auto resolved = send_to_target(target, bytes, PRINT_TIMEOUTS);
  if (!resolved) return resolved;
  return write_print_result(bytes.size(), resolved.value());
}

// Any value is a document to read; only a missing one is refused here.
static Result<bool> present(const Json&) { return true; }

static constexpr char DOCUMENT_NOT_HELD[] =
    "The job's document is no longer held by the station. The job was not printed; queue it again.";

// A held document of this size leaves freed blocks that the allocator would keep.
static constexpr size_t LARGE_DOCUMENT_BYTES = size_t{1} << 20;

// A held document as the page would have passed it on; its text goes once it is read.
static Result<Json> read_held(std::string text) { return hosta::read_held_document(text); }

void print_job_command(hosta::Invoke& call) {
  auto args = hosta::take_args(
      call, hosta::arg("target", json_read::read_string), hosta::arg("language", json_read::read_string),
      hosta::arg("documentType", json_read::read_string), hosta::arg("payload", present),
      hosta::arg("flip", json_read::read_bool), hosta::optional_arg("width", json_read::read_i64),
      hosta::optional_arg("heldPayload", json_read::read_id));
  if (!args) return;
  auto& [target, language, document_type, has_payload, flip, width, held_id] = *args;
  // Taken out of the call, not copied: a document may be tens of megabytes.
  Json payload = std::move(std::get<Json>(call.body)["payload"]);
  // A document the claim's answer kept on this side stands in for the call's null.
  std::optional<std::string> held;
  if (held_id) {
    auto* documents = call.app->state().find<hosta::HeldDocuments>();
    held = documents == nullptr ? std::nullopt : documents->take(call.window, *held_id);
    if (!held) return call.responder.reject(DOCUMENT_NOT_HELD);
  }

  answer_from_blocking_pool(
      call, [target = std::move(target), language = std::move(language), document_type = std::move(document_type),
             payload = std::move(payload), held = std::move(held), flip = flip, width = width]() mutable {
        const bool large = held && held->size() >= LARGE_DOCUMENT_BYTES;
        auto document = held ? read_held(std::move(*held)) : Result<Json>(std::move(payload));
        if (!document) return Result<std::string>::fail(document.error());
        auto bytes = render_job(document_type, language, std::move(document).value(), flip, width);
        if (large) platform::release_free_memory();  // the document is gone by now
        if (!bytes) return bytes;                    // nothing sent, no target made busy
        return send_and_count(target, bytes.value());
      });
}

void run_test_print_command(hosta::Invoke& call) {
  auto args = hosta::take_args(call, hosta::arg("target", json_read::read_string),
                               hosta::arg("language", json_read::read_string), hosta::arg("flip", json_read::read_bool),
                               hosta::optional_arg("width", json_read::read_i64));
  if (!args) return;
  auto& [target, language, flip, width] = *args;

  answer_from_blocking_pool(call,
                            [target = std::move(target), language = std::move(language), flip = flip, width = width] {
                              return send_and_count(target, render_test_page(language, flip, width));
                            });
}

void send_bytes_command(hosta::Invoke& call) {
  auto args = hosta::take_args(call, hosta::arg("target", json_read::read_string),
                               hosta::arg("payload", json_read::read_byte_list));
  if (!args) return;
  auto& [target, payload] = *args;

  answer_from_blocking_pool(
      call, [target = std::move(target), bytes = std::string(payload.begin(), payload.end())]() -> Result<std::string> {
        auto resolved = send_to_target(target, bytes, PRINT_TIMEOUTS);
        if (!resolved) return resolved;
        return hosta::compact_json(Json(resolved.value()));
      });
}

}  // namespace pellomar
