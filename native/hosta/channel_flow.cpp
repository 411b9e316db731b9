/*
 * Tracks the cost of a channel's items that were sent but not yet taken by the page, and wakes one
 * waiting sender once that cost falls below the budget or the flow closes. A registry keyed by
 * window and channel id finds each flow when the page reports, holding it weakly so a flow lives
 * only as long as its channel's copies.
 */
#include "hosta/channel_flow.h"

#include <iterator>
#include <vector>

namespace pellomar::hosta {

void ChannelFlow::sent(uint64_t index, size_t bytes) {
  std::lock_guard lock(lock_);
  // Each item counts its text plus CHANNEL_ITEM_COST, so 100 bytes of JSON count as 1124.
  items_.emplace_back(index, bytes + CHANNEL_ITEM_COST);
  outstanding_ += bytes + CHANNEL_ITEM_COST;
}

void ChannelFlow::taken(uint64_t index) {
  std::function<void()> ready;
  {
    std::lock_guard lock(lock_);
    // Reports are cumulative: taking index 5 frees every queued item numbered 5 or less, and a
    // repeated or older report frees nothing.
    while (!items_.empty() && items_.front().first <= index) {
      outstanding_ -= items_.front().second;
      items_.pop_front();
    }
    // The waiter is moved out under the lock and called after it, so it may call back into this
    // flow.
    if (waiter_ && outstanding_ < budget_) ready = std::exchange(waiter_, nullptr);
  }
  if (ready) ready();
}

bool ChannelFlow::has_room() const {
  std::lock_guard lock(lock_);
  // A closed flow reports room, so a sender checking it goes on and then finds its send refused.
  return closed_ || outstanding_ < budget_;
}

size_t ChannelFlow::outstanding() const {
  std::lock_guard lock(lock_);
  return outstanding_;
}

void ChannelFlow::when_room(std::function<void()> ready) {
  {
    std::lock_guard lock(lock_);
    if (!closed_ && outstanding_ >= budget_) {
      waiter_ = std::move(ready);
      return;
    }
  }
  ready();
}

void ChannelFlow::close() {
  std::function<void()> ready;
  {
    std::lock_guard lock(lock_);
    closed_ = true;
    ready = std::exchange(waiter_, nullptr);
  }
  if (ready) ready();
}

bool ChannelFlow::closed() const {
  std::lock_guard lock(lock_);
  return closed_;
}

std::shared_ptr<ChannelFlow> ChannelFlows::open(std::string window, uint64_t channel) {
  auto flow = std::make_shared<ChannelFlow>();
  std::lock_guard lock(lock_);
  // Dead entries are pruned on each open, keeping the map from growing with channels nobody holds.
  std::erase_if(flows_, [](const auto& entry) { return entry.second.expired(); });
  flows_[{std::move(window), channel}] = flow;
  return flow;
}

void ChannelFlows::taken(std::string_view window, uint64_t channel, uint64_t index) {
  std::shared_ptr<ChannelFlow> flow;
  {
    std::lock_guard lock(lock_);
    auto found = flows_.find(std::pair{std::string(window), channel});
    // An unknown or expired flow makes the report do nothing.
    if (found != flows_.end()) flow = found->second.lock();
  }
  if (flow) flow->taken(index);
}

void ChannelFlows::close_window(std::string_view window) {
  std::vector<std::shared_ptr<ChannelFlow>> closing;
  {
    std::lock_guard lock(lock_);
    std::erase_if(flows_, [&](const auto& entry) {
      if (entry.first.first != window) return false;
      if (auto flow = entry.second.lock()) closing.push_back(std::move(flow));
      return true;
    });
  }
  // Outside the lock: a waiter woken here may open or report a channel.
  for (const auto& flow : closing) flow->close();
}

}  // namespace pellomar::hosta
