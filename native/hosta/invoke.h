#pragma once
// One call from a page: its command name, its arguments and the responder that answers it.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_read.h"
#include "base/result.h"
#include "hosta/app.h"

namespace pellomar::hosta {

using Json = nlohmann::json;

// Arguments arrive as a JSON value (an object of named arguments) or, from a raw channel, bytes.
using InvokeBody = std::variant<Json, std::vector<uint8_t>>;

struct Answer {
  bool ok;
  std::string json;  // compact JSON text: the result, or the rejection (a string holding one sentence)
};

// Answers a call exactly once. A responder dropped unanswered rejects its call, so no page
// waits forever on a command that lost its answer.
class Responder {
 public:
  using Deliver = std::function<void(Answer)>;
  explicit Responder(Deliver deliver) : deliver_(std::move(deliver)) {}
  // A responder moved from answers nothing: only the one it moved to answers the call.
  Responder(Responder&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept {
    if (this != &other) deliver_ = std::exchange(other.deliver_, nullptr);
    return *this;
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(const Json& value);
  // Resolves with JSON text that is already written (keeps its member order).
  void resolve_json_text(std::string json) { answer({true, std::move(json)}); }
  void reject(const std::string& sentence);
  // Resolves with the value, or rejects with the error sentence.
  void respond(Result<Json> outcome);
  // Resolves with null, or rejects with the error sentence.
  void respond(const Status& outcome);

 private:
  void answer(Answer a);
  Deliver deliver_;
};

struct Invoke {
  std::string command;
  InvokeBody body;
  App* app;
  Responder responder;
  std::string window = {};  // label of the calling window; empty for native callers
};

// Compact JSON text as answers and events carry it (UTF-8, invalid bytes replaced).
std::string compact_json(const Json& value);

// "Command {} not found": the bridge's answer to a name that no handler took.
std::string command_not_found(std::string_view command);

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);

// "The command {} failed: {}", or without a cause "The command {} failed.".
std::string command_failed(std::string_view command, std::string_view cause);

// Runs `command` on the call. An exception it lets escape rejects the call (when nothing answered
// it yet) instead of ending the process: no single call may take the station down.
template <class F>
void run_guarded(Invoke& call, F&& command) noexcept {
  try {
    std::forward<F>(command)(call);
  } catch (const std::exception& fault) {
    call.responder.reject(command_failed(call.command, fault.what()));
  } catch (...) {
    call.responder.reject(command_failed(call.command, {}));
  }
}

// Starts `command` as a task of the call's application runtime, with the whole call moved into
// it and guarded as run_guarded guards it; returns at once.
void spawn_guarded(Invoke call, void (*command)(Invoke& call));

// One argument of a command: its key and its reader. arg() must be there; optional_arg() may be
// missing or null (read as none).
template <class T>
struct RequiredArg {
  using Value = T;
  std::string_view key;
  Result<T> (*read)(const Json&);
};
template <class T>
struct OptionalArg {
  using Value = std::optional<T>;
  std::string_view key;
  Result<T> (*read)(const Json&);
};
template <class T>
RequiredArg<T> arg(std::string_view key, Result<T> (*read)(const Json&)) {
  return {key, read};
}
template <class T>
OptionalArg<T> optional_arg(std::string_view key, Result<T> (*read)(const Json&)) {
  return {key, read};
}

// Reads the listed arguments in order into a tuple; the first argument error stops the reading
// and is the result: "invalid args `{key}` for command `{command}`: {cause}".
template <class... Args>
Result<std::tuple<typename Args::Value...>> read_args(const Invoke& call, const Args&... args);

// read_args, with the first argument error rejecting the call; none then.
template <class... Args>
std::optional<std::tuple<typename Args::Value...>> take_args(Invoke& call, const Args&... args);

namespace detail {
// The value under `key`, or the cause of its absence.
Result<const Json*> arg_value(const Invoke& call, std::string_view key);

// The argument `key` of `call` read with `read`, or the argument-error sentence.
template <class T>
Result<T> read_arg(const Invoke& call, std::string_view key, Result<T> (*read)(const Json&)) {
  auto value = detail::arg_value(call, key);
  if (!value) return Failure{value.error()};
  auto read_value = read(*value.value());
  if (!read_value) return Result<T>::fail(invalid_args(key, call.command, read_value.error()));
  return read_value;
}

// The argument `key` when it is there and not null; none when it is missing or null.
template <class T>
Result<std::optional<T>> read_optional_arg(const Invoke& call, std::string_view key, Result<T> (*read)(const Json&)) {
  using R = Result<std::optional<T>>;
  const Json* args = std::get_if<Json>(&call.body);
  if (args && args->is_object()) {
    auto it = args->find(key);
    if (it == args->end() || it->is_null()) return R(std::nullopt);
  }
  auto value = read_arg(call, key, read);
  if (!value) return Failure{value.error()};
  return R(std::move(value).value());
}

template <class T>
Result<T> read_one(const Invoke& call, const RequiredArg<T>& arg) {
  return read_arg(call, arg.key, arg.read);
}
template <class T>
Result<std::optional<T>> read_one(const Invoke& call, const OptionalArg<T>& arg) {
  return read_optional_arg(call, arg.key, arg.read);
}
}  // namespace detail

template <class... Args>
Result<std::tuple<typename Args::Value...>> read_args(const Invoke& call, const Args&... args) {
  std::tuple<std::optional<typename Args::Value>...> slots;
  std::string error;
  auto read_into = [&](auto& slot, const auto& arg) {
    auto value = detail::read_one(call, arg);
    if (!value) {
      error = value.error();
      return false;
    }
    slot.emplace(std::move(value).value());
    return true;
  };
  const bool all_read = std::apply([&](auto&... slot) { return (read_into(slot, args) && ...); }, slots);
  if (!all_read) return Failure{std::move(error)};
  return std::apply([](auto&... slot) { return std::tuple<typename Args::Value...>(std::move(*slot)...); }, slots);
}

template <class... Args>
std::optional<std::tuple<typename Args::Value...>> take_args(Invoke& call, const Args&... args) {
  auto values = read_args(call, args...);
  if (!values) {
    call.responder.reject(values.error());
    return std::nullopt;
  }
  return std::move(values).value();
}

}  // namespace pellomar::hosta
