#pragma once
// Printer discovery and connectivity checks for the settings page: list_printers names the
// printers installed on this PC; check_printer_connectivity tells for each configured target
// whether the shared printer exists or the network printer answers.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosta/invoke.h"

namespace pellomar {

void list_printers_command(hosta::Invoke& call);
void check_printer_connectivity_command(hosta::Invoke& call);

struct PrinterInfo {
  std::string name;
  bool is_default = false;
  std::optional<std::string> share_name;  // none when the printer is not shared
};

// The printers in the output of the printer-list query (none when the run failed): one bare
// object or an array of them; entries without a text Name are left out. Never fails.
std::vector<PrinterInfo> read_installed_printers(const std::optional<std::string>& output);

// The share names in the output of the share-list query: a bare string or the strings of an
// array; none when the run failed or its output is neither (the names are unreadable).
std::optional<std::vector<std::string>> read_share_names(const std::optional<std::string>& output);

// [{"name":..,"displayName":..,"isDefault":..,"shareName":..|null}, ...]
std::string write_printer_list(const std::vector<PrinterInfo>& printers);

struct PrinterTarget {
  std::string id;
  std::string target;
};

Result<PrinterTarget> read_printer_target(const json_read::Json& value);

struct ConnectivityResult {
  std::string kind;        // "share" or "network"
  std::optional<bool> ok;  // none: this PC's share names could not be read
  std::string detail;
};

using ShareNamesQuery = std::function<std::optional<std::vector<std::string>>()>;

// The verdict for every id (a later target with the same id replaces the earlier one, network
// results after share results). Asks `share_names` once, and only when a share target is
// present; probes the network targets in parallel. A target with a control character gets ok
// false with the sentence that shows it, and is neither looked up nor probed.
std::map<std::string, ConnectivityResult> check_targets(const std::vector<PrinterTarget>& targets,
                                                        const ShareNamesQuery& share_names);

// Whether a TCP connection to the target's first address opens within 3 s. The port text is
// read untrimmed: "10.0.0.5: 9101" is probed on port 9100.
bool probe_tcp_target(std::string_view target);

// {"<id>":{"kind":..,"ok":..,"detail":..}, ...}
std::string write_connectivity_results(const std::map<std::string, ConnectivityResult>& results);

}  // namespace pellomar
