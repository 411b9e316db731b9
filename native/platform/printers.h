#pragma once
// The PC's printers: printing to a shared printer, and asking which printers and shares exist.
// On Windows a shared printer is the share \\localhost\<name> and the lists come from the
// PowerShell scripts (powershell.h); elsewhere a shared printer is a local CUPS queue of that
// name and the lists come from CUPS, written in the same JSON shape the scripts print.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pellomar::platform {

struct SharedPrinterError {
  bool not_found = false;    // the system knows no shared printer of that name
  std::string text;          // the system's error text otherwise
  bool unreachable = false;  // the print service itself could not be reached (with `text`)
};

// Hands `bytes` to the shared printer `share_name` as one raw print job; `share_path` is its
// path \\localhost\<share_name>, where Windows takes the job as a file written there.
Result<void, SharedPrinterError> print_to_share(const std::string& share_name, const std::string& share_path,
                                                std::string_view bytes);

enum class PrinterQuery {
  // [{"Name":..,"ShareName":..|null,"Default":bool}, ...]
  InstalledPrinters,
  // ["share name", ...]
  ShareNames,
};

// How long a query may take; one that takes longer counts as failed.
inline constexpr std::chrono::seconds PRINTER_QUERY_TIME_LIMIT{30};

// The answer to `query` as JSON text in the shape the matching PowerShell script prints, or
// nullopt when the system could not be asked within `time_limit` (the same as a failed
// PowerShell run).
std::optional<std::string> query_printers(PrinterQuery query,
                                          std::chrono::milliseconds time_limit = PRINTER_QUERY_TIME_LIMIT);

}  // namespace pellomar::platform
