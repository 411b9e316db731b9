#pragma once
// An application handle without a display: state, events, the runtime and an in-memory tray,
// but no windows. The developer tools and the tests run commands through it.

#include <functional>
#include <mutex>

#include "hosta/app.h"

namespace pellomar::hosta {

// A tray entry kept in memory, so tests can read what the program set.
class HeadlessMenuItem final : public MenuItem {
 public:
  explicit HeadlessMenuItem(MenuEntry entry) : entry_(std::move(entry)) {}
  Status set_text(const std::string& text) override;
  Status set_enabled(bool enabled) override;
  Status set_checked(bool checked) override;
  MenuEntry entry() const;

 private:
  mutable std::mutex lock_;
  MenuEntry entry_;
};

class HeadlessApp final : public App {
 public:
  using EventSink = std::function<void(std::string_view event, const std::string& payload_json)>;
  using MessageBoxHook = std::function<void(const std::string& title, const std::string& text)>;
  using ChannelSink =
      std::function<void(std::string_view window, uint64_t channel, uint64_t index, const std::string& item_json)>;

  HeadlessApp(PackageInfo package, EventSink on_event, unsigned task_threads = 4, unsigned blocking_threads = 4);

  const PackageInfo& package() const override { return package_; }
  StateMap& state() override { return state_; }
  Runtime& runtime() override { return runtime_; }
  Status emit(std::string_view event, const std::string& payload_json) override;
  uint64_t listen(std::string event, EventHandler handler) override;
  void unlisten(uint64_t id) override { listeners_.remove(id); }
  Status send_to_channel(std::string_view window, uint64_t channel, uint64_t index, const std::string& item_json,
                         std::shared_ptr<const ChannelFlow> flow) override;
  bool show_window(std::string_view) override { return false; }
  Status create_window(const WindowSpec& spec) override;
  Result<MenuItems> create_tray(TraySpec spec) override;
  void message_box(const std::string& title, const std::string& text) override;
  void exit(int code) override { exit_code_ = code; }

  std::optional<int> exit_code() const { return exit_code_; }
  // Receives what commands send to channels; without one, items are dropped. An item counts as
  // taken once the sink returns.
  void on_channel(ChannelSink sink) { channel_sink_ = std::move(sink); }
  // Runs instead of showing a box; without one, message_box returns at once.
  void on_message_box(MessageBoxHook hook) { message_box_hook_ = std::move(hook); }
  // The tray as built: its spec and the entries in menu order (separators included), or null.
  const TraySpec* tray() const { return tray_ ? &*tray_ : nullptr; }
  std::vector<MenuEntry> tray_entries() const;
  // Clicks the entry with this id as the shell would, when it is enabled.
  void click_tray(const std::string& id);

 private:
  PackageInfo package_;
  EventSink on_event_;
  std::mutex event_lock_;
  EventListeners listeners_;
  StateMap state_;
  std::optional<int> exit_code_;
  MessageBoxHook message_box_hook_;
  ChannelSink channel_sink_;
  std::optional<TraySpec> tray_;
  std::vector<std::shared_ptr<HeadlessMenuItem>> tray_items_;
  Runtime runtime_;  // last: its threads stop before the rest goes
};

}  // namespace pellomar::hosta
