/*
 * Runs work on named POSIX threads in two ways. run_on_thread builds a pthread with a chosen stack
 * size, hands it a Start record that lives in the caller's frame, and joins it.
 * start_detached_thread lets std::thread carry copies of the name and body, then detaches it.
 * Errors from the pthread calls and from std::system_error both come back as OsError with the
 * system's message text.
 */
#include "platform/thread.h"

#include <string>
#include <system_error>
#include <thread>

#include <pthread.h>

namespace pellomar::platform {

Result<void, OsError> run_on_thread(size_t stack_size, std::string_view name, std::function<void()> body) {
  using R = Result<void, OsError>;
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes)) return R::fail({error, std::system_category().message(error)});
  // A failed setstacksize (for example a size below the system minimum) skips pthread_create, and
  // its error is reported below.
  int error = pthread_attr_setstacksize(&attributes, stack_size);
  pthread_t thread;
  struct Start {
    std::function<void()> body;
    std::string name;
  } start{std::move(body), std::string(name.substr(0, 15))};  // Linux keeps 15 bytes of a name
  if (!error)
    error = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
          // The thread names itself, so a name longer than the 15-byte cut cannot make the create
          // fail.
          auto* start = static_cast<Start*>(data);
          pthread_setname_np(pthread_self(), start->name.c_str());
          start->body();
          return nullptr;
        },
        &start);
  pthread_attr_destroy(&attributes);
  if (error) return R::fail({error, std::system_category().message(error)});
  // The thread reads `start` from this frame, so the join has to come before the return.
  pthread_join(thread, nullptr);
  return {};
}

Result<void, OsError> start_detached_thread(const std::string& name, std::function<void()> body) {
  try {
    std::thread thread([name, body = std::move(body)]() mutable {
      if (!name.empty()) ::pthread_setname_np(::pthread_self(), name.c_str());
      body();
    });
    thread.detach();
  } catch (const std::system_error& error) {
    return Result<void, OsError>::fail({error.code().value(), error.code().message()});
  }
  return {};
}

}  // namespace pellomar::platform
