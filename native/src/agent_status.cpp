/*
 * Keeps the last status record the orchestrator page reported, reads it from a call's JSON
 * argument and writes it back as compact JSON. Each new record goes to the store, then the tray,
 * then an "agent-status" event. station_page_ended swaps the page-reported parts for starting
 * values when the page's process ends. Every read or write of the store hands over a whole copy
 * under its mutex.
 */
#include "src/agent_status.h"

#include "src/tray.h"

namespace pellomar {

using json_read::field;
using json_read::Json;

// Maps each JSON key to a member and its reader, in the members' declaration order, which
// agent_status_to_json also follows; lastPrint, pollState, realtime and update accept any JSON
// value.
static constexpr json_read::Field<AgentStatus> FIELDS[] = {
    field<&AgentStatus::paired, json_read::read_bool>("paired"),
    field<&AgentStatus::has_printers, json_read::read_bool>("hasPrinters"),
    field<&AgentStatus::last_unpair_reason, json_read::read_optional_string>("lastUnpairReason"),
    field<&AgentStatus::paired_label, json_read::read_string>("pairedLabel"),
    field<&AgentStatus::poll_label, json_read::read_string>("pollLabel"),
    field<&AgentStatus::realtime_label, json_read::read_string>("realtimeLabel"),
    field<&AgentStatus::printer_label, json_read::read_string>("printerLabel"),
    field<&AgentStatus::last_print_label, json_read::read_string>("lastPrintLabel"),
    field<&AgentStatus::last_print, json_read::read_any>("lastPrint"),
    field<&AgentStatus::poll_state, json_read::read_any>("pollState"),
    field<&AgentStatus::realtime, json_read::read_any>("realtime"),
    field<&AgentStatus::update_label, json_read::read_string>("updateLabel"),
    field<&AgentStatus::update_busy, json_read::read_bool>("updateBusy"),
    field<&AgentStatus::update, json_read::read_any>("update"),
};

static constexpr json_read::Record<AgentStatus> RECORD{"struct AgentStatus", FIELDS};

Result<AgentStatus> read_agent_status(const Json& value) { return json_read::read_record(value, RECORD); }

using hosta::compact_json;

std::string agent_status_to_json(const AgentStatus& s) {
  // Strings go through the JSON writer so quotes and control characters are escaped; an empty
  // reason becomes the literal null, e.g.
  // {"paired":true,"hasPrinters":false,"lastUnpairReason":null,...}.
  const auto text = [](const std::string& t) { return compact_json(Json(t)); };
  const auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string out = "{";
  out += "\"paired\":" + std::string(flag(s.paired));
  out += ",\"hasPrinters\":" + std::string(flag(s.has_printers));
  out += ",\"lastUnpairReason\":" + (s.last_unpair_reason ? text(*s.last_unpair_reason) : "null");
  out += ",\"pairedLabel\":" + text(s.paired_label);
  out += ",\"pollLabel\":" + text(s.poll_label);
  out += ",\"realtimeLabel\":" + text(s.realtime_label);
  out += ",\"printerLabel\":" + text(s.printer_label);
  out += ",\"lastPrintLabel\":" + text(s.last_print_label);
  out += ",\"lastPrint\":" + compact_json(s.last_print);
  out += ",\"pollState\":" + compact_json(s.poll_state);
  out += ",\"realtime\":" + compact_json(s.realtime);
  out += ",\"updateLabel\":" + text(s.update_label);
  out += ",\"updateBusy\":" + std::string(flag(s.update_busy));
  out += ",\"update\":" + compact_json(s.update);
  return out + "}";
}

AgentStatus clone_agent_status(const AgentStatus& status) { return status; }

// The copy is taken while the lock is held, so a caller never sees a record that set has only
// partly replaced.
AgentStatus AgentStatusStore::get() const {
  std::lock_guard lock(lock_);
  return clone_agent_status(status_);
}

void AgentStatusStore::set(const AgentStatus& status) {
  // The copy is made before locking, so the lock is held only for the move.
  AgentStatus copy = clone_agent_status(status);
  std::lock_guard lock(lock_);
  status_ = std::move(copy);
}

AgentStatus status_while_page_restarts(const AgentStatus& last) {
  AgentStatus status = clone_agent_status(last);
  status.poll_label = POLL_LABEL_STARTING;
  // Only a paired station gets the starting wording; an unpaired one shows the not-paired label.
  status.realtime_label = last.paired ? "Instant job alerts: starting..." : REALTIME_LABEL_NOT_PAIRED;
  // Nulls mark what the page reported as unknown until the reloaded page reports again.
  status.poll_state = nullptr;
  status.realtime = nullptr;
  status.update_label.clear();
  status.update_busy = false;
  status.update = nullptr;
  return status;
}

// Stores the record, shows it in the tray and then tells the settings page, so a page that reacts
// to the event reads this record or a later one.
static Status publish(hosta::App& app, const AgentStatus& status, StationPage page) {
  app.state().get<AgentStatusStore>().set(status);
  refresh_tray(app, status, page);
  return app.emit("agent-status", agent_status_to_json(status));
}

void station_page_ended(hosta::App& app) {
  // Starts from the stored record so pairing, printers and the last print carry over; whether the
  // event reached the settings page is not checked.
  const AgentStatus last = app.state().get<AgentStatusStore>().get();
  (void)publish(app, status_while_page_restarts(last), StationPage::Restarting);
}

void get_agent_status_command(hosta::Invoke& call) {
  const AgentStatus status = call.app->state().get<AgentStatusStore>().get();
  call.responder.resolve_json_text(agent_status_to_json(status));
}

void report_agent_status_command(hosta::Invoke& call) {
  auto args = hosta::take_args(call, hosta::arg("status", read_agent_status));
  // When the argument can't be taken, the call is not answered here.
  if (!args) return;
  const auto& [status] = *args;
  // The store and tray are updated even if the emit then fails; only the emit's failure is sent
  // back as the rejection.
  auto emitted = publish(*call.app, status, StationPage::Running);
  if (!emitted) return call.responder.reject(emitted.error());
  call.responder.resolve(nullptr);
}

}  // namespace pellomar
