/*
 * Runs a fixed number of threads on one io_context, kept alive by a work guard until finish() or
 * stop() drops it; both then join every thread.
 */
#include "hosta/io_threads.h"

#include <string>
#include <system_error>

#include "hosta/fatal.h"

namespace pellomar::hosta {

IoThreads::IoThreads(unsigned count) : work_(io_.get_executor()) {
  threads_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    try {
      threads_.emplace_back([this] { io_.run(); });
    } catch (const std::system_error& error) {
      fatal("failed to spawn thread: " + error.code().message());
    }
  }
}

void IoThreads::finish() {
  // Without the guard, run() returns as soon as the queue empties.
  work_.reset();
  join();
}

void IoThreads::stop() {
  work_.reset();
  io_.stop();
  join();
}

void IoThreads::join() {
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
}

}  // namespace pellomar::hosta
