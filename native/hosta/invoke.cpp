/*
 * Implements the responder that carries each call's single answer, the fixed error sentences for
 * commands, and the lookup of one named argument in a call's JSON body. Every answering path
 * (resolve, reject, both respond overloads and the destructor) goes through answer(), which hands
 * the Answer to the deliver callback and clears it, so any later answer does nothing.
 * spawn_guarded moves the whole call into a runtime task, so the responder lives exactly as long
 * as that task.
 */
#include "hosta/invoke.h"

namespace pellomar::hosta {

Responder::~Responder() {
  if (deliver_) reject("The command ended without an answer.");
}

// dump(-1) writes no indentation or line breaks, and the replace handler turns invalid UTF-8 into
// U+FFFD instead of throwing, so a bad byte cannot cost the call its answer.
std::string compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void Responder::resolve(const Json& value) { answer({true, compact_json(value)}); }

void Responder::reject(const std::string& sentence) { answer({false, compact_json(Json(sentence))}); }

void Responder::answer(Answer a) {
  if (!deliver_) return;  // answered already
  // A moved-from std::function is left unspecified, so deliver_ is cleared explicitly; clearing it
  // before the call means an answer attempted from inside deliver finds nothing and returns.
  Deliver deliver = std::move(deliver_);
  deliver_ = nullptr;
  deliver(std::move(a));
}

void Responder::respond(Result<Json> outcome) {
  if (outcome) {
    resolve(std::move(outcome).value());
  } else {
    reject(outcome.error());
  }
}

void Responder::respond(const Status& outcome) {
  if (outcome) {
    resolve(nullptr);
  } else {
    reject(outcome.error());
  }
}

std::string command_not_found(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(cause);
}

std::string command_failed(std::string_view command, std::string_view cause) {
  const std::string head = "The command " + std::string(command) + " failed";
  // With an empty cause, command "open" gives "The command open failed." with a full stop instead
  // of a colon.
  return cause.empty() ? head + "." : head + ": " + std::string(cause);
}

void spawn_guarded(Invoke call, void (*command)(Invoke& call)) {
  Runtime& runtime = call.app->runtime();
  // The call is moved into the lambda, so its responder travels with the task; mutable lets
  // run_guarded take it by non-const reference.
  runtime.spawn([command, task_call = std::move(call)]() mutable { run_guarded(task_call, command); });
}

namespace detail {
Result<const Json*> arg_value(const Invoke& call, std::string_view key) {
  using R = Result<const Json*>;
  // A bytes body has no keys, so every key read from one fails with the bytes-payload cause.
  const Json* args = std::get_if<Json>(&call.body);
  if (!args)
    return R::fail(invalid_args(key, call.command,
                                "command " + call.command + " expected a value for key " + std::string(key) +
                                    " but the IPC call used a bytes payload"));
  if (args->is_object()) {
    auto it = args->find(key);
    if (it != args->end()) return R(&*it);
  }
  // A JSON body that is not an object, such as an array or null, reaches this missing-key error
  // too.
  return R::fail(
      invalid_args(key, call.command, "command " + call.command + " missing required key " + std::string(key)));
}
}  // namespace detail

}  // namespace pellomar::hosta
