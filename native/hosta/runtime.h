#pragma once
// The asynchronous runtime: long commands run as tasks on one pool; work that blocks (printing)
// runs on a second pool and is awaited by its task.

#include <future>
#include <type_traits>
#include <utility>

#include <boost/asio/post.hpp>

#include "hosta/io_threads.h"

namespace pellomar::hosta {

class Runtime {
 public:
  Runtime(unsigned task_threads, unsigned blocking_threads) : tasks_(task_threads), blocking_(blocking_threads) {}
  ~Runtime() { join(); }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts `task` on a worker and returns at once. The task may be move-only.
  template <class F>
  void spawn(F&& task) {
    boost::asio::post(tasks_.executor(), std::forward<F>(task));
  }

  // Runs `work` on the blocking pool and waits for its value.
  template <class F>
  std::invoke_result_t<F> run_blocking(F&& work) {
    std::packaged_task<std::invoke_result_t<F>()> job(std::forward<F>(work));
    auto done = job.get_future();
    boost::asio::post(blocking_.executor(), std::move(job));
    return done.get();
  }

  // Waits until every task started so far has finished; later spawns are refused.
  void join() {
    tasks_.finish();
    blocking_.finish();
  }

 private:
  IoThreads tasks_;
  IoThreads blocking_;
};

}  // namespace pellomar::hosta
