/*
 * Writes copied into waiting_ go out one async_write at a time through sending_, and each step
 * cancels progress_ so drained_to checks again; stop records the first failure, drops what waits
 * and wakes every waiter.
 */
#include "hosta/wire_layer.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include "hosta/net_connect.h"

namespace pellomar::hosta {

namespace asio = boost::asio;
namespace beast = boost::beast;

template <class Inner>
asio::awaitable<beast::error_code> WireLayer<Inner>::drained_to(size_t bytes) {
  // Counts both buffers; once stopped, the failure is answered even while bytes remain.
  while (!failed_ && waiting_.size() + sending_.size() > bytes) {
    beast::error_code ignored;
    co_await progress_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  co_return failed_;
}

template <class Inner>
void WireLayer<Inner>::shut() {
  beast::error_code ignored;
  beast::get_lowest_layer(inner_).socket().close(ignored);
  stop(asio::error::operation_aborted);
}

template <class Inner>
void WireLayer<Inner>::stop(beast::error_code ec) {
  if (!failed_) failed_ = ec;
  waiting_ = std::string();
  progress_.cancel();
}

template <class Inner>
void WireLayer<Inner>::send_waiting() {
  if (!sending_.empty() || waiting_.empty() || failed_) return;
  sending_.swap(waiting_);
  // The lock keeps the owning session alive until the write ends, since the handler touches this
  // layer; what arrived meanwhile is sent next.
  asio::async_write(inner_, asio::buffer(sending_), [this, keep = owner.lock()](beast::error_code ec, size_t) {
    sending_.clear();
    if (ec) return stop(ec);
    progress_.cancel();
    send_waiting();
  });
}

template class WireLayer<beast::tcp_stream>;
template class WireLayer<net::TlsStream>;

}  // namespace pellomar::hosta
