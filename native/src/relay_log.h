#pragma once
// The relay log, the program's only log.

#include <map>
#include <mutex>
#include <optional>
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

// The lines of a page loaded again after an end that got no line of its own (it keeps ending soon
// after its loads): held until the page has lived RESTART_SETTLED_AFTER, then written, and dropped
// with the page when it ends first. So a page that keeps dying costs the log nothing per load,
// and one that comes back and stays loses none of its lines. One per process, shared as state.
class HeldPageLines {
 public:
  // The most bytes held for one page; a line past them ends the hold, and what was held is
  // written with it.
  static constexpr size_t MAX_BYTES = 64 * 1024;

  // The page of `window` ended: what it held is dropped, and the lines of its next load are held
  // when `hold_next`.
  void page_ended(std::string_view window, bool hold_next);
  // A line that the page of `window` writes: nothing while it is held, else the text to write now.
  std::optional<std::string> take(std::string_view window, std::string line);
  // The page of `window` has settled: the lines it held, to be written; none are held from now on.
  std::string settled(std::string_view window);

 private:
  std::mutex lock_;
  std::map<std::string, std::string, std::less<>> held_;  // the windows whose lines are held
};

// The command append_relay_log(text): one line, held as above for the calling window.
void append_relay_log_command(hosta::Invoke& call);

}  // namespace pellomar
