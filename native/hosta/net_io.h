#pragma once
// One thread running the network clients' I/O. Every socket of a client lives on it, so its
// operations never run at the same time.

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace pellomar::hosta {

class NetIo {
 public:
  NetIo() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~NetIo() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  NetIo(const NetIo&) = delete;
  NetIo& operator=(const NetIo&) = delete;

  boost::asio::io_context& context() { return io_; }
  boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace pellomar::hosta
