#include "hosta/network_extensions.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "base/base64.h"
#include "hosta/channel.h"
#include "hosta/held_documents.h"
#include "hosta/http_client.h"
#include "hosta/websocket_client.h"

namespace pellomar::hosta {

namespace {

Json header_pairs_json(const HeaderPairs& pairs) {
  Json list = Json::array();
  for (const auto& [name, value] : pairs) list.push_back(Json::array({name, value}));
  return list;
}

// The fields of `head` as JSON text with the body's bytes added as base64 under "data64",
// which costs about the body's size where a JSON string may cost six bytes for one.
std::string with_body64(const Json& head, std::string_view body) {
  std::string out = compact_json(head);
  out.pop_back();  // the object's closing brace
  out.reserve(out.size() + base64_size(body.size()) + 14);
  out += head.empty() ? "\"data64\":\"" : ",\"data64\":\"";
  append_base64(out, body);
  out += "\"}";
  return out;
}

// Where the member `name` of a successful answer's body is held for `window`, as its document `id`.
struct HoldMember {
  std::shared_ptr<HeldDocuments> documents;
  std::string window;
  uint64_t id = 0;
  std::string name;
};

// The answer as the page takes it; the body goes when the text is made, before it is sent. With
// `hold`, a body that holds the member keeps it here and the answer names it as heldDocument; it
// is let go at once when the window has asked again or ended since.
std::string response_text(HttpResponse response, const std::optional<HoldMember>& hold) {
  std::string body = std::move(response.body);
  Json head{{"status", response.status}, {"headers", header_pairs_json(response.headers)}, {"url", response.url}};
  if (hold && response.status >= 200 && response.status <= 299) {
    if (auto split = split_member(body, hold->name)) {
      hold->documents->hold(hold->window, hold->id, std::move(split->member));
      head["heldDocument"] = hold->id;
      body = std::move(split->rest);
    }
  }
  return with_body64(head, body);
}

// "http.fetch" {url, method, headers: [[name, value], ...] or {name: value}, body}: the whole
// exchange in one call, answering {status, headers: [[name, value], ...], url, data64}, the
// body's bytes in base64. With "holdMember": NAME, a 2xx answer whose body is a JSON object with
// that top-level member keeps the member's value here (see HeldDocuments): the body reads null in
// its place and the answer adds "heldDocument": its id.
// The same call with "staged": true only registers the request (its scope checked) and answers
// its id; then
//   "http.fetchSend" {id}       -> {status, headers, url, bodyId}
//   "http.fetchReadBody" {id}   -> {data64}: the body of bodyId (it stays until dropped)
//   "http.fetchCancel" {id}     -> ends the request; a send under way rejects
//   "http.dropBody" {id}        -> frees the body.
// Ids belong to the window that made them and go with it, and so do its requests under way.
// "http.dropDocument" {id} lets the window's held document `id` go (its job ended without a print
// taking it); a document already gone, or another's, is left as it is.
class HttpExtension final : public Extension {
 public:
  HttpExtension(std::vector<std::string> scope, TlsTrust trust, HttpLimits limits)
      : scope_(scope), client_(HttpScope(std::move(scope)), std::move(trust), limits) {}
  std::string_view name() const override { return "http"; }

  // The commands that read a held document find it in the application's state.
  Status setup(App& app) override {
    app.state().manage(held_);
    return {};
  }

  bool handle(Invoke& call) override {
    if (call.command == "http.fetch") return fetch(call), true;
    if (call.command == "http.fetchSend") return send(call), true;
    if (call.command == "http.fetchReadBody") return read_body(call), true;
    if (call.command == "http.fetchCancel") return cancel(call), true;
    if (call.command == "http.dropBody") return drop_body(call), true;
    if (call.command == "http.dropDocument") return drop_document(call), true;
    return false;
  }

  // The page's requests under way end with it: a late answer is neither read nor held for the page
  // loaded in its place.
  void window_closed(std::string_view label) override {
    std::vector<HttpClient::Handle> running;
    const auto owned = [&](const auto& entry) {
      if (entry.second.window != label) return false;
      if (entry.second.handle) running.push_back(entry.second.handle);
      return true;
    };
    {
      std::lock_guard lock(state_->lock);
      std::erase_if(state_->requests, owned);
      std::erase_if(state_->fetches, owned);
      std::erase_if(state_->bodies, [&](const auto& entry) { return entry.second.window == label; });
    }
    held_->drop(label);
    for (const auto& handle : running) client_.cancel(handle);
  }

 private:
  struct Pending {
    std::string window;
    HttpRequest request;
    HttpClient::Handle handle;  // set once sent
  };
  struct Running {
    std::string window;
    HttpClient::Handle handle;
  };
  struct Body {
    std::string window;
    std::string bytes;
  };
  // Shared with the client's I/O thread, which stores the bodies of finished sends.
  struct State {
    std::mutex lock;
    uint64_t next_id = 1;
    std::map<uint64_t, Pending> requests;
    std::map<uint64_t, Running> fetches;  // the whole exchanges under way, by a number of their own
    std::map<uint64_t, Body> bodies;
  };

  static std::string no_request(uint64_t id) {
    return "There is no HTTP request with the id " + std::to_string(id) + ".";
  }
  static std::string no_body(uint64_t id) {
    return "There is no HTTP response body with the id " + std::to_string(id) + ".";
  }

  static Result<uint64_t> read_id(Invoke& call) {
    auto args = read_args(call, arg("id", json_read::read_id));
    if (!args) return Failure{args.error()};
    return std::get<0>(args.value());
  }

  void fetch(Invoke& call) {
    auto args =
        take_args(call, arg("url", json_read::read_string), optional_arg("method", json_read::read_string),
                  optional_arg("headers", read_header_pairs), optional_arg("body", json_read::read_string),
                  optional_arg("staged", json_read::read_bool), optional_arg("holdMember", json_read::read_string));
    if (!args) return;
    auto& [url, method, headers, body, staged, hold_member] = *args;
    HttpRequest request{.method = method.value_or("GET"),
                        .url = std::move(url),
                        .headers = headers.value_or(HeaderPairs{}),
                        .body = std::move(body),
                        .timeout = std::nullopt};
    if (staged.value_or(false)) return start(call, std::move(request));
    std::optional<HoldMember> hold;
    if (hold_member) hold = HoldMember{held_, call.window, held_->ask(call.window), std::move(*hold_member)};
    auto responder = std::make_shared<Responder>(std::move(call.responder));
    // `done` runs on the I/O thread and takes the lock itself, so it never runs inside this one.
    std::lock_guard lock(state_->lock);
    const uint64_t number = state_->next_id++;
    auto handle = client_.fetch(
        std::move(request), [state = state_, number, responder, hold = std::move(hold)](Result<HttpResponse> answer) {
          {
            std::lock_guard lock(state->lock);
            state->fetches.erase(number);
          }
          if (!answer) return responder->reject(answer.error());
          responder->resolve_json_text(response_text(std::move(answer).value(), hold));
        });
    state_->fetches.emplace(number, Running{call.window, std::move(handle)});
  }

  // The scope and the request's form are checked here, so a refused request never gets an id.
  void start(Invoke& call, HttpRequest request) {
    auto parsed = parse_url(request.url, {"http", "https"});
    if (!parsed) return call.responder.reject(parsed.error());
    if (!scope_.allows(parsed.value())) return call.responder.reject(outside_scope(request.url));
    if (auto bad = invalid_header(request.headers); !bad.empty()) return call.responder.reject(bad);
    if (auto bad = invalid_method(request.method); !bad.empty()) return call.responder.reject(bad);
    uint64_t id = 0;
    {
      std::lock_guard lock(state_->lock);
      id = state_->next_id++;
      state_->requests.emplace(id, Pending{call.window, std::move(request), nullptr});
    }
    call.responder.resolve(id);
  }

  void send(Invoke& call) {
    auto id = read_id(call);
    if (!id) return call.responder.reject(id.error());
    auto responder = std::make_shared<Responder>(std::move(call.responder));
    std::lock_guard lock(state_->lock);
    auto found = state_->requests.find(id.value());
    if (found == state_->requests.end() || found->second.window != call.window)
      return responder->reject(no_request(id.value()));
    Pending& pending = found->second;
    if (pending.handle)
      return responder->reject("The HTTP request with the id " + std::to_string(id.value()) + " was already sent.");
    const std::string window = pending.window;
    // `done` runs on the I/O thread and takes the lock itself, so it never runs inside this one.
    pending.handle = client_.fetch(
        pending.request, [state = state_, request_id = id.value(), window, responder](Result<HttpResponse> answer) {
          std::lock_guard lock(state->lock);
          state->requests.erase(request_id);
          if (!answer) return responder->reject(answer.error());
          HttpResponse response = std::move(answer).value();
          const uint64_t body_id = state->next_id++;
          state->bodies.emplace(body_id, Body{window, std::move(response.body)});
          responder->resolve(Json{{"status", response.status},
                                  {"headers", header_pairs_json(response.headers)},
                                  {"url", response.url},
                                  {"bodyId", body_id}});
        });
  }

  void read_body(Invoke& call) {
    auto id = read_id(call);
    if (!id) return call.responder.reject(id.error());
    std::string answer;
    {
      std::lock_guard lock(state_->lock);
      auto found = state_->bodies.find(id.value());
      if (found == state_->bodies.end() || found->second.window != call.window)
        return call.responder.reject(no_body(id.value()));
      answer = with_body64(Json::object(), found->second.bytes);
    }
    call.responder.resolve_json_text(std::move(answer));
  }

  void cancel(Invoke& call) {
    auto id = read_id(call);
    if (!id) return call.responder.reject(id.error());
    HttpClient::Handle handle;
    {
      std::lock_guard lock(state_->lock);
      auto found = state_->requests.find(id.value());
      if (found == state_->requests.end() || found->second.window != call.window)
        return call.responder.reject(no_request(id.value()));
      handle = found->second.handle;
      // A request not sent yet simply goes; a running one goes when its send rejects.
      if (!handle) state_->requests.erase(found);
    }
    client_.cancel(handle);
    call.responder.resolve(nullptr);
  }

  void drop_body(Invoke& call) {
    auto id = read_id(call);
    if (!id) return call.responder.reject(id.error());
    std::lock_guard lock(state_->lock);
    auto found = state_->bodies.find(id.value());
    if (found == state_->bodies.end() || found->second.window != call.window)
      return call.responder.reject(no_body(id.value()));
    state_->bodies.erase(found);
    call.responder.resolve(nullptr);
  }

  void drop_document(Invoke& call) {
    auto id = read_id(call);
    if (!id) return call.responder.reject(id.error());
    held_->drop(call.window, id.value());
    call.responder.resolve(nullptr);
  }

  HttpScope scope_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<HeldDocuments> held_ = std::make_shared<HeldDocuments>();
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

// "websocket.connect" {url, onMessage: channel, headers} answers the socket's id (only inside
// `scope`); "websocket.send" {id, message: {type: "Text", data} | {type: "Close", data: {code,
// reason}}}. Ids belong to the window that opened them and go with it.
class WebSocketExtension final : public Extension {
 public:
  WebSocketExtension(std::vector<std::string> scope, TlsTrust trust)
      : client_(HttpScope(std::move(scope)), std::move(trust)) {}
  std::string_view name() const override { return "websocket"; }

  bool handle(Invoke& call) override {
    if (call.command == "websocket.connect") {
      auto args = take_args(call, arg("url", json_read::read_string), arg("onMessage", read_channel_id),
                            optional_arg("headers", read_header_pairs));
      if (!args) return true;
      const auto& [url, channel_id, headers] = *args;
      auto responder = std::make_shared<Responder>(std::move(call.responder));
      const Channel channel(*call.app, call.window, channel_id);
      client_.connect(
          url, headers.value_or(HeaderPairs{}), call.window,
          [channel](const std::string& item) { (void)channel.send(item); },
          [responder](Result<uint64_t> id) {
            if (!id) return responder->reject(id.error());
            responder->resolve(id.value());
          },
          channel.flow());
      return true;
    }
    if (call.command == "websocket.send") {
      auto args = take_args(call, arg("id", json_read::read_id), arg("message", read_outgoing));
      if (!args) return true;
      auto& [id, message] = *args;
      auto responder = std::make_shared<Responder>(std::move(call.responder));
      client_.send(call.window, id, std::move(message), [responder](Status sent) { responder->respond(sent); });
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

std::unique_ptr<Extension> websocket_extension(std::vector<std::string> scope, TlsTrust trust) {
  return std::make_unique<WebSocketExtension>(std::move(scope), std::move(trust));
}

}  // namespace pellomar::hosta
