#pragma once
// Native listeners of the application's events.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::hosta {

using EventHandler = std::function<void(const std::string& payload_json)>;

class EventListeners {
 public:
  uint64_t add(std::string event, EventHandler handler);
  void remove(uint64_t id);
  // Calls every handler of `event` in the order they were added, outside the lock.
  void notify(std::string_view event, const std::string& payload_json) const;

 private:
  struct Listener {
    uint64_t id;
    std::string event;
    EventHandler handler;
  };
  mutable std::mutex lock_;
  std::vector<Listener> listeners_;
  uint64_t next_id_ = 1;
};

}  // namespace pellomar::hosta
