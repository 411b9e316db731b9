/*
 * Queues channel items from any thread and lets one delivery at a time drain them into per-window
 * JSON batches. The delivering_ flag makes only the add that finds no delivery running ask for
 * one.
 */
#include "hosta/channel_outbox.h"

#include <algorithm>

namespace pellomar::hosta {

bool ChannelOutbox::add(std::string_view window, uint64_t channel, uint64_t index, std::string item_json,
                        std::shared_ptr<const ChannelFlow> flow) {
  std::lock_guard lock(lock_);
  items_.push_back({std::string(window), channel, index, std::move(item_json), std::move(flow)});
  return !std::exchange(delivering_, true);
}

std::vector<ChannelOutbox::Batch> ChannelOutbox::take(size_t max_bytes, bool& more) {
  std::deque<Item> taking;
  {
    std::lock_guard lock(lock_);
    size_t bytes = 0;
    // The first item is taken even when larger than max_bytes: with a limit of 10 and items of 6
    // and 6, only the first goes.
    while (!items_.empty() && (taking.empty() || bytes + items_.front().json.size() <= max_bytes)) {
      bytes += items_.front().json.size();
      taking.push_back(std::move(items_.front()));
      items_.pop_front();
    }
    more = !items_.empty();
    // The flag stays set while items remain, so adds during the drain do not start a second
    // delivery.
    delivering_ = more;
  }
  std::vector<Batch> batches;
  for (const Item& item : taking) {
    if (item.flow->closed()) continue;
    auto batch = std::ranges::find(batches, item.window, &Batch::window);
    if (batch == batches.end()) batch = batches.insert(batches.end(), Batch{item.window, "["});
    // Items holds just "[" until its first entry, so the size test puts commas between later
    // entries only.
    if (batch->items.size() > 1) batch->items += ',';
    batch->items += '[' + std::to_string(item.channel) + ',' + std::to_string(item.index) + ',' + item.json + ']';
  }
  for (Batch& batch : batches) batch.items += ']';
  return batches;
}

}  // namespace pellomar::hosta
