/*
 * Appends text to relay-log.txt in the program's data folder and builds the lines that tell of
 * page ends and station restarts. HeldPageLines keeps, behind one mutex, a map from window to the
 * text held for it: page_ended opens or drops a hold, take either adds a line to a hold or hands
 * back what should be written now, and settled releases a hold whole. append_relay_log_command
 * passes each line from a page through take, and only what comes back reaches the file.
 */
#include "src/relay_log.h"

#include "platform/platform.h"
#include "platform/supervision.h"
#include "src/data_folder.h"
#include "src/log_text.h"

namespace pellomar {

Status append_relay_log(const hosta::App& app, std::string_view text) {
  return append_relay_log(app.package().identifier, text);
}

// Resolves the data file path and creates its parent folder before appending. Each step returns
// its own failure sentence at once, so nothing is written when the path or the folder fails.
Status append_relay_log(std::string_view identifier, std::string_view text) {
  auto path = data_file_path(identifier, "relay-log.txt");
  if (!path) return Failure{path.error()};
  if (auto folder = ensure_parent_folder(path.value()); !folder) return folder;
  auto written = platform::append_file(path.value(), plain_log_text(text));
  if (!written) return Status::fail(platform::file_error_text(path.value(), written.error().code));
  return {};
}

// A cause outside the three listed values falls out of the switch and gives an empty text.
static std::string_view cause_text(hosta::PageEndCause cause) {
  switch (cause) {
    case hosta::PageEndCause::Crashed: return "its process crashed";
    case hosta::PageEndCause::MemoryLimit: return "its process went over its memory limit";
    case hosta::PageEndCause::Ended: return "its process was ended";
  }
  return "";
}

// " in 4 s" after a wait, nothing at once.
static std::string after_text(std::chrono::milliseconds wait) {
  // Whole seconds rounded up, so any non-zero wait shows at least 1 s: 3001 ms gives (3001 + 999)
  // / 1000 = 4, so " in 4 s".
  if (wait.count() == 0) return "";
  return " in " + std::to_string((wait.count() + 999) / 1000) + " s";
}

static std::string next_text(const hosta::PageEnd& end) {
  switch (end.next) {
    case hosta::PageEnd::Next::Reload: return "loading it again" + after_text(end.wait);
    case hosta::PageEnd::Next::CloseWindow: return "the window is closed";
  }
  return "";
}

// `head` with how many ends in a row there were, `next` and the ends the log did not tell of.
static std::string end_line(std::string head, int in_a_row, const std::string& next, int untold) {
  // For example, in_a_row 3 and untold 2 give "head (3 times in a row); next; 2 ends since the
  // last such line were not written". When in_a_row is 1 or untold is 0, that part is left out.
  if (in_a_row > 1) head += " (" + std::to_string(in_a_row) + " times in a row)";
  head += "; " + next;
  if (untold == 1) head += "; 1 end since the last such line was not written";
  if (untold > 1) head += "; " + std::to_string(untold) + " ends since the last such line were not written";
  return head + "\n";
}

std::string page_ended_line(const hosta::PageEnd& end) {
  return end_line("[process] the page of the window " + end.window + " stopped: " + std::string(cause_text(end.cause)),
                  end.in_a_row, next_text(end), end.untold);
}

std::string station_restarting_line(const hosta::ProcessRestart& restart) {
  // When the platform has no name for the signal, only its number is shown and the parentheses are
  // left out.
  const std::string name = platform::signal_name(restart.signal);
  return end_line("[process] the station ended by signal " + std::to_string(restart.signal) +
                      (name.empty() ? "" : " (" + name + ")"),
                  restart.restart.in_a_row, "starting it again" + after_text(restart.restart.wait),
                  restart.restart.untold);
}

// Any earlier hold is erased first, so a new hold always starts empty. An entry in held_, even one
// with empty text, is what marks a window as held.
void HeldPageLines::page_ended(std::string_view window, bool hold_next) {
  std::lock_guard lock(lock_);
  auto it = held_.find(window);
  if (it != held_.end()) held_.erase(it);
  if (hold_next) held_.emplace(window, std::string());
}

std::optional<std::string> HeldPageLines::take(std::string_view window, std::string line) {
  std::lock_guard lock(lock_);
  auto it = held_.find(window);
  if (it == held_.end()) return line;
  // Example: with 64,000 bytes held, a 2,000-byte line makes 66,000 > 65,536, so the held text and
  // the line come back together and the hold ends. Later lines are then returned at once.
  if (it->second.size() + line.size() <= MAX_BYTES) {
    it->second += line;
    return std::nullopt;
  }
  std::string text = std::move(it->second) + line;
  held_.erase(it);
  return text;
}

// Returns an empty string both when the window had no hold and when its hold collected no lines.
std::string HeldPageLines::settled(std::string_view window) {
  std::lock_guard lock(lock_);
  auto it = held_.find(window);
  if (it == held_.end()) return {};
  std::string text = std::move(it->second);
  held_.erase(it);
  return text;
}

void append_relay_log_command(hosta::Invoke& call) {
  auto args = hosta::take_args(call, hosta::arg("text", json_read::read_string));
  if (!args) return;
  const auto& [text] = *args;
  const auto line = call.app->state().get<HeldPageLines>().take(call.window, one_log_line(text));
  // A nullopt from take means the line was kept in the hold, so the call succeeds without writing
  // anything.
  if (!line) return call.responder.resolve(nullptr);
  auto appended = append_relay_log(*call.app, *line);
  if (!appended) return call.responder.reject(appended.error());
  call.responder.resolve(nullptr);
}

}  // namespace pellomar
