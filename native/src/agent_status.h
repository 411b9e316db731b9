#pragma once
// The station's live state as the orchestrator page last pushed it: kept for the tray and the
// settings page, never changed here.

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "hosta/invoke.h"

namespace pellomar {

struct AgentStatus {
  bool paired = false;
  bool has_printers = false;
  std::optional<std::string> last_unpair_reason;
  std::string paired_label;
  std::string poll_label;
  std::string realtime_label;
  std::string printer_label;
  std::string last_print_label;
  nlohmann::json last_print;  // passed through unread
  nlohmann::json poll_state;
  nlohmann::json realtime;
  std::string update_label;  // empty or blank: the tray shows its own default
  bool update_busy = false;
  nlohmann::json update;

  bool operator==(const AgentStatus&) const = default;
};

// The record from an object (by key) or an array (by position), or the reader's sentence.
Result<AgentStatus> read_agent_status(const nlohmann::json& value);

// Compact JSON, members in declaration order.
std::string agent_status_to_json(const AgentStatus& status);

AgentStatus clone_agent_status(const AgentStatus& status);

// The one record of the process, shared with the shell as state.
class AgentStatusStore {
 public:
  AgentStatus get() const;
  void set(const AgentStatus& status);

 private:
  mutable std::mutex lock_;
  AgentStatus status_;
};

// The record while the orchestrator page is loaded again after its process ended: what that page
// reported of its live state (the job queue, instant alerts, an update under way) went with it
// and reads as at start; what the configuration says (pairing, printers) and the last print stay.
AgentStatus status_while_page_restarts(const AgentStatus& last);

// The orchestrator page's process ended: the stored record becomes the one above, the tray shows
// it with the page's commands off, and the settings page is told, until the reloaded page
// reports.
void station_page_ended(hosta::App& app);

void get_agent_status_command(hosta::Invoke& call);
void report_agent_status_command(hosta::Invoke& call);

}  // namespace pellomar
