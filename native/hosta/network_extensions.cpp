#include <memory>
#include <utility>

#include "hosta/channel.h"
#include "hosta/network_extensions.h"
#include "hosta/http_client.h"
#include "hosta/websocket_client.h"

namespace hosta {

namespace {

Json header_pairs_json(const HeaderPairs& pairs) {
  Json list = Json::array();
  for (const auto& [name, value] : pairs) list.push_back(Json::array({name, value}));
  return list;
}

Result<HeaderPairs> read_headers(const Json& value) { return read_header_pairs(value); }

// "http.fetch" {url, method, headers: [[name, value], ...] or {name: value}, body}: the whole
// exchange in one call, answering {status, headers: [[name, value], ...], body, url}.
class HttpExtension final : public Extension {
 public:
  HttpExtension(std::vector<std::string> scope, TlsTrust trust, HttpLimits limits)
      : client_(HttpScope(std::move(scope)), std::move(trust), limits) {}
  std::string_view name() const override { return "http"; }

  bool handle(Invoke& call) override {
    if (call.command != "http.fetch") return false;
    auto url = read_arg(call, "url", json_read::read_string);
    if (!url) return call.responder.reject(url.error()), true;
    auto method = read_optional_arg(call, "method", json_read::read_string);
    if (!method) return call.responder.reject(method.error()), true;
    auto headers = read_optional_arg(call, "headers", read_headers);
    if (!headers) return call.responder.reject(headers.error()), true;
    auto body = read_optional_arg(call, "body", json_read::read_string);
    if (!body) return call.responder.reject(body.error()), true;
    HttpRequest request{.method = method.value().value_or("GET"),
                        .url = url.value(),
                        .headers = headers.value().value_or(HeaderPairs{}),
                        .body = body.value(),
                        .timeout = std::nullopt};
    auto responder = std::make_shared<Responder>(std::move(call.responder));
    client_.fetch(std::move(request), [responder](Result<HttpResponse> answer) {
      if (!answer) return responder->reject(answer.error());
      const HttpResponse& response = answer.value();
      responder->resolve(Json{{"status", response.status},
                              {"headers", header_pairs_json(response.headers)},
                              {"body", response.body},
                              {"url", response.url}});
    });
    return true;
  }

 private:
  HttpClient client_;
};

Result<WsOutgoing> read_outgoing(const Json& value) {
  using R = Result<WsOutgoing>;
  if (!value.is_object()) return R::fail(json_read::invalid_type(value, "a message {type, data}"));
  const auto type = value.find("type");
  if (type == value.end() || !type->is_string()) return R::fail(json_read::missing_field("type"));
  const Json data = value.value("data", Json());
  WsOutgoing out;
  if (*type == "Text") {
    if (!data.is_string()) return R::fail(json_read::invalid_type(data, "a string"));
    out.text = data.get<std::string>();
    return out;
  }
  if (*type == "Close") {
    out.kind = WsOutgoing::Kind::Close;
    if (data.is_null()) return out;
    if (!data.is_object()) return R::fail(json_read::invalid_type(data, "a close frame {code, reason}"));
    const Json code = data.value("code", Json());
    if (!code.is_number_unsigned() || code.get<uint64_t>() > 65535)
      return R::fail(json_read::invalid_value(json_read::describe(code), "a close code"));
    out.code = static_cast<uint16_t>(code.get<uint64_t>());
    const Json reason = data.value("reason", Json(""));
    if (!reason.is_string()) return R::fail(json_read::invalid_type(reason, "a string"));
    out.reason = reason.get<std::string>();
    return out;
  }
  return R::fail(json_read::invalid_value(json_read::describe(*type), "Text or Close"));
}

// "websocket.connect" {url, onMessage: channel, headers} answers the socket's id;
// "websocket.send" {id, message: {type: "Text", data} | {type: "Close", data: {code, reason}}}.
class WebSocketExtension final : public Extension {
 public:
  explicit WebSocketExtension(TlsTrust trust) : client_(std::move(trust)) {}
  std::string_view name() const override { return "websocket"; }

  bool handle(Invoke& call) override {
    if (call.command == "websocket.connect") {
      auto url = read_arg(call, "url", json_read::read_string);
      if (!url) return call.responder.reject(url.error()), true;
      auto channel = read_channel_arg(call, "onMessage");
      if (!channel) return call.responder.reject(channel.error()), true;
      auto headers = read_optional_arg(call, "headers", read_headers);
      if (!headers) return call.responder.reject(headers.error()), true;
      auto responder = std::make_shared<Responder>(std::move(call.responder));
      client_.connect(
          url.value(), headers.value().value_or(HeaderPairs{}), call.window,
          [channel = channel.value()](const std::string& item) { (void)channel.send(item); },
          [responder](Result<uint64_t> id) {
            if (!id) return responder->reject(id.error());
            responder->resolve(id.value());
          });
      return true;
    }
    if (call.command == "websocket.send") {
      auto id = read_arg(call, "id", json_read::read_i64);
      if (!id) return call.responder.reject(id.error()), true;
      auto message = read_arg(call, "message", read_outgoing);
      if (!message) return call.responder.reject(message.error()), true;
      auto responder = std::make_shared<Responder>(std::move(call.responder));
      client_.send(static_cast<uint64_t>(id.value()), std::move(message).value(),
                   [responder](Status sent) { responder->respond(sent); });
      return true;
    }
    return false;
  }

  void window_closed(std::string_view label) override { client_.close_owned_by(std::string(label)); }

 private:
  WebSocketClient client_;
};

}  // namespace

std::unique_ptr<Extension> http_extension(std::vector<std::string> scope, TlsTrust trust, HttpLimits limits) {
  return std::make_unique<HttpExtension>(std::move(scope), std::move(trust), limits);
}

std::unique_ptr<Extension> websocket_extension(TlsTrust trust) {
  return std::make_unique<WebSocketExtension>(std::move(trust));
}

}  // namespace hosta
