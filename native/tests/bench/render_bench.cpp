// Reading a job document and rendering it, as print_job does (render_job on the parsed payload).
#include <string>

#include <benchmark/benchmark.h>

#include "src/render/job_rendering.h"

namespace pellomar {

using nlohmann::json;

// Builds a bill payload whose only varying part is the items array. Header, meta, footer and the
// six totals rows stay fixed, so any difference in cost between sizes comes from the items.
static json bill_document(int items) {
  json bill = {{"invoiceLabel", "A-1742"},
               {"orderNumber", 1742},
               {"header", {"Café Rio", "14 MG Road, Bengaluru", "GSTIN 29ABCDE1234F1Z5"}},
               {"meta", {"Table T4 · Dine in", "Server: Asha", "13/12/2026 10:43 PM"}},
               {"footer", "Thank you — visit again!"},
               {"barcodeValue", "A-1742-0012"}};
  json rows = json::array();
  // Quantity cycles 1 to 4 through i % 4 + 1 and the amount cycles 120 to 419 through 120 + i %
  // 300. For example, i = 301 gives a line starting "2 x" with the amount "121.00", and the
  // trailing index keeps each line distinct.
  for (int i = 0; i < items; ++i)
    rows.push_back({{"text", std::to_string(i % 4 + 1) + " x Paneer Butter Masala (Half) " + std::to_string(i)},
                    {"amount", std::to_string(120 + i % 300) + ".00"}});
  bill["items"] = rows;
  bill["totals"] = {{{"text", "Subtotal"}, {"amount", "4,250.00"}},
                    {{"text", "CGST 2.5%"}, {"amount", "106.25"}},
                    {{"text", "SGST 2.5%"}, {"amount", "106.25"}},
                    {{"text", "Service charge"}, {"amount", "212.50"}},
                    {{"text", "Round off"}, {"amount", "-0.00"}},
                    {{"text", "Grand total"}, {"amount", "4,675.00"}, {"bold", true}}};
  return bill;
}

static json kot_document(int lines) {
  json items = json::array();
  for (int i = 0; i < lines; ++i) {
    // Every third line (i = 2, 5, 8, ...) is an unemphasized note and the rest are emphasized
    // dishes, so 15 lines give 5 notes and 10 dishes.
    if (i % 3 == 2) {
      items.push_back({{"text", "      - less butter, no onion"}, {"emphasize", false}});
    } else {
      items.push_back(
          {{"text", std::to_string(i % 4 + 1) + " x Veg Biryani (Family) " + std::to_string(i)}, {"emphasize", true}});
    }
  }
  return {{"kotNumber", 1042},      {"destination", "TABLE T4"}, {"items", items},
          {"placedAt", "10:43 PM"}, {"totalQuantity", lines},    {"guestName", "Asha Verma"}};
}

// items sets both the rows and totalQuantity, and bags sets bagCount; the scaling run holds bags
// at 1.
static json label_document(int items, int bags) {
  json rows = json::array();
  for (int i = 0; i < items; ++i)
    rows.push_back({{"text", "Chicken biryani family pack with extra raita and salad " + std::to_string(i)}});
  return {{"orderTypeLabel", "DELIVERY"},
          {"orderNumber", 42},
          {"bagCount", bags},
          {"isDelivery", true},
          {"collectOnDelivery", 1250.5},
          {"customerName", "Asha Verma"},
          {"customerPhone", "98450 12345"},
          {"addressLine", "12 MG Road, 2nd floor, Bengaluru 560001"},
          {"items", rows},
          {"totalQuantity", items},
          {"footer", {"Handle with care", "Thank you"}}};
}

// Renders the same payload on each iteration. A failed render marks the run skipped with its error
// text, and the output_bytes counter keeps the size of the last output, or 0 on failure.
static void render(benchmark::State& state, const char* type, const char* language, const json& payload) {
  size_t bytes = 0;
  for (auto _ : state) {
    Result<std::string> out = render_job(type, language, payload, false, 80);
    if (!out) state.SkipWithError(out.error().c_str());
    bytes = out ? out.value().size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.counters["output_bytes"] = static_cast<double>(bytes);
  // state.range(0) reads the registered Arg, so each registration that uses render supplies one,
  // even the typical runs.
  state.SetComplexityN(state.range(0));
}

// Three sizes, so that the report shows how the cost grows with the document.
static void over_sizes(benchmark::internal::Benchmark* b) {
  // The three sizes let the library fit the measured times to a linear curve, using the N that
  // render sets.
  b->Arg(100)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);
}

static void register_benchmarks() {
  // Each benchmark is registered once per output language, with the language as the last part of
  // its name.
  for (const char* language : {"escpos", "tspl"}) {
    const std::string lang = language;
    // The document is built inside the benchmark function, so building it happens once per run and
    // stays outside the timed loop in render.
    benchmark::RegisterBenchmark(("typical/bill_20_items/" + lang).c_str(), [=](benchmark::State& s) {
      render(s, "bill", language, bill_document(20));
    })->Arg(20);
    benchmark::RegisterBenchmark(("typical/kot_15_lines/" + lang).c_str(), [=](benchmark::State& s) {
      render(s, "kot", language, kot_document(15));
    })->Arg(15);
    benchmark::RegisterBenchmark(("typical/label_3_bags/" + lang).c_str(), [=](benchmark::State& s) {
      render(s, "label", language, label_document(5, 3));
    })->Arg(3);
    benchmark::RegisterBenchmark(("scaling/bill/" + lang).c_str(), [=](benchmark::State& s) {
      render(s, "bill", language, bill_document(static_cast<int>(s.range(0))));
    })->Apply(over_sizes);
    benchmark::RegisterBenchmark(("scaling/kot/" + lang).c_str(), [=](benchmark::State& s) {
      render(s, "kot", language, kot_document(static_cast<int>(s.range(0))));
    })->Apply(over_sizes);
    benchmark::RegisterBenchmark(("scaling/label_1_bag/" + lang).c_str(), [=](benchmark::State& s) {
      render(s, "label", language, label_document(static_cast<int>(s.range(0)), 1));
    })->Apply(over_sizes);
  }
  // The cost of the text alone, before a builder lays it out.
  benchmark::RegisterBenchmark("parse_and_render/bill_20_items/escpos", [](benchmark::State& s) {
    // The text is serialized once, outside the loop, so each iteration times json::parse together
    // with render_job.
    const std::string text = bill_document(20).dump();
    for (auto _ : s) {
      const json payload = json::parse(text);
      // The result is only kept from being optimized away; unlike render, a failed render is not
      // reported here.
      benchmark::DoNotOptimize(render_job("bill", "escpos", payload, false, 80));
    }
  });
}

}  // namespace pellomar

int main(int argc, char** argv) {
  // All benchmarks are registered before RunSpecifiedBenchmarks, so the command-line filter that
  // Initialize reads can select among them.
  pellomar::register_benchmarks();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
