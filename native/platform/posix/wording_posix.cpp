/*
 * Linux texts for the shared wording names. Printers are spoken of as CUPS queues, and the
 * messages point to lpstat -p and systemctl for checking them.
 */
#include "platform/wording.h"

namespace pellomar::platform::wording {

const std::string_view SYSTEM = "linux";

const std::string_view LAUNCH_AT_LOGIN_ITEM = "Launch at login";
// Ends in a newline, unlike the other texts, so it is written out as a whole log line.
const std::string_view STARTUP_ENTRY_REPAIRED_LINE =
    "[process] the autostart entry named a file that is gone; it now names this program\n";
const std::string_view TARGET_NAME = "CUPS queue name";
const std::string_view SHARED_PRINTERS = "CUPS queues";
// Covers every way the queue list can fail, since the caller gets only one failure for all of
// them.
const std::string_view SHARES_UNREADABLE =
    "Could not read this PC's CUPS queues (the queue list failed, timed out, or CUPS is unavailable). "
    "Try Refresh status again, or run lpstat -p on this PC directly.";
const std::string_view SHARE_NOT_FOUND_ADVICE =
    "Run lpstat -p on this PC to see the exact queue name -- it can differ from the printer's installed/display "
    "name.";
const std::string_view SHARE_NAMES_ADVICE = "(run lpstat -p to see the exact queue names)";
const std::string_view PRINT_SPOOLER = "CUPS";
const std::string_view SHARED_PRINTER_PREFIX = "the CUPS queue ";
const std::string_view SHARED_PRINTER_NOUN = "CUPS queue";
// Starts in lower case, so it can follow other text in a sentence.
const std::string_view PRINT_SERVICE_UNREACHABLE =
    "the CUPS scheduler on this PC cannot be reached. Check that CUPS is running (sudo systemctl start cups starts "
    "it), then print again.";

}  // namespace pellomar::platform::wording
