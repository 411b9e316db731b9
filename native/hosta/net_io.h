#pragma once
// One thread running the network clients' I/O. Every socket of a client lives on it, so its
// operations never run at the same time.

#include "hosta/io_threads.h"

namespace pellomar::hosta {

class NetIo {
 public:
  NetIo() : thread_(1) {}

  boost::asio::io_context& context() { return thread_.context(); }
  boost::asio::io_context::executor_type executor() { return thread_.executor(); }

 private:
  IoThreads thread_;  // stopped when the client goes, whatever is still under way
};

}  // namespace pellomar::hosta
