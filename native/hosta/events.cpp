/*
 * Keeps native event listeners with rising ids under a mutex. Notify copies the matching handlers
 * first, so a handler may add or remove listeners without deadlock, and a removal during notify
 * does not stop a handler already copied.
 */
#include "hosta/events.h"

#include <algorithm>

namespace pellomar::hosta {

uint64_t EventListeners::add(std::string event, EventHandler handler) {
  std::lock_guard lock(lock_);
  listeners_.push_back({next_id_, std::move(event), std::move(handler)});
  return next_id_++;
}

void EventListeners::remove(uint64_t id) {
  std::lock_guard lock(lock_);
  std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
}

void EventListeners::notify(std::string_view event, const std::string& payload_json) const {
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(lock_);
    for (const Listener& l : listeners_)
      if (l.event == event) handlers.push_back(l.handler);
  }
  for (const EventHandler& handler : handlers) handler(payload_json);
}

}  // namespace pellomar::hosta
