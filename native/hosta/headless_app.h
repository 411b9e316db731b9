#pragma once
// An application handle without a display: state, events and the runtime, but no windows.
// The developer tools and the tests run commands through it.

#include <functional>
#include <mutex>

#include "app.h"

namespace hosta {

class HeadlessApp final : public App {
 public:
  using EventSink = std::function<void(std::string_view event, const std::string& payload_json)>;

  HeadlessApp(PackageInfo package, EventSink on_event, unsigned task_threads = 4, unsigned blocking_threads = 4);

  const PackageInfo& package() const override { return package_; }
  StateMap& state() override { return state_; }
  Runtime& runtime() override { return runtime_; }
  Status emit(std::string_view event, const std::string& payload_json) override;
  bool show_window(std::string_view) override { return false; }
  Status create_window(const WindowSpec& spec) override;
  void exit(int code) override { exit_code_ = code; }

  std::optional<int> exit_code() const { return exit_code_; }

 private:
  PackageInfo package_;
  EventSink on_event_;
  std::mutex event_lock_;
  StateMap state_;
  std::optional<int> exit_code_;
  Runtime runtime_;  // last: its threads stop before the rest goes
};

}  // namespace hosta
