#pragma once
// The layer under the WebSocket, over TCP or TLS. It takes every write at once into a buffer that
// goes out behind it: Beast's write lock is never held for a server that does not read, so
// failing the connection over a broken frame (which first writes a Close) need not wait for a
// send that cannot finish. The session hands a message over piece by piece as the buffer drains.
// Once a Close has gone either way, the teardown sends what waits and then waits for the server
// to hang up, within the closing limit. Any other teardown is Beast failing the connection over
// a frame that breaks the protocol, and a hostile server need never hang up: that one lets the
// socket go at once, so the failure reaches the page at once.
//
// The members that are not templates are built in wire_layer.cpp for the two streams the WebSocket
// client uses, TCP and TLS.

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <utility>  // awaitable.hpp of this Boost needs std::exchange declared first

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace pellomar::hosta {

template <class Inner>
class WireLayer {
 public:
  using executor_type = typename Inner::executor_type;

  template <class... Args>
  explicit WireLayer(Args&&... args) : inner_(std::forward<Args>(args)...), progress_(inner_.get_executor()) {
    progress_.expires_at(boost::asio::steady_timer::time_point::max());
  }

  executor_type get_executor() noexcept { return inner_.get_executor(); }
  Inner& next_layer() noexcept { return inner_; }
  const Inner& next_layer() const noexcept { return inner_; }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return inner_.async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    namespace asio = boost::asio;
    return asio::async_initiate<Token, void(boost::beast::error_code, size_t)>(
        [this](auto handler, const Buffers& buffers) {
          const size_t size = asio::buffer_size(buffers);
          if (!failed_ && !dropped_pong(buffers)) {
            const size_t end = waiting_.size();
            waiting_.resize(end + size);
            asio::buffer_copy(asio::buffer(waiting_.data() + end, size), buffers);
            send_waiting();
          }
          asio::post(get_executor(), boost::beast::bind_front_handler(std::move(handler), failed_, failed_ ? 0 : size));
        },
        token, buffers);
  }

  // Waits until no more than `bytes` wait unsent; answers the failure that stopped the sending.
  boost::asio::awaitable<boost::beast::error_code> drained_to(size_t bytes);

  // Lets the connection go under every operation; nothing more is sent.
  void shut();

  std::weak_ptr<void> owner;  // kept alive while bytes are on their way
  bool closing_handshake = false;
  bool writing_message = false;  // a message's piece is with Beast; otherwise each write is one control frame

 private:
  // Past this many unsent bytes a Pong is dropped: a server that pings and never reads gets no more.
  static constexpr size_t PONG_ROOM = 256 << 10;
  static constexpr unsigned char FINAL_PONG = 0x8a;

  void stop(boost::beast::error_code ec);

  template <class Buffers>
  bool dropped_pong(const Buffers& buffers) const {
    if (writing_message || waiting_.size() + sending_.size() <= PONG_ROOM) return false;
    unsigned char first = 0;
    boost::asio::buffer_copy(boost::asio::buffer(&first, 1), buffers);
    return first == FINAL_PONG;
  }

  void send_waiting();

  Inner inner_;
  boost::asio::steady_timer progress_;  // never expires; cancelled at each step of the sending
  std::string waiting_;
  std::string sending_;
  boost::beast::error_code failed_;
};

// Found by Beast through the layer's type.
template <class Inner, class Handler>
void async_teardown(boost::beast::role_type role, WireLayer<Inner>& layer, Handler&& handler) {
  namespace asio = boost::asio;
  if (!layer.closing_handshake) {
    layer.shut();
    asio::post(layer.get_executor(),
               boost::beast::bind_front_handler(std::forward<Handler>(handler), boost::beast::error_code()));
    return;
  }
  // The Close and whatever waits before it go out before the connection is shut for sending.
  asio::co_spawn(layer.get_executor(), layer.drained_to(0),
                 [&layer, role, handler = std::forward<Handler>(handler)](std::exception_ptr,
                                                                          boost::beast::error_code ec) mutable {
                   if (ec) return handler(ec);
                   using boost::beast::websocket::async_teardown;
                   async_teardown(role, layer.next_layer(), std::move(handler));
                 });
}

}  // namespace pellomar::hosta
