#pragma once
// The HTTP client of the pages and of the self-update facility: HTTP/1.1 over TCP or TLS,
// length-delimited and chunked bodies, redirects inside the scope, time limits on the connect
// and on the whole exchange.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "hosta/net_io.h"
#include "hosta/net_url.h"
#include "hosta/tls.h"

namespace pellomar::hosta {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct HttpLimits {
  std::chrono::milliseconds connect{15000};  // name look-up, connect and TLS handshake
  std::chrono::milliseconds total{60000};    // the whole exchange, redirects included
  uint64_t max_body = 64ull << 20;           // bytes of a body that is kept in memory
  int max_redirects = 10;
  bool https_only = false;  // a redirect from https to http is refused
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderPairs headers{};  // sent as given; an Origin of "" means none is sent
  std::optional<std::string> body{};
  std::optional<std::chrono::milliseconds> timeout{};  // in place of the total limit
};

struct HttpResponse {
  unsigned status = 0;
  HeaderPairs headers;
  std::string body;  // empty when the body went to a sink
  std::string url;   // after redirects
};

// Receives the body of a successful (2xx) answer in pieces instead of keeping it. Either may
// refuse the body with a sentence (empty: go on), which ends the request with that sentence.
struct BodySink {
  std::function<std::string(std::optional<uint64_t> content_length)> on_start;
  std::function<std::string(std::string_view chunk)> on_chunk;
};

class HttpClient {
 public:
  // Without a scope every http and https address may be reached (the callers check their own).
  HttpClient(std::optional<HttpScope> scope, TlsTrust trust = {}, HttpLimits limits = {});
  ~HttpClient();

  // Stops one running request; used on the client's I/O thread only.
  struct Control {
    bool cancelled = false;
    std::function<void()> stop;  // closes the open connection, if there is one
  };
  using Handle = std::shared_ptr<Control>;

  using Done = std::function<void(Result<HttpResponse>)>;
  // Starts the request and returns; `done` is called once, on the client's I/O thread.
  Handle fetch(HttpRequest request, Done done, BodySink sink = {});
  // Ends the request at once: its `done` gets "The request to URL was cancelled." unless it
  // had already been called. Safe from any thread.
  void cancel(const Handle& handle);

 public:
  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  std::unique_ptr<NetIo> io_;  // stops before the rest goes
};

// Reads request headers given as [[name, value], ...] or as {name: value}.
Result<HeaderPairs> read_header_pairs(const nlohmann::json& value);

// The refusal of a header whose name is not a token or whose value holds a control byte; empty
// when all are fine.
std::string invalid_header(const HeaderPairs& headers);

// The refusal of a method that is not a token; empty when it is one (or empty, which means GET).
std::string invalid_method(std::string_view method);

}  // namespace pellomar::hosta
