#pragma once
// Windows PowerShell runs of the printer queries: the scripts and the runner.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/printers.h"

namespace pellomar::platform {

// Prints the installed printers as JSON: one object (a single printer) or an array of objects
// with Name, ShareName (null when not shared) and Default.
inline constexpr std::string_view PRINTER_LIST_SCRIPT =
    "$defaults = (Get-CimInstance Win32_Printer | Where-Object Default).Name; Get-Printer | ForEach-Object { "
    "[PSCustomObject]@{ Name = $_.Name; ShareName = if ($_.Shared) { $_.ShareName } else { $null }; Default = "
    "$defaults -contains $_.Name } } | ConvertTo-Json -Compress";

// Prints the names of this PC's shares as JSON: one string or an array of strings.
inline constexpr std::string_view SHARE_LIST_SCRIPT =
    "Get-SmbShare | Select-Object -ExpandProperty Name | ConvertTo-Json -Compress";

// Runs `script` with `program` -NoProfile -NonInteractive -Command <script>, without a console
// window, and answers its standard output; nullopt when it could not be started, was cut short
// by `time_limit` or ended with an exit code other than 0. Standard error is not looked at.
std::optional<std::string> run_powershell(std::string_view script,
                                          std::chrono::milliseconds time_limit = PRINTER_QUERY_TIME_LIMIT,
                                          const std::string& program = "powershell.exe");

}  // namespace pellomar::platform
