#pragma once
// The relay log, the program's only log.

#include <string>
#include <string_view>

#include "base/result.h"
#include "hosta/app.h"
#include "hosta/invoke.h"
#include "hosta/page_restarts.h"
#include "hosta/supervisor.h"

namespace pellomar {

// Appends `text`, passed through the log filter, to relay-log.txt in one write: no lock, no
// buffering, nothing added. Fails with "unknown path" or "{path}: {system error text}".
Status append_relay_log(const hosta::App& app, std::string_view text);
// The same for the program with `identifier`, where there is no application (its supervisor).
Status append_relay_log(std::string_view identifier, std::string_view text);

// The line, with its line feed, that tells of a window's page that ended on its own, of what the
// shell does next and of the ends since the last such line that were not written.
std::string page_ended_line(const hosta::PageEnd& end);

// The line, with its line feed, that tells of the station's process ended by a crash, of its
// next start and of the ends since the last such line that were not written.
std::string station_restarting_line(const hosta::ProcessRestart& restart);

// The command append_relay_log(text).
void append_relay_log_command(hosta::Invoke& call);

}  // namespace pellomar
