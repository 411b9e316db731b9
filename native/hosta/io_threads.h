#pragma once
// Threads that run one io_context: the runtime's pools and the network clients' I/O.

#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace pellomar::hosta {

class IoThreads {
 public:
  // Starts `count` threads. One that cannot be started is fatal (see fatal.h): the shell cannot
  // run without them, and a half-made pool must not be unwound, as its threads never end.
  explicit IoThreads(unsigned count);
  ~IoThreads() { stop(); }
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  boost::asio::io_context& context() { return io_; }
  boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

  // Lets the threads end once the work posted so far is done, and waits for them. Work posted
  // afterwards never runs.
  void finish();
  // Ends the threads once the handlers running now return, and waits for them.
  void stop();

 private:
  void join();

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace pellomar::hosta
