/*
 * Runs HTTP requests as coroutines on the client's own I/O executor. `fetch` spawns a coroutine
 * that calls `run`, which checks the address, headers and method, then loops once per redirect: it
 * connects over TCP or TLS, lets `StopGuard` expose the open stream to `cancel`, and calls
 * `exchange` to write the request and read the answer. `exchange` skips interim answers, then
 * keeps the body in memory up to `max_body` or passes it to the caller's sink. The `Control`
 * object is shared between the handle and the coroutine, and is only touched on the I/O thread,
 * because `cancel` posts its work there.
 */
#include "hosta/http_client.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/json_read.h"
#include "hosta/net_connect.h"

namespace pellomar::hosta {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using net::Clock;

// Each request coroutine gets its own copy of this pointer from `fetch`, so scope, limits and the
// TLS context stay alive for as long as any request runs.
struct HttpClient::Impl {
  std::optional<HttpScope> scope;
  HttpLimits limits;
  std::shared_ptr<asio::ssl::context> tls;
  // Set only when the TLS context could not be built; https requests then fail with this text,
  // while http requests still work.
  std::string tls_error;
};

// A failure to build the TLS context does not fail construction; it is recorded in `tls_error`
// instead.
HttpClient::HttpClient(std::optional<HttpScope> scope, TlsTrust trust, HttpLimits limits)
    : impl_(std::make_shared<Impl>()), io_(std::make_unique<NetIo>()) {
  impl_->scope = std::move(scope);
  impl_->limits = limits;
  auto context = client_tls_context(trust);
  if (context) {
    impl_->tls = std::move(context).value();
  } else {
    impl_->tls_error = context.error();
  }
}

HttpClient::~HttpClient() = default;

// ASCII case-insensitive comparison of header names, so "Cookie" and "cookie" match; it checks the
// lengths first so that `std::equal` never reads past `b`.
static bool equal_names(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The characters of an HTTP token: a method or a header name.
static bool is_token(std::string_view text) {
  // An empty string is never a token, so an empty header name is refused.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// Stops at the first bad pair and names only that header; returns an empty string when every pair
// passes.
std::string invalid_header(const HeaderPairs& headers) {
  for (const auto& [name, value] : headers) {
    if (!is_token(name) || has_control(value))
      return "The header \"" + printable(name) + "\" cannot be sent: its name or value is not valid.";
  }
  return {};
}

// An empty method passes here and becomes GET in `run`.
std::string invalid_method(std::string_view method) {
  if (method.empty() || is_token(method)) return {};
  return "The method " + printable(method) + " is not valid.";
}

// Null means no headers. An object gives its pairs in the JSON object's iteration order. An array
// must hold exactly two strings per element; duplicate names are kept as separate pairs.
Result<HeaderPairs> read_header_pairs(const nlohmann::json& value) {
  using R = Result<HeaderPairs>;
  HeaderPairs pairs;
  if (value.is_null()) return pairs;
  if (value.is_object()) {
    for (const auto& [name, v] : value.items()) {
      if (!v.is_string()) return R::fail(json_read::invalid_type(v, "a string"));
      pairs.emplace_back(name, v.get<std::string>());
    }
    return pairs;
  }
  if (!value.is_array()) return R::fail(json_read::invalid_type(value, "a sequence of header pairs or a map"));
  for (const auto& pair : value) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return R::fail(json_read::invalid_value(json_read::describe(pair), "a pair of strings"));
    pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return pairs;
}

namespace {

std::string sending_error(const Url& url, const std::string& cause) {
  return "error sending request for url (" + url.text() + "): " + cause;
}
std::string reading_error(const Url& url, const std::string& cause) {
  return "error reading the response body from url (" + url.text() + "): " + cause;
}

// Credentials are for the origin they were given for, as browsers keep them.
void drop_credentials_if_leaving(const Url& from, const Url& to, HeaderPairs& headers) {
  if (from.scheme == to.scheme && from.host == to.host && from.port == to.port) return;
  std::erase_if(headers, [](const auto& header) {
    return equal_names(header.first, "authorization") || equal_names(header.first, "cookie") ||
           equal_names(header.first, "proxy-authorization");
  });
}

// The parser's limit on a head, and the most of any other framing kept while it is read.
constexpr size_t MAX_HEAD = 8192;
// The buffer's size and its cap, twice the head limit, so that a full head plus leftover bytes
// fits while other framing stays bounded.
constexpr size_t MAX_FRAMING = 16384;
// Interim answers read before the final one; each is a head, so this bounds their bytes too.
constexpr int MAX_INTERIM = 16;

// Only these statuses are followed; other 3xx answers such as 300 or 304 are returned to the
// caller as they are.
bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A 1xx answer before the final one; 101 is final, as it ends an upgrade.
bool is_interim(unsigned status) { return status / 100 == 1 && status != 101; }

// An answer that has no body, whatever its Content-Length says: the answer to HEAD, a 1xx, 204 or
// 304. Such a length speaks of a body sent elsewhere (to a GET, or kept in a cache).
bool has_no_body(const std::string& method, unsigned status) {
  // For example, a HEAD answer with Content-Length: 1000 is read as having length 0, so no body
  // read is attempted.
  return method == "HEAD" || status / 100 == 1 || status == 204 || status == 304;
}

std::string body_too_large(uint64_t max_body) {
  return "the body is larger than " + std::to_string(max_body) + " bytes";
}

// What the unparsed bytes that filled the buffer were: the first line of a chunk (after the
// end of the chunk before it), or the trailers, which follow the ended line of the last chunk.
std::string overlong_framing(const beast::flat_buffer& buffer) {
  // When the buffer starts with the CRLF that closes the previous chunk, that CRLF is skipped
  // first; with no CRLF left after it, the bytes are a single unfinished chunk line.
  std::string_view rest(static_cast<const char*>(buffer.data().data()), buffer.size());
  if (rest.starts_with("\r\n")) rest.remove_prefix(2);
  const std::string limit = std::to_string(MAX_FRAMING) + " bytes";
  if (rest.find("\r\n") == std::string_view::npos) return "a chunk line is longer than " + limit;
  return "the trailers are longer than " + limit;
}

// `location` is set only for a redirect status that carries a Location header; `run` uses it to
// decide whether to follow.
struct Exchange {
  HttpResponse response;
  std::optional<std::string> location;
};

// Sends the request on an open stream and reads the answer.
template <class Stream>
asio::awaitable<Result<Exchange>> exchange(Stream& stream, const Url& url, const HttpRequest& request,
                                           const std::string& method, bool with_body, Clock::time_point deadline,
                                           uint64_t max_body, const BodySink& sink) {
  using R = Result<Exchange>;
  // Host comes from the URL. A caller's Host, Content-Length and Transfer-Encoding are skipped, so
  // the framing that beast writes and the header fields always agree.
  http::request<http::string_body> message;
  message.method_string(method);
  message.target(url.target);
  message.version(11);
  message.set(http::field::host, url.host_header());
  for (const auto& [name, value] : request.headers) {
    if (equal_names(name, "origin") && value.empty()) continue;
    if (equal_names(name, "host") || equal_names(name, "content-length") || equal_names(name, "transfer-encoding"))
      continue;
    message.insert(name, value);
  }
  // `with_body` is false after a redirect that turns the method into GET. A POST, PUT or PATCH
  // without a body still sends Content-Length: 0.
  if (with_body && request.body) {
    message.body() = *request.body;
    message.prepare_payload();
  } else if (method == "POST" || method == "PUT" || method == "PATCH") {
    message.content_length(0);
  }

  boost::system::error_code ec;
  // One deadline, for the whole exchange, goes on the TCP layer's timer; for TLS that layer sits
  // under the encryption.
  beast::get_lowest_layer(stream).expires_at(deadline);
  co_await http::async_write(stream, message, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return R::fail(sending_error(url, net::cause_text(ec)));

  // Everything the parser holds unparsed: the head (the parser's own limit is smaller), then
  // one chunk line or the trailers. What goes past it is refused, not kept.
  beast::flat_buffer buffer(MAX_FRAMING);
  // A beast parser reads one message, so a fresh one is made for each answer; the shared buffer
  // keeps any bytes already read past the previous head.
  std::optional<http::response_parser<http::buffer_body>> parser;
  for (int interim = 0;; ++interim) {
    parser.emplace();
    parser->header_limit(MAX_HEAD);
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    // Tells the parser that an answer to HEAD carries no body, whatever its headers say.
    if (method == "HEAD") parser->skip(true);
    co_await http::async_read_header(stream, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::header_limit)
      co_return R::fail(sending_error(url, "the answer's head is longer than " + std::to_string(MAX_HEAD) + " bytes"));
    if (ec) co_return R::fail(sending_error(url, net::cause_text(ec)));
    if (Clock::now() >= deadline) co_return R::fail(sending_error(url, net::cause_text(beast::error::timeout)));
    // Interim heads are dropped and the loop reads the next answer. The counter allows 16 interim
    // heads; a 17th fails at `interim == 16`.
    if (!is_interim(parser->get().result_int())) break;
    if (interim == MAX_INTERIM)
      co_return R::fail(
          sending_error(url, "the server sent more than " + std::to_string(MAX_INTERIM) + " interim answers"));
  }

  Exchange out;
  auto& head = parser->get();
  out.response.status = head.result_int();
  out.response.url = url.text();
  for (const auto& field : head)
    out.response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  if (is_redirect(out.response.status)) {
    if (auto it = head.find(http::field::location); it != head.end()) out.location = std::string(it->value());
  }
  // Only a final 2xx answer that is not a redirect goes to the sink, and only when the sink has
  // `on_chunk`; everything else is kept in memory.
  const bool streaming = sink.on_chunk && out.response.status / 100 == 2 && !out.location;
  std::optional<uint64_t> length;
  // The length stays unknown when the answer has no Content-Length, as with chunked bodies.
  if (has_no_body(method, out.response.status)) {
    length = 0;
  } else if (auto known = parser->content_length()) {
    length = *known;
  }
  if (streaming && sink.on_start) {
    if (auto refused = sink.on_start(length); !refused.empty()) co_return R::fail(refused);
  } else if (!streaming && length) {
    if (*length > max_body) co_return R::fail(reading_error(url, body_too_large(max_body)));
    out.response.body.reserve(*length);
  }
  // The parser writes body bytes straight into this piece; `got` is the piece size minus the room
  // left over.
  char piece[65536];
  while (!parser->is_done()) {
    parser->get().body().data = piece;
    parser->get().body().size = sizeof piece;
    co_await http::async_read(stream, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
    // `need_buffer` only means the piece is full, so the loop hands over what was read and refills
    // the piece.
    if (ec == http::error::need_buffer) ec = {};
    if (ec == http::error::buffer_overflow) co_return R::fail(reading_error(url, overlong_framing(buffer)));
    if (ec) co_return R::fail(reading_error(url, net::cause_text(ec)));
    // The stream's own timer sees only reads that wait; a server that never pauses would pass it.
    if (Clock::now() >= deadline) co_return R::fail(reading_error(url, net::cause_text(beast::error::timeout)));
    const size_t got = sizeof piece - parser->get().body().size;
    if (got == 0) continue;
    if (streaming) {
      if (auto refused = sink.on_chunk(std::string_view(piece, got)); !refused.empty()) co_return R::fail(refused);
    } else {
      // For bodies of unknown length the limit is checked as they grow: a `max_body` of 64 MiB
      // fails on the piece that would pass it.
      if (out.response.body.size() + got > max_body) co_return R::fail(reading_error(url, body_too_large(max_body)));
      out.response.body.append(piece, got);
    }
  }
  beast::error_code ignored;
  // The connection is never reused, so it is shut down once the answer is complete; errors from
  // the shutdown are ignored.
  beast::get_lowest_layer(stream).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  co_return out;
}

// Lets a cancel close the stream that is open while it is in use.
class StopGuard {
 public:
  // `stream` is captured by reference, so the guard must be declared after the stream; the
  // destructor then clears `stop` before the stream is destroyed.
  template <class Stream>
  StopGuard(HttpClient::Control& control, Stream& stream) : control_(control) {
    control_.stop = [&stream] {
      beast::error_code ignored;
      beast::get_lowest_layer(stream).socket().close(ignored);
    };
  }
  ~StopGuard() { control_.stop = nullptr; }
  StopGuard(const StopGuard&) = delete;
  StopGuard& operator=(const StopGuard&) = delete;

 private:
  HttpClient::Control& control_;
};

// Returns an empty failure when cancelled; the wrapper in `fetch` replaces that with the cancel
// sentence.
asio::awaitable<Result<HttpResponse>> run(std::shared_ptr<HttpClient::Impl> impl, HttpRequest request, BodySink sink,
                                          std::shared_ptr<HttpClient::Control> control) {
  using R = Result<HttpResponse>;
  // The text is replaced by the cancel sentence; a cancel that came while the host was being
  // looked up is seen here, after the connect.
  const auto cancelled = [&control] { return control->cancelled; };
  // Only http and https URLs are accepted.
  auto parsed = parse_url(request.url, {"http", "https"});
  if (!parsed) co_return Failure{parsed.error()};
  Url url = std::move(parsed).value();
  if (impl->scope && !impl->scope->allows(url)) co_return R::fail(outside_scope(request.url));
  if (auto bad = invalid_header(request.headers); !bad.empty()) co_return R::fail(bad);
  if (auto bad = invalid_method(request.method); !bad.empty()) co_return R::fail(bad);
  // The method is upper-cased ("post" becomes "POST") so that the later comparisons with POST and
  // HEAD hold.
  std::string method = request.method.empty() ? "GET" : request.method;
  std::transform(method.begin(), method.end(), method.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  bool with_body = true;
  // The deadline is set once, so it covers every redirect; `request.timeout` replaces the total
  // limit.
  const auto deadline = Clock::now() + request.timeout.value_or(impl->limits.total);
  auto executor = co_await asio::this_coro::executor;

  for (int redirects = 0;; ++redirects) {
    // Each hop's connect gets at most the connect limit, and never more than the total time left:
    // with 5 s of the total left, the connect gets 5 s.
    const auto connect_deadline = std::min(deadline, Clock::now() + impl->limits.connect);
    Result<Exchange> exchanged = Result<Exchange>::fail("");
    if (url.secure()) {
      if (!impl->tls) co_return R::fail(sending_error(url, impl->tls_error));
      net::TlsStream stream(executor, *impl->tls);
      StopGuard guard(*control, stream);
      // `cancelled` is checked before each step that waits, because `stop` can only close a stream
      // that is open.
      if (cancelled()) co_return R::fail("");
      if (auto c = co_await net::connect_tcp(beast::get_lowest_layer(stream), url, connect_deadline); !c)
        co_return R::fail(sending_error(url, c.error()));
      if (cancelled()) co_return R::fail("");
      if (auto h = co_await net::handshake_tls(stream, url, connect_deadline); !h)
        co_return R::fail(sending_error(url, h.error()));
      if (cancelled()) co_return R::fail("");
      exchanged = co_await exchange(stream, url, request, method, with_body, deadline, impl->limits.max_body, sink);
    } else {
      beast::tcp_stream stream(executor);
      StopGuard guard(*control, stream);
      if (cancelled()) co_return R::fail("");
      if (auto c = co_await net::connect_tcp(stream, url, connect_deadline); !c)
        co_return R::fail(sending_error(url, c.error()));
      if (cancelled()) co_return R::fail("");
      exchanged = co_await exchange(stream, url, request, method, with_body, deadline, impl->limits.max_body, sink);
    }
    if (!exchanged) co_return Failure{exchanged.error()};
    Exchange result = std::move(exchanged).value();
    if (!result.location) co_return std::move(result.response);
    // With `max_redirects` at 10, ten redirects are followed and the eleventh redirect answer
    // fails.
    if (redirects >= impl->limits.max_redirects) co_return R::fail(sending_error(url, "too many redirects"));
    auto next = resolve_location(url, *result.location);
    if (!next) co_return Failure{next.error()};
    if (impl->scope && !impl->scope->allows(next.value())) co_return R::fail(outside_scope(next.value().text()));
    if (impl->limits.https_only && !next.value().secure())
      co_return R::fail("The redirect from " + url.text() + " to " + next.value().text() +
                        " leaves HTTPS, so it was not followed.");
    const unsigned status = result.response.status;
    // A 303 answer, or a 301 or 302 answer to a POST, continues as GET without a body (HEAD stays
    // HEAD); 307 and 308 keep both the method and the body.
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      if (method != "HEAD") method = "GET";
      with_body = false;
    }
    // The headers carry over to later hops, so credentials dropped once stay dropped even if a
    // later redirect returns to the first origin.
    drop_credentials_if_leaving(url, next.value(), request.headers);
    url = std::move(next).value();
  }
}

}  // namespace

HttpClient::Handle HttpClient::fetch(HttpRequest request, Done done, BodySink sink) {
  auto impl = impl_;
  auto control = std::make_shared<Control>();
  auto work = [](std::shared_ptr<Impl> impl, HttpRequest request, BodySink sink, Done done,
                 std::shared_ptr<Control> control) -> asio::awaitable<void> {
    // Filled by `run` or by the exception branch; the empty text is always overwritten before
    // `done` is called.
    Result<HttpResponse> result = Result<HttpResponse>::fail("");
    const std::string url = request.url;
    try {
      result = co_await run(impl, std::move(request), std::move(sink), control);
    } catch (const std::exception& e) {
      result = Result<HttpResponse>::fail(std::string("error sending request: ") + e.what());
    }
    // A cancel that came in before this point replaces any result, successful ones included.
    if (control->cancelled) result = Result<HttpResponse>::fail("The request to " + url + " was cancelled.");
    done(std::move(result));
  };
  asio::co_spawn(io_->executor(), work(std::move(impl), std::move(request), std::move(sink), std::move(done), control),
                 asio::detached);
  return control;
}

void HttpClient::cancel(const Handle& handle) {
  if (!handle) return;
  // Posted to the I/O executor, so the flag and `stop` are touched on the same thread as the
  // coroutine; the captured handle keeps `Control` alive until then.
  asio::post(io_->executor(), [handle] {
    handle->cancelled = true;
    // `stop` is null while no stream is open; the coroutine then sees the flag at its next
    // `cancelled` check.
    if (handle->stop) handle->stop();
  });
}

}  // namespace pellomar::hosta
