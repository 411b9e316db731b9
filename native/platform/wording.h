#pragma once
// The words of the user's texts that name a facility of the system: the Windows build names
// Windows, PowerShell and the Run key, the Linux build XDG autostart and CUPS. Each system has its
// own definitions (posix/, win32/); the sentences around them are the same everywhere.

#include <string_view>

namespace pellomar::platform::wording {

// The system as the pages are told it, "linux" or "windows", so they word their own texts alike.
extern const std::string_view SYSTEM;

// The tray's check item for launch at login.
extern const std::string_view LAUNCH_AT_LOGIN_ITEM;
// The relay-log line after the startup-entry check rewrote the entry.
extern const std::string_view STARTUP_ENTRY_REPAIRED_LINE;
// What the owner types into the Printer tab for a printer of this PC: "add a {} or host:port",
// "Check the {} in Settings -> Printer".
extern const std::string_view TARGET_NAME;
// This PC's printers as the connectivity check looks them up: "Found among this PC's {} (...)".
extern const std::string_view SHARED_PRINTERS;
// The connectivity check's sentence when the shared printers cannot be read.
extern const std::string_view SHARES_UNREADABLE;
// What follows "Not found among this PC's {shared printers} ({}). ".
extern const std::string_view SHARE_NOT_FOUND_ADVICE;
// What follows "Check the {target name} in Settings -> Printer " when a print meets no such share.
extern const std::string_view SHARE_NAMES_ADVICE;
// Where the printer's queue is looked at: "Check the printer's queue in {}, then print again.",
// "{} did not take the print job for ...".
extern const std::string_view PRINT_SPOOLER;
// What names a shared printer in answers and sentences when followed by its name: the share's
// path prefix on Windows, "the CUPS queue " here.
extern const std::string_view SHARED_PRINTER_PREFIX;
// A shared printer in "This PC has no {} named ...".
extern const std::string_view SHARED_PRINTER_NOUN;
// What follows "Could not print to {shared printer}: " when the print service cannot be reached.
extern const std::string_view PRINT_SERVICE_UNREACHABLE;

}  // namespace pellomar::platform::wording
