#pragma once
// Typed shared state: one value per type, registered before the application runs and reachable
// from any thread for the life of the process. Each value guards itself.

#include <cassert>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace hosta {

class StateMap {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    values_[std::type_index(typeid(T))] = std::move(value);
  }

  template <class T>
  T* find() const {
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
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace hosta
