/*
 * Starts a std::thread that first names itself with pthread_setname_np and then runs the body, and
 * detaches it. The std::system_error thrown when no thread can start becomes an OsError carrying
 * its code and message.
 */
#include "../named_thread.h"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace platform {

Result<void, OsError> start_detached_thread(const std::string& name, std::function<void()> body) {
  try {
    std::thread thread([name, body = std::move(body)]() mutable {
      ::pthread_setname_np(::pthread_self(), name.c_str());
      body();
    });
    thread.detach();
  } catch (const std::system_error& error) {
    return Result<void, OsError>::fail({error.code().value(), error.code().message()});
  }
  return {};
}

}  // namespace platform
