/*
 * Turns the output of the system's printer queries into printer entries and share names, and
 * answers the two settings-page commands with JSON text. list_printers_command runs the
 * installed-printer query, parses it with parse_output and next_printer_entry, and writes the
 * list. check_printer_connectivity_command reads the targets; check_targets asks for share names
 * at most once, starts one thread per usable network target, fills in the share and bad-character
 * verdicts on the calling thread, and joins the probes last. The results sit in a std::map keyed
 * by id, so the answer lists ids in sorted order.
 */
#include "src/connectivity.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>
#include <thread>

#include "base/json_parse.h"
#include "base/utf8.h"
#include "platform/net.h"
#include "platform/printers.h"
#include "platform/wording.h"
#include "src/render/unicode_case.h"
#include "src/printer_transport.h"

namespace pellomar {

using json_read::Json;
using OrderedJson = nlohmann::ordered_json;

// The connect limit for each probe; the failure sentence quotes it, so its "3s" follows this
// value.
static constexpr std::chrono::seconds PROBE_LIMIT{3};

// The JSON value a query printed: its output as UTF-8 (damaged bytes replaced), white space
// trimmed; none when the run failed or printed nothing readable.
static std::optional<Json> parse_output(const std::optional<std::string>& output) {
  if (!output) return std::nullopt;
  // Damaged bytes are replaced rather than rejected, so one bad printer name does not make the
  // whole output unreadable.
  const std::string text = utf8::to_valid(*output);
  const std::string_view trimmed = utf8::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  auto value = json_read::parse_outside(trimmed);
  // A parse failure counts as no output: callers then give an empty printer list or unreadable
  // share names.
  if (!value) return std::nullopt;
  return std::move(value).value();
}

// The entry made of the next usable value at or after `next`, or none when the values are used up.
static std::optional<PrinterInfo> next_printer_entry(const std::vector<Json>& values, size_t& next) {
  // `next` moves past every value looked at, skipped ones included, so the next call resumes after
  // the entry just returned. Example: [5, {"Name":"A"}, {"Name":1}, {"Name":"B"}] gives A with
  // next 2, then B with next 4, then none.
  while (next < values.size()) {
    const Json& value = values[next++];
    if (!value.is_object()) continue;
    const auto name = value.find("Name");
    if (name == value.end() || !name->is_string()) continue;
    PrinterInfo info;
    info.name = name->get<std::string>();
    // Default and ShareName are optional: a missing or wrongly typed Default leaves false, and an
    // empty ShareName counts as not shared, written as null.
    if (const auto is_default = value.find("Default"); is_default != value.end() && is_default->is_boolean())
      info.is_default = is_default->get<bool>();
    if (const auto share = value.find("ShareName");
        share != value.end() && share->is_string() && !share->get_ref<const std::string&>().empty())
      info.share_name = share->get<std::string>();
    return info;
  }
  return std::nullopt;
}

std::vector<PrinterInfo> read_installed_printers(const std::optional<std::string>& output) {
  const std::optional<Json> value = parse_output(output);
  // Any value other than an object or an array (a string, a number, or no output at all) leaves
  // the list empty, so the answer is an empty printer list, never an error.
  std::vector<Json> values;
  if (value && value->is_object()) values.push_back(*value);  // a single printer comes bare
  if (value && value->is_array()) values = value->get<std::vector<Json>>();
  std::vector<PrinterInfo> printers;
  size_t next = 0;
  while (auto info = next_printer_entry(values, next)) printers.push_back(std::move(*info));
  return printers;
}

std::optional<std::vector<std::string>> read_share_names(const std::optional<std::string>& output) {
  const std::optional<Json> value = parse_output(output);
  if (!value) return std::nullopt;
  if (value->is_string()) return std::vector<std::string>{value->get<std::string>()};  // a single name comes bare
  if (!value->is_array()) return std::nullopt;
  // An array gives only its string elements; an empty array gives an empty list, meaning no
  // shares, which differs from none, meaning the names are unreadable.
  std::vector<std::string> names;
  for (const Json& element : *value)
    if (element.is_string()) names.push_back(element.get<std::string>());
  return names;
}

static std::string dump(const OrderedJson& value) {
  // Compact output, with invalid UTF-8 in strings replaced instead of throwing, so a damaged name
  // cannot make the reply fail.
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string write_printer_list(const std::vector<PrinterInfo>& printers) {
  OrderedJson list = OrderedJson::array();
  for (const PrinterInfo& printer : printers) {
    OrderedJson entry;
    entry["name"] = printer.name;
    // The name doubles as displayName; no separate display name is read.
    entry["displayName"] = printer.name;
    entry["isDefault"] = printer.is_default;
    entry["shareName"] = printer.share_name ? OrderedJson(*printer.share_name) : OrderedJson(nullptr);
    list.push_back(std::move(entry));
  }
  return dump(list);
}

static constexpr json_read::Field<PrinterTarget> TARGET_FIELDS[] = {
    json_read::field<&PrinterTarget::id, json_read::read_string>("id", json_read::Required),
    json_read::field<&PrinterTarget::target, json_read::read_string>("target", json_read::Required),
};
static constexpr json_read::Record<PrinterTarget> TARGET_RECORD{"struct PrinterTarget", TARGET_FIELDS};

Result<PrinterTarget> read_printer_target(const Json& value) { return json_read::read_record(value, TARGET_RECORD); }

static Result<std::vector<PrinterTarget>> read_printer_targets(const Json& value) {
  return json_read::read_list(value, read_printer_target);
}

bool probe_tcp_target(std::string_view target) {
  const auto [host, port_text] = host_and_port_text(target);
  auto addresses = platform::resolve_host(std::string(host), read_port(port_text));
  if (!addresses || addresses.value().empty()) return false;
  // Only the first resolved address is tried: a host whose first address does not answer counts as
  // unreachable, even if another address would.
  return platform::TcpConnection::connect(addresses.value().front(), PROBE_LIMIT).ok();
}

static ConnectivityResult probe_network_target(const std::string& target) {
  if (probe_tcp_target(target)) return {"network", true, "Reachable at " + target + "."};
  return {"network", false, "Could not reach " + target + " within " + std::to_string(PROBE_LIMIT.count()) + "s."};
}

static ConnectivityResult share_result(const std::string& target,
                                       const std::optional<std::set<std::string>>& share_names) {
  // ok stays none here, so the page can tell an unknown verdict from a false one.
  if (!share_names) return {"share", std::nullopt, std::string(platform::wording::SHARES_UNREADABLE)};
  // The match ignores case: check_targets lowers the listed names and the target is lowered here,
  // so "Office" matches a share listed as "OFFICE".
  if (share_names->contains(unicode_case::to_lower(target)))
    return {"share", true,
            "Found among this PC's " + std::string(platform::wording::SHARED_PRINTERS) + " (" + target + ")."};
  return {"share", false,
          "Not found among this PC's " + std::string(platform::wording::SHARED_PRINTERS) + " (" + target + "). " +
              std::string(platform::wording::SHARE_NOT_FOUND_ADVICE)};
}

namespace {
// One network probe, on a thread of its own when one could be started.
struct Probe {
  // Points into the caller's targets vector, which outlives every thread because check_targets
  // joins them all before it returns.
  const PrinterTarget* printer;
  ConnectivityResult result;
  // Left unjoinable when starting the thread failed; the join loop takes that as the sign to probe
  // on the calling thread.
  std::thread thread;
};
}  // namespace

// A target with a control character is neither looked up nor probed: the system would cut its
// name short and answer for another printer.
static bool is_checked_share(const PrinterTarget& printer) {
  return is_share_target(printer.target) && check_target_characters(printer.target).ok();
}

static bool is_probed(const PrinterTarget& printer) {
  // A target that fails the character check belongs to neither this group nor the share group.
  return !is_share_target(printer.target) && check_target_characters(printer.target).ok();
}

std::map<std::string, ConnectivityResult> check_targets(const std::vector<PrinterTarget>& targets,
                                                        const ShareNamesQuery& share_names) {
  // The query is skipped entirely when no share target passes the character check.
  const bool any_share = std::any_of(targets.begin(), targets.end(), is_checked_share);
  std::optional<std::set<std::string>> names;
  if (any_share) {
    // When the query gives none, `names` stays empty and every share target gets ok none.
    if (auto listed = share_names()) {
      names.emplace();
      for (const std::string& name : *listed) names->insert(unicode_case::to_lower(name));
    }
  }

  std::vector<Probe> probes;
  for (const PrinterTarget& printer : targets)
    if (is_probed(printer)) probes.push_back({&printer, {}, {}});
  for (Probe& probe : probes) {
    try {
      // Each thread writes only its own Probe's result, and the calling thread reads that result
      // only after the join.
      probe.thread = std::thread([&probe] { probe.result = probe_network_target(probe.printer->target); });
    } catch (const std::system_error&) {
      // Probed below on this thread instead: slower, but every target still gets its answer.
    }
  }

  std::map<std::string, ConnectivityResult> results;
  for (const PrinterTarget& printer : targets) {
    const bool share = is_share_target(printer.target);
    // The character check comes first, so a bad target of either kind gets ok false with the
    // check's sentence.
    if (auto usable = check_target_characters(printer.target); !usable) {
      results.insert_or_assign(printer.id, ConnectivityResult{share ? "share" : "network", false, usable.error()});
    } else if (share) {
      results.insert_or_assign(printer.id, share_result(printer.target, names));
    }
  }
  // Probe results are inserted after the share results, so for a repeated id a network verdict
  // replaces a share one, and among probes the later target wins.
  for (Probe& probe : probes) {
    if (probe.thread.joinable()) {
      probe.thread.join();
    } else {
      probe.result = probe_network_target(probe.printer->target);
    }
    results.insert_or_assign(probe.printer->id, std::move(probe.result));
  }
  return results;
}

std::string write_connectivity_results(const std::map<std::string, ConnectivityResult>& results) {
  OrderedJson answer = OrderedJson::object();
  for (const auto& [id, result] : results) {
    OrderedJson entry;
    entry["kind"] = result.kind;
    // An ok of none is written as JSON null.
    entry["ok"] = result.ok ? OrderedJson(*result.ok) : OrderedJson(nullptr);
    entry["detail"] = result.detail;
    answer[id] = std::move(entry);
  }
  return dump(answer);
}

void list_printers_command(hosta::Invoke& call) {
  const auto printers = read_installed_printers(platform::query_printers(platform::PrinterQuery::InstalledPrinters));
  call.responder.resolve_json_text(write_printer_list(printers));
}

void check_printer_connectivity_command(hosta::Invoke& call) {
  auto args = hosta::take_args(call, hosta::arg("printers", read_printer_targets));
  if (!args) return;
  const auto& [targets] = *args;
  // Passed as a lambda so that the share query runs only if check_targets needs it.
  const auto results = check_targets(
      targets, [] { return read_share_names(platform::query_printers(platform::PrinterQuery::ShareNames)); });
  call.responder.resolve_json_text(write_connectivity_results(results));
}

}  // namespace pellomar
