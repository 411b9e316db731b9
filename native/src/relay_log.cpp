#include "src/relay_log.h"

#include "platform/platform.h"
#include "src/data_folder.h"
#include "src/log_text.h"

namespace pellomar {

Status append_relay_log(const hosta::App& app, std::string_view text) {
  auto path = data_file_path(app, "relay-log.txt");
  if (!path) return Failure{path.error()};
  if (auto folder = ensure_parent_folder(path.value()); !folder) return folder;
  auto written = platform::append_file(path.value(), plain_log_text(text));
  if (!written) return Status::fail(platform::file_error_text(path.value(), written.error().code));
  return {};
}

static std::string_view cause_text(hosta::PageEndCause cause) {
  switch (cause) {
    case hosta::PageEndCause::Crashed: return "its process crashed";
    case hosta::PageEndCause::MemoryLimit: return "its process went over its memory limit";
    case hosta::PageEndCause::Ended: return "its process was ended";
  }
  return "";
}

static std::string next_text(const hosta::PageEnd& end) {
  switch (end.next) {
    case hosta::PageEnd::Next::Reload:
      if (end.wait.count() == 0) return "loading it again";
      return "loading it again in " + std::to_string((end.wait.count() + 999) / 1000) + " s";
    case hosta::PageEnd::Next::CloseWindow: return "the window is closed";
  }
  return "";
}

std::string page_ended_line(const hosta::PageEnd& end) {
  std::string line =
      "[process] the page of the window " + end.window + " stopped: " + std::string(cause_text(end.cause));
  if (end.in_a_row > 1) line += " (" + std::to_string(end.in_a_row) + " times in a row)";
  line += "; " + next_text(end);
  if (end.untold == 1) line += "; 1 end since the last such line was not written";
  if (end.untold > 1) line += "; " + std::to_string(end.untold) + " ends since the last such line were not written";
  return line + "\n";
}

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
  if (it->second.size() + line.size() <= MAX_BYTES) {
    it->second += line;
    return std::nullopt;
  }
  std::string text = std::move(it->second) + line;
  held_.erase(it);
  return text;
}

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
  if (!line) return call.responder.resolve(nullptr);
  auto appended = append_relay_log(*call.app, *line);
  if (!appended) return call.responder.reject(appended.error());
  call.responder.resolve(nullptr);
}

}  // namespace pellomar
