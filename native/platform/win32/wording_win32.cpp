/*
 * Gives the Windows wording for the slots that name system facilities: PowerShell's Get-SmbShare
 * for finding share names, the Print Spooler service and the Windows startup entry. Each value
 * fills one gap in a sentence that every system shares.
 */
#include "platform/wording.h"

namespace pellomar::platform::wording {

const std::string_view SYSTEM = "windows";

const std::string_view LAUNCH_AT_LOGIN_ITEM = "Launch at Windows startup";
// Tagged [process] and ending in a newline, like the other process lines written to the relay log.
const std::string_view STARTUP_ENTRY_REPAIRED_LINE =
    "[process] the Windows startup entry named a file that is gone; it now names this program\n";
// A printer of this PC is reached by its SMB share name, which the advice texts below send the
// owner to find.
const std::string_view TARGET_NAME = "share name";
const std::string_view SHARED_PRINTERS = "shared printers";
const std::string_view SHARES_UNREADABLE =
    "Could not read this PC's shared printers (Get-SmbShare failed, timed out, or PowerShell is unavailable). "
    "Try Refresh status again, or run Get-SmbShare in PowerShell on this PC directly.";
const std::string_view SHARE_NOT_FOUND_ADVICE =
    "Run Get-SmbShare in PowerShell on this PC to see the exact share name -- it can differ from the printer's "
    "installed/display name.";
const std::string_view SHARE_NAMES_ADVICE = "(run Get-SmbShare in PowerShell to see the exact names)";
const std::string_view PRINT_SPOOLER = "Windows";
// In the source this is the UNC prefix \\localhost\, so a share named Office reads as
// \\localhost\Office.
const std::string_view SHARED_PRINTER_PREFIX = "\\\\localhost\\";
const std::string_view SHARED_PRINTER_NOUN = "shared printer";
// Writing to a share reports the system's own error instead; kept for the shared sentence.
const std::string_view PRINT_SERVICE_UNREACHABLE =
    "the Print Spooler service cannot be reached. Check that it is running, then print again.";

}  // namespace pellomar::platform::wording
