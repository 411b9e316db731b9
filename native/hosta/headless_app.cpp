/*
 * Implements the shell without a display. Events go to an optional sink and then to the listeners,
 * and channel items go to an optional sink. Window creation always fails, while the tray is only
 * recorded and its clicks are simulated through click_tray. Menu items keep their entry under a
 * lock, so changes made from any thread can be read back through tray_entries.
 */
#include "hosta/headless_app.h"

namespace pellomar::hosta {

Status HeadlessMenuItem::set_text(const std::string& text) {
  std::lock_guard lock(lock_);
  entry_.text = text;
  return {};
}

Status HeadlessMenuItem::set_enabled(bool enabled) {
  std::lock_guard lock(lock_);
  entry_.enabled = enabled;
  return {};
}

Status HeadlessMenuItem::set_checked(bool checked) {
  std::lock_guard lock(lock_);
  entry_.checked = checked;
  return {};
}

MenuEntry HeadlessMenuItem::entry() const {
  std::lock_guard lock(lock_);
  return entry_;
}

HeadlessApp::HeadlessApp(PackageInfo package, EventSink on_event, unsigned task_threads, unsigned blocking_threads)
    : package_(std::move(package)), on_event_(std::move(on_event)), runtime_(task_threads, blocking_threads) {}

Status HeadlessApp::emit(std::string_view event, const std::string& payload_json) {
  {
    std::lock_guard lock(event_lock_);
    if (on_event_) on_event_(event, payload_json);
  }
  listeners_.notify(event, payload_json);
  return {};
}

uint64_t HeadlessApp::listen(std::string event, EventHandler handler) {
  return listeners_.add(std::move(event), std::move(handler));
}

Status HeadlessApp::send_to_channel(std::string_view window, uint64_t channel, uint64_t index,
                                    const std::string& item_json, std::shared_ptr<const ChannelFlow> flow) {
  // An item for a closed flow is dropped without reaching the sink or being marked taken.
  if (flow->closed()) return {};
  if (channel_sink_) channel_sink_(window, channel, index, item_json);
  // The sink has taken the item once it returns.
  channel_flows().taken(window, channel, index);
  return {};
}

Status HeadlessApp::create_window(const WindowSpec& spec) {
  return Status::fail("hosta cannot open the window " + spec.label + " without a display.");
}

Result<MenuItems> HeadlessApp::create_tray(TraySpec spec) {
  if (tray_) return Result<MenuItems>::fail("hosta has built the tray already.");
  MenuItems items;
  for (const MenuEntry& entry : spec.menu) {
    auto item = std::make_shared<HeadlessMenuItem>(entry);
    tray_items_.push_back(item);
    // Separators are stored as items too, so tray_entries lists every entry, yet the caller gets
    // null for them, as with the GTK tray.
    items.push_back(entry.kind == MenuKind::Separator ? nullptr : item);
  }
  tray_ = std::move(spec);
  return items;
}

std::vector<MenuEntry> HeadlessApp::tray_entries() const {
  std::vector<MenuEntry> entries;
  for (const auto& item : tray_items_) entries.push_back(item->entry());
  return entries;
}

void HeadlessApp::click_tray(const std::string& id) {
  if (!tray_) return;
  for (const auto& item : tray_items_) {
    const MenuEntry entry = item->entry();
    // An unknown id, a disabled entry or a separator is ignored; only the first enabled entry with
    // the id fires the callback.
    if (entry.id == id && entry.enabled && entry.kind != MenuKind::Separator) {
      tray_->on_menu_event(*this, id);
      return;
    }
  }
}

void HeadlessApp::message_box(const std::string& title, const std::string& text) {
  if (message_box_hook_) message_box_hook_(title, text);
}

}  // namespace pellomar::hosta
