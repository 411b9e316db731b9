#pragma once
// How much of a channel's items a page has yet to take. The page hands back the number of the
// last item its handler has run; a sender that can wait (a socket's reads) holds off while more
// than the budget is outstanding, so a fast server is slowed by TCP instead of filling the page.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace pellomar::hosta {

// Outstanding bytes after which a channel's sender waits; one more item may still be on its way.
inline constexpr size_t CHANNEL_BUDGET = 2 << 20;
// What every item costs the page beyond its text: its object and its handler's run.
inline constexpr size_t CHANNEL_ITEM_COST = 1024;

class ChannelFlow {
 public:
  explicit ChannelFlow(size_t budget = CHANNEL_BUDGET) : budget_(budget) {}

  void sent(uint64_t index, size_t bytes);
  // The page has taken every item up to this one.
  void taken(uint64_t index);
  bool has_room() const;
  size_t outstanding() const;
  // Calls `ready` once there is room: at once, or on the thread whose `taken` makes it. A later
  // call replaces a waiter not yet called.
  void when_room(std::function<void()> ready);
  // The page that took the items has gone: nothing more reaches it, and a sender waiting for
  // room goes on at once (to find its work ended).
  void close();
  bool closed() const;

 private:
  mutable std::mutex lock_;
  const size_t budget_;
  size_t outstanding_ = 0;
  std::deque<std::pair<uint64_t, size_t>> items_;  // index, cost; in sending order
  std::function<void()> waiter_;
  bool closed_ = false;
};

// The flows of the channels that are still in use, found by window and channel id when the
// page reports what it has taken.
class ChannelFlows {
 public:
  std::shared_ptr<ChannelFlow> open(std::string window, uint64_t channel);
  void taken(std::string_view window, uint64_t channel, uint64_t index);
  // The page of `window` has gone: its flows are closed and forgotten, so the page loaded next
  // in that window starts with channels of its own under the same ids.
  void close_window(std::string_view window);

 private:
  std::mutex lock_;
  std::map<std::pair<std::string, uint64_t>, std::weak_ptr<ChannelFlow>> flows_;
};

}  // namespace pellomar::hosta
