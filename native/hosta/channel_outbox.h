#pragma once
// Channel items on their way to the pages, gathered so that a page receives all that waits for it
// in one script call per batch. Evaluating a script per item made a flood of small items cost the
// page's engine a compiled script each, faster than it collected them.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hosta/channel_flow.h"

namespace pellomar::hosta {

// Text of items a batch holds at most, unless one item alone is larger.
inline constexpr size_t CHANNEL_BATCH_BYTES = 1 << 20;

class ChannelOutbox {
 public:
  struct Batch {
    std::string window;
    std::string items;  // JSON text: [[channel, index, item], ...] in the order they were added
  };

  // Queues one item (JSON text) from any thread. True when no delivery was under way: the
  // caller then arranges one, which calls `take` until it answers that nothing is left.
  bool add(std::string_view window, uint64_t channel, uint64_t index, std::string item_json,
           std::shared_ptr<const ChannelFlow> flow);
  // The oldest items, at most `max_bytes` of their text (at least one item), one batch per window
  // in the order the windows first appear. Items whose flow has closed are dropped: their page has
  // gone. `more` is set while items are left; once clear, the next `add` answers true again.
  std::vector<Batch> take(size_t max_bytes, bool& more);

 private:
  struct Item {
    std::string window;
    uint64_t channel;
    uint64_t index;
    std::string json;
    std::shared_ptr<const ChannelFlow> flow;
  };
  std::mutex lock_;
  std::deque<Item> items_;
  bool delivering_ = false;
};

}  // namespace pellomar::hosta
