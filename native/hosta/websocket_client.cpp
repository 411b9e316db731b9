#include "hosta/websocket_client.h"

#include <algorithm>
#include <deque>
#include <future>
#include <map>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "hosta/channel.h"
#include "hosta/invoke.h"
#include "hosta/net_connect.h"
#include "hosta/wire_layer.h"

namespace pellomar::hosta {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using net::Clock;

static std::string close_item(const websocket::close_reason& reason) {
  if (reason.code == websocket::close_code::none) return compact_json(Json{{"type", "Close"}, {"data", nullptr}});
  return compact_json(Json{{"type", "Close"},
                           {"data",
                            {{"code", static_cast<uint16_t>(reason.code)},
                             {"reason", std::string(reason.reason.data(), reason.reason.size())}}}});
}

static std::string read_failure(const std::string& cause) {
  return compact_json("the WebSocket connection failed: " + cause);
}

// Beast's own words name the rule the frame broke.
static std::string protocol_failure(const beast::error_code& ec) {
  return "the server broke the WebSocket protocol (" + net::cause_text(ec) + ")";
}

static Status not_sent(const beast::error_code& ec) {
  return Status::fail("The WebSocket message could not be sent: " + net::cause_text(ec));
}

// A message goes to Beast this much at a time, each piece once no more than WRITE_AHEAD bytes
// wait unsent before it, so what waits stays bounded while Beast's write lock is never held
// for a server that does not read.
constexpr size_t WRITE_PIECE = 64 << 10;
constexpr size_t WRITE_AHEAD = 64 << 10;

static std::string size_text(size_t bytes) {
  if (bytes >= (1 << 20) && bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

namespace {

class Session {
 public:
  virtual ~Session() = default;
  virtual void enqueue(WsOutgoing message, std::function<void(Status)> done) = 0;
  virtual void abort() = 0;
  std::string owner;
};

}  // namespace

bool socket_in_scope(const HttpScope& scope, const Url& url) {
  Url as_http = url;
  as_http.scheme = url.secure() ? "https" : "http";
  return scope.allows(as_http);
}

struct WebSocketClient::Impl {
  explicit Impl(HttpScope scope) : scope(std::move(scope)) {}
  HttpScope scope;
  std::shared_ptr<asio::ssl::context> tls;
  std::string tls_error;
  WebSocketLimits limits;
  // Touched on the I/O thread only.
  uint64_t next_id = 1;
  std::map<uint64_t, std::shared_ptr<Session>> sockets;
};

namespace {

template <class Stream>
class SocketSession final : public Session, public std::enable_shared_from_this<SocketSession<Stream>> {
 public:
  template <class... Args>
  explicit SocketSession(WebSocketLimits limits, Args&&... args)
      : ws(std::forward<Args>(args)...),
        limits_(limits),
        closing_timer_(ws.get_executor()),
        room_timer_(ws.get_executor()) {}

  websocket::stream<WireLayer<Stream>> ws;
  WebSocketClient::Sink sink;
  std::shared_ptr<ChannelFlow> flow;
  std::weak_ptr<WebSocketClient::Impl> client;
  uint64_t id = 0;

  void enqueue(WsOutgoing message, std::function<void(Status)> done) override {
    // A Close's time limit runs from the page's asking, even behind a send the server never takes.
    if (message.kind == WsOutgoing::Kind::Close) start_closing_timer();
    queue_.emplace_back(std::move(message), std::move(done));
    if (writing_) return;
    writing_ = true;
    asio::co_spawn(ws.get_executor(), write_all(this->shared_from_this()), asio::detached);
  }

  void abort() override {
    ws.next_layer().shut();
    aborted_ = true;
    room_timer_.cancel();
  }

  asio::awaitable<void> read_all(std::shared_ptr<SocketSession> self) {
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      const std::string_view bytes(payload.data(), payload.size());
      // Control frames arrive inside a read, which cannot wait for the page: past the budget
      // they are dropped, or a flood of them would fill the page as a flood of messages would.
      const bool room = !flow || flow->has_room();
      if (kind == websocket::frame_type::ping && room) sink(bytes_item("Ping", bytes));
      if (kind == websocket::frame_type::pong && room) sink(bytes_item("Pong", bytes));
      // The page hears of the server's Close now, not once the server has also hung up.
      if (kind == websocket::frame_type::close) {
        ws.next_layer().closing_handshake = true;
        end_with(close_item(ws.reason()));
        start_closing_timer();
      }
    });
    for (;;) {
      co_await wait_for_room();
      // The buffer's cap ends an oversized message at once; Beast's own message limit would
      // first wait for a closing handshake that a hostile server can stall.
      beast::flat_buffer buffer(limits_.max_message);
      beast::error_code ec;
      co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == websocket::error::closed) {
        end_with(close_item(ws.reason()));
        break;
      }
      if (ec == websocket::error::buffer_overflow) {
        end_with(read_failure("the server sent a message larger than " + size_text(limits_.max_message)));
        break;
      }
      if (ec) {
        // Once the page's Close is on its way, Beast's close takes over the reading and ends
        // this read; the close's own outcome tells the page how the socket ended.
        if (close_sent_) break;
        if (closing_expired_) {
          end_with(read_failure("the server did not answer the Close in time"));
        } else if (ec == websocket::condition::protocol_violation) {
          end_with(read_failure(protocol_failure(ec)));
        } else {
          end_with(read_failure(net::cause_text(ec)));
        }
        break;
      }
      const std::string_view data(static_cast<const char*>(buffer.cdata().data()), buffer.size());
      if (ws.got_text()) {
        // Beast checks the characters frame by frame, but not whether an empty last fragment
        // leaves one unfinished.
        if (!utf8::is_valid(data)) {
          end_with(read_failure(protocol_failure(websocket::error::bad_frame_payload)));
          break;
        }
        sink(compact_json(Json{{"type", "Text"}, {"data", data}}));
      } else {
        sink(bytes_item("Binary", data));
      }
    }
    ws.control_callback();
    if (auto owner = client.lock()) owner->sockets.erase(id);
    abort();
    closing_timer_.cancel();
    // Sends that wait find the socket gone.
    for (auto& [message, done] : queue_)
      if (done) done(Status::fail("The WebSocket connection is already closed."));
    queue_.clear();
  }

 private:
  // The socket's last item (a Close or a read failure) reaches the page once.
  void end_with(const std::string& item) {
    if (ended_) return;
    ended_ = true;
    sink(item);
  }

  // The next message is read once the page has taken enough of the earlier ones; meanwhile the
  // server's sends fill the TCP window and then wait.
  asio::awaitable<void> wait_for_room() {
    // Once aborted, what is left in the read buffer drains and the read then fails.
    if (!flow || aborted_ || flow->has_room()) co_return;
    room_timer_.expires_at(asio::steady_timer::time_point::max());
    flow->when_room([weak = this->weak_from_this(), executor = ws.get_executor()] {
      asio::post(executor, [weak] {
        if (auto self = weak.lock()) self->room_timer_.cancel();
      });
    });
    beast::error_code ignored;
    co_await room_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

  void start_closing_timer() {
    if (closing_started_) return;
    closing_started_ = true;
    closing_timer_.expires_after(limits_.closing);
    closing_timer_.async_wait([weak = this->weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self) return;
      self->closing_expired_ = true;
      self->abort();
    });
  }

  asio::awaitable<Status> write_close(const WsOutgoing& message) {
    websocket::close_reason reason;
    if (message.code)
      reason = websocket::close_reason(static_cast<websocket::close_code>(*message.code), message.reason);
    close_sent_ = true;
    ws.next_layer().closing_handshake = true;
    start_closing_timer();
    beast::error_code ec;
    co_await ws.async_close(reason, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
      end_with(close_item(ws.reason()));
      co_return Status();
    }
    // The socket has ended either way: the server's Close came first, or the server kept the
    // connection without answering this one.
    if (ended_ || closing_expired_) {
      end_with(read_failure("the server did not answer the Close in time"));
      co_return Status();
    }
    end_with(read_failure(net::cause_text(ec)));
    co_return not_sent(ec);
  }

  // Answered once the whole message has gone to the connection.
  asio::awaitable<Status> write_text(const std::string& text) {
    auto& wire = ws.next_layer();
    ws.text(true);
    size_t at = 0;
    do {
      const size_t piece = std::min(WRITE_PIECE, text.size() - at);
      if (auto ec = co_await wire.drained_to(WRITE_AHEAD)) co_return not_sent(ec);
      beast::error_code ec;
      wire.writing_message = true;
      co_await ws.async_write_some(at + piece == text.size(), asio::buffer(text.data() + at, piece),
                                   asio::redirect_error(asio::use_awaitable, ec));
      wire.writing_message = false;
      if (ec) co_return not_sent(ec);
      at += piece;
    } while (at < text.size());
    if (auto ec = co_await wire.drained_to(0)) co_return not_sent(ec);
    co_return Status();
  }

  asio::awaitable<void> write_all(std::shared_ptr<SocketSession> self) {
    while (!queue_.empty()) {
      auto [message, done] = std::move(queue_.front());
      queue_.pop_front();
      Status sent;
      if (message.kind == WsOutgoing::Kind::Text) {
        sent = co_await write_text(message.text);
      } else {
        sent = co_await write_close(message);
      }
      if (done) done(std::move(sent));
    }
    writing_ = false;
  }

  WebSocketLimits limits_;
  asio::steady_timer closing_timer_;
  asio::steady_timer room_timer_;
  bool aborted_ = false;
  bool closing_started_ = false;
  bool closing_expired_ = false;
  bool close_sent_ = false;
  bool ended_ = false;
  std::deque<std::pair<WsOutgoing, std::function<void(Status)>>> queue_;
  bool writing_ = false;
};

std::string refused_upgrade(const websocket::response_type& response) {
  return "HTTP error: " + std::to_string(response.result_int()) + " " + std::string(response.reason());
}

template <class Stream>
asio::awaitable<Result<uint64_t>> upgrade(std::shared_ptr<WebSocketClient::Impl> impl,
                                          std::shared_ptr<SocketSession<Stream>> session, Url url, HeaderPairs headers,
                                          Clock::time_point deadline) {
  using R = Result<uint64_t>;
  session->ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
    for (const auto& [name, value] : headers) {
      const bool empty_origin = value.empty() && beast::iequals(name, "origin");
      if (!empty_origin) request.set(name, value);
    }
  }));
  websocket::stream_base::timeout timeouts = websocket::stream_base::timeout::suggested(beast::role_type::client);
  timeouts.handshake_timeout = deadline - Clock::now();
  // The pages keep their sockets alive with their own pings.
  timeouts.idle_timeout = websocket::stream_base::none();
  session->ws.set_option(timeouts);
  // No limit of Beast's own: the read buffer's cap holds a message to the limit (see read_all).
  session->ws.read_message_max(0);
  websocket::response_type response;
  beast::error_code ec;
  beast::get_lowest_layer(session->ws).expires_never();
  co_await session->ws.async_handshake(response, url.host_header(), url.target,
                                       asio::redirect_error(asio::use_awaitable, ec));
  if (ec == websocket::error::upgrade_declined) co_return R::fail(refused_upgrade(response));
  if (ec) co_return R::fail("WebSocket handshake failed for " + url.text() + ": " + net::cause_text(ec));
  // The closing handshake keeps a limit of its own (start_closing_timer).
  timeouts.handshake_timeout = websocket::stream_base::none();
  session->ws.set_option(timeouts);
  // The page went while its socket was being opened, after its sockets were closed: nobody
  // would read this one.
  if (session->flow && session->flow->closed()) {
    session->abort();
    co_return R::fail("The WebSocket connection to " + url.text() + " was closed: the page that opened it has gone.");
  }
  session->id = impl->next_id++;
  impl->sockets.emplace(session->id, session);
  asio::co_spawn(session->ws.get_executor(), session->read_all(session), asio::detached);
  co_return session->id;
}

asio::awaitable<Result<uint64_t>> open(std::shared_ptr<WebSocketClient::Impl> impl, std::string text,
                                       HeaderPairs headers, std::string owner, WebSocketClient::Sink sink,
                                       std::shared_ptr<ChannelFlow> flow) {
  using R = Result<uint64_t>;
  auto parsed = parse_url(text, {"ws", "wss"});
  if (!parsed) co_return Failure{parsed.error()};
  const Url url = std::move(parsed).value();
  if (!socket_in_scope(impl->scope, url)) co_return R::fail(outside_scope(text));
  if (auto bad = invalid_header(headers); !bad.empty()) co_return R::fail(bad);
  const auto deadline = Clock::now() + impl->limits.connect;
  auto executor = co_await asio::this_coro::executor;
  auto prepare = [&](auto& session) {
    session->sink = std::move(sink);
    session->flow = std::move(flow);
    session->owner = owner;
    session->client = impl;
    session->ws.next_layer().owner = session;
  };
  if (url.secure()) {
    if (!impl->tls) co_return R::fail("WebSocket handshake failed for " + url.text() + ": " + impl->tls_error);
    auto session = std::make_shared<SocketSession<net::TlsStream>>(impl->limits, executor, *impl->tls);
    prepare(session);
    if (auto c = co_await net::connect_tcp(beast::get_lowest_layer(session->ws), url, deadline); !c)
      co_return R::fail("WebSocket connection to " + url.text() + " failed: " + c.error());
    if (auto h = co_await net::handshake_tls(session->ws.next_layer().next_layer(), url, deadline); !h)
      co_return R::fail("WebSocket connection to " + url.text() + " failed: " + h.error());
    co_return co_await upgrade(impl, session, url, std::move(headers), deadline);
  }
  auto session = std::make_shared<SocketSession<beast::tcp_stream>>(impl->limits, executor);
  prepare(session);
  if (auto c = co_await net::connect_tcp(beast::get_lowest_layer(session->ws), url, deadline); !c)
    co_return R::fail("WebSocket connection to " + url.text() + " failed: " + c.error());
  co_return co_await upgrade(impl, session, url, std::move(headers), deadline);
}

}  // namespace

WebSocketClient::WebSocketClient(HttpScope scope, TlsTrust trust, WebSocketLimits limits)
    : impl_(std::make_shared<Impl>(std::move(scope))), io_(std::make_unique<NetIo>()) {
  impl_->limits = limits;
  auto context = client_tls_context(trust);
  if (context) {
    impl_->tls = std::move(context).value();
  } else {
    impl_->tls_error = context.error();
  }
}

WebSocketClient::~WebSocketClient() {
  // Sockets end with the client, on the I/O thread that owns them.
  std::promise<void> closed;
  asio::post(io_->executor(), [impl = impl_, &closed] {
    for (auto& [id, session] : impl->sockets) session->abort();
    impl->sockets.clear();
    closed.set_value();
  });
  closed.get_future().wait();
  io_.reset();
}

void WebSocketClient::connect(std::string url, HeaderPairs headers, std::string owner, Sink sink,
                              std::function<void(Result<uint64_t>)> done, std::shared_ptr<ChannelFlow> flow) {
  auto work = [](std::shared_ptr<Impl> impl, std::string url, HeaderPairs headers, std::string owner, Sink sink,
                 std::shared_ptr<ChannelFlow> flow,
                 std::function<void(Result<uint64_t>)> done) -> asio::awaitable<void> {
    Result<uint64_t> result = Result<uint64_t>::fail("");
    try {
      result =
          co_await open(impl, std::move(url), std::move(headers), std::move(owner), std::move(sink), std::move(flow));
    } catch (const std::exception& e) {
      result = Result<uint64_t>::fail(std::string("WebSocket connection failed: ") + e.what());
    }
    done(std::move(result));
  };
  asio::co_spawn(io_->executor(),
                 work(impl_, std::move(url), std::move(headers), std::move(owner), std::move(sink), std::move(flow),
                      std::move(done)),
                 asio::detached);
}

void WebSocketClient::send(const std::string& owner, uint64_t id, WsOutgoing message,
                           std::function<void(Status)> done) {
  asio::post(io_->executor(),
             [impl = impl_, owner, id, message = std::move(message), done = std::move(done)]() mutable {
               auto it = impl->sockets.find(id);
               if (it == impl->sockets.end() || it->second->owner != owner)
                 return done(Status::fail("There is no open WebSocket with the id " + std::to_string(id) + "."));
               it->second->enqueue(std::move(message), std::move(done));
             });
}

void WebSocketClient::close_owned_by(const std::string& owner) {
  asio::post(io_->executor(), [impl = impl_, owner] {
    for (auto& [id, session] : impl->sockets)
      if (session->owner == owner) session->abort();
  });
}

size_t WebSocketClient::open_sockets() {
  std::promise<size_t> counted;
  auto count = counted.get_future();
  asio::post(io_->executor(), [impl = impl_, &counted] { counted.set_value(impl->sockets.size()); });
  return count.get();
}

}  // namespace pellomar::hosta
