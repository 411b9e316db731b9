#pragma once
// One call from a page: its command name, its arguments and the responder that answers it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "../src/result.h"
#include "app.h"
#include "json_read.h"

namespace hosta {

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
  Responder(Responder&&) = default;
  Responder& operator=(Responder&&) = default;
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

// Reads the argument `key` of `call` with `read`, or gives the argument-error sentence
// "invalid args `{key}` for command `{command}`: {cause}".
template <class T>
Result<T> read_arg(const Invoke& call, std::string_view key, Result<T> (*read)(const Json&));

// The argument `key` when it is there and not null; none when it is missing or null.
template <class T>
Result<std::optional<T>> read_optional_arg(const Invoke& call, std::string_view key, Result<T> (*read)(const Json&));

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);

namespace detail {
// The value under `key`, or the cause of its absence.
Result<const Json*> arg_value(const Invoke& call, std::string_view key);
}

template <class T>
Result<T> read_arg(const Invoke& call, std::string_view key, Result<T> (*read)(const Json&)) {
  auto value = detail::arg_value(call, key);
  if (!value) return Result<T>::fail(value.error());
  auto read_value = read(*value.value());
  if (!read_value) return Result<T>::fail(invalid_args(key, call.command, read_value.error()));
  return read_value;
}

template <class T>
Result<std::optional<T>> read_optional_arg(const Invoke& call, std::string_view key, Result<T> (*read)(const Json&)) {
  using R = Result<std::optional<T>>;
  const Json* args = std::get_if<Json>(&call.body);
  if (args && args->is_object()) {
    auto it = args->find(key);
    if (it == args->end() || it->is_null()) return R(std::nullopt);
  }
  auto value = read_arg(call, key, read);
  if (!value) return R::fail(value.error());
  return R(std::move(value).value());
}

}  // namespace hosta
