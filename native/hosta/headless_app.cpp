#include "headless_app.h"

namespace hosta {

HeadlessApp::HeadlessApp(PackageInfo package, EventSink on_event, unsigned task_threads,
                         unsigned blocking_threads)
    : package_(std::move(package)), on_event_(std::move(on_event)), runtime_(task_threads, blocking_threads) {}

Status HeadlessApp::emit(std::string_view event, const std::string& payload_json) {
  std::lock_guard lock(event_lock_);
  if (on_event_) on_event_(event, payload_json);
  return {};
}

Status HeadlessApp::create_window(const WindowSpec& spec) {
  return Status::fail("hosta cannot open the window " + spec.label + " without a display.");
}

}  // namespace hosta
