#pragma once
// Typed shared state: one value per type, reachable from any thread for the life of the process.
// Each value guards itself; the map guards only its own lookups.

#include <cassert>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace pellomar::hosta {

class StateMap {
 public:
  StateMap() = default;
  StateMap(StateMap&& other) noexcept {
    std::unique_lock lock(other.lock_);
    values_ = std::move(other.values_);
  }

  // Registers `value` as the one value of its type; a value registered later replaces it.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::unique_lock lock(lock_);
    values_[std::type_index(typeid(T))] = std::move(value);
  }

  template <class T>
  T* find() const {
    std::shared_lock lock(lock_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  template <class T>
  T& get() const {
    T* value = find<T>();
    assert(value && "state read before it was registered");
    return *value;
  }

 private:
  mutable std::shared_mutex lock_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace pellomar::hosta
