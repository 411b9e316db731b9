#pragma once
// The WebSocket client of the pages: ws:// and wss:// with the page's extra headers. Every item
// that arrives (Text, Binary, Ping, Pong, Close) goes to the socket's sink in order; a read
// failure arrives as one error text and ends the socket. Pings are answered by the client.
// A Close from the server reaches the sink as soon as its frame arrives; whichever side closes,
// the closing handshake has a time limit after which the socket ends (a page's Close starts it
// when sent to the client, however many sends wait before it). A frame that breaks the protocol
// ends the socket at once, with an error text, whether or not the server hangs up or reads what
// is sent to it.
// Only addresses inside the HTTP scope are reached (ws taken as http, wss as https), and a
// socket takes sends only from the window that opened it.
// With a channel flow, the next message is read only while the page has room for it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hosta/channel_flow.h"
#include "hosta/http_client.h"
#include "hosta/net_url.h"

namespace pellomar::hosta {

struct WsOutgoing {
  enum class Kind { Text, Close } kind = Kind::Text;
  std::string text{};              // Text
  std::optional<uint16_t> code{};  // Close
  std::string reason{};            // Close
};

// The relay's messages are small JSON hints; a larger message ends the socket.
inline constexpr size_t WEBSOCKET_MESSAGE_LIMIT = 1 << 20;
// A server that neither answers a Close nor hangs up gets this long.
inline constexpr std::chrono::milliseconds WEBSOCKET_CLOSING_LIMIT{5000};

struct WebSocketLimits {
  std::chrono::milliseconds connect{15000};  // name look-up, connect, TLS handshake and upgrade
  std::chrono::milliseconds closing = WEBSOCKET_CLOSING_LIMIT;
  size_t max_message = WEBSOCKET_MESSAGE_LIMIT;  // bytes of one message
};

// Whether a ws or wss address lies inside the scope, read as its http or https form.
bool socket_in_scope(const HttpScope& scope, const Url& url);

class WebSocketClient {
 public:
  explicit WebSocketClient(HttpScope scope, TlsTrust trust = {}, WebSocketLimits limits = {});
  ~WebSocketClient();

  // Receives each item as JSON text, on the client's thread.
  using Sink = std::function<void(const std::string& item_json)>;
  // The sink is attached before the upgrade request leaves, so nothing sent right after the
  // upgrade is lost. `done` gets the socket's id, or the failure (a refused upgrade's text holds
  // "HTTP error:" and the status). `flow` tracks what the page has taken of the sink's items.
  void connect(std::string url, HeaderPairs headers, std::string owner, Sink sink,
               std::function<void(Result<uint64_t>)> done, std::shared_ptr<ChannelFlow> flow = nullptr);
  // A Close is answered once the closing handshake has ended, or its time limit. A socket that
  // `owner` did not open answers as an unknown id.
  void send(const std::string& owner, uint64_t id, WsOutgoing message, std::function<void(Status)> done);
  // Closes every socket that `owner` (a window) opened.
  void close_owned_by(const std::string& owner);
  // Sockets that are still open (for tests).
  size_t open_sockets();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  std::unique_ptr<NetIo> io_;
};

}  // namespace pellomar::hosta
