#include "hosta/net_connect.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "platform/net.h"
#include "hosta/tls.h"

namespace pellomar::hosta::net {

std::string cause_text(const boost::system::error_code& ec) {
  if (ec == beast::error::timeout || ec == asio::error::timed_out) return "operation timed out";
  // A cancel or a socket closed under the operation; a time-out is named as one where it happens.
  if (ec == asio::error::operation_aborted) return "operation aborted";
  if (ec == beast::http::error::end_of_stream || ec == beast::http::error::partial_message || ec == asio::error::eof ||
      ec == asio::ssl::error::stream_truncated)
    return "connection closed before the message was complete";
  // Every failure of the name lookup reads alike, and never as a missing page ("not found").
  if (ec.category() == asio::error::get_netdb_category() || ec.category() == asio::error::get_addrinfo_category())
    return "dns error: the host name could not be resolved";
  // Fixed words for the usual failures, whatever language the system speaks.
  if (ec == asio::error::connection_refused) return "connection refused";
  if (ec == asio::error::connection_reset) return "connection reset by peer";
  if (ec == asio::error::connection_aborted) return "connection aborted";
  if (ec == asio::error::network_unreachable) return "network unreachable";
  if (ec == asio::error::host_unreachable) return "host unreachable";
  std::string text = ec.message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

namespace {

std::mutex lookup_lock;
NameLookup replaced_lookup;  // guarded by lookup_lock

NameLookup test_lookup() {
  std::lock_guard guard(lookup_lock);
  return replaced_lookup;
}

bool equal_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_loopback_name(std::string_view host) {
  constexpr std::string_view name = "localhost";
  if (equal_ascii(host, name)) return true;
  return host.size() > name.size() + 1 && host[host.size() - name.size() - 1] == '.' &&
         equal_ascii(host.substr(host.size() - name.size()), name);
}

// The system's lookup, ended at the deadline. The lookup is started with a callback rather than
// awaited: it starts the resolver's thread, and a thread that cannot be started throws there,
// where an awaited start would end the process. The callback runs on this coroutine's executor,
// which has one thread (NetIo), so it cannot run before the wait below is set, and `Lookup`'s
// plain fields are not shared between threads.
asio::awaitable<Result<Endpoints>> system_lookup(const Url& url, Clock::time_point deadline) {
  using R = Result<Endpoints>;
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  struct Lookup {
    explicit Lookup(asio::any_io_executor executor, Clock::time_point deadline) : wake(executor, deadline) {}
    asio::steady_timer wake;  // at the deadline, or when the answer comes
    bool answered = false;
    boost::system::error_code ec;
    asio::ip::tcp::resolver::results_type results;
  };
  auto lookup = std::make_shared<Lookup>(executor, deadline);
  try {
    resolver.async_resolve(url.host, std::to_string(url.port),
                           [lookup](boost::system::error_code ec, asio::ip::tcp::resolver::results_type results) {
                             lookup->answered = true;
                             lookup->ec = ec;
                             lookup->results = std::move(results);
                             lookup->wake.cancel();
                           });
  } catch (const boost::system::system_error& error) {
    co_return R::fail("the name lookup could not start: " + error.code().message());
  }
  boost::system::error_code waited;
  co_await lookup->wake.async_wait(asio::redirect_error(asio::use_awaitable, waited));
  if (!lookup->answered) co_return R::fail("operation timed out");  // the resolver cancels as it goes
  if (lookup->ec) co_return R::fail(cause_text(lookup->ec));
  Endpoints endpoints;
  for (const auto& entry : lookup->results) endpoints.push_back(entry.endpoint());
  co_return endpoints;
}

}  // namespace

ScopedNameLookup::ScopedNameLookup(NameLookup lookup) {
  std::lock_guard guard(lookup_lock);
  replaced_lookup = std::move(lookup);
}

ScopedNameLookup::~ScopedNameLookup() {
  std::lock_guard guard(lookup_lock);
  replaced_lookup = nullptr;
}

// Closes what the socket held and opens it anew for `protocol`, out of reach of child processes.
static boost::system::error_code open_socket(asio::ip::tcp::socket& socket, const asio::ip::tcp& protocol) {
  boost::system::error_code ec;
  socket.close(ec);
  auto opened = platform::open_tcp_socket(protocol.family());
  if (!opened) return {opened.error().code, boost::system::system_category()};
  socket.assign(protocol, static_cast<asio::ip::tcp::socket::native_handle_type>(opened.value()), ec);
  // A descriptor that asio could not take (its reactor refused it) is still ours.
  if (ec) platform::close_tcp_socket(opened.value());
  return ec;
}

asio::awaitable<Status> connect_tcp(beast::tcp_stream& stream, const Url& url, Clock::time_point deadline) {
  const bool loopback = is_loopback_name(url.host);
  Endpoints endpoints;
  boost::system::error_code not_literal;
  const auto literal = asio::ip::make_address(url.host, not_literal);
  if (!not_literal) {
    endpoints = {{literal, url.port}};
  } else if (loopback) {
    endpoints = {{asio::ip::address_v4::loopback(), url.port}, {asio::ip::address_v6::loopback(), url.port}};
  } else {
    // Out of a conditional expression: GCC 12 frees a temporary twice around a co_await in one.
    Result<Endpoints> found = Result<Endpoints>::fail("");
    if (NameLookup lookup = test_lookup()) {
      found = lookup(url.host, url.port);
    } else {
      found = co_await system_lookup(url, deadline);
    }
    if (!found) co_return Status::fail(found.error());
    endpoints = std::move(found).value();
  }
  boost::system::error_code first;  // of the first address tried, when a later one is tried too
  boost::system::error_code ec;
  for (const auto& endpoint : endpoints) {
    if (ec && !first) first = ec;
    ec = open_socket(stream.socket(), endpoint.protocol());
    if (ec) continue;
    stream.expires_at(deadline);
    co_await stream.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) co_return Status();
    if (ec == beast::error::timeout || ec == asio::error::operation_aborted) break;
  }
  if (endpoints.empty()) ec = asio::error::not_found;
  // Where IPv6 is off, ::1 fails with an odd cause; 127.0.0.1's answer speaks for both.
  if (loopback && first && ec != beast::error::timeout && ec != asio::error::operation_aborted) ec = first;
  co_return Status::fail(cause_text(ec));
}

asio::awaitable<Status> handshake_tls(TlsStream& stream, const Url& url, Clock::time_point deadline) {
  if (auto prepared = prepare_tls(stream.native_handle(), url.host); !prepared) co_return prepared;
  beast::get_lowest_layer(stream).expires_at(deadline);
  boost::system::error_code ec;
  co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    if (ec == beast::error::timeout) co_return Status::fail("tls handshake failed: operation timed out");
    co_return Status::fail(tls_failure_text(stream.native_handle(), cause_text(ec)));
  }
  co_return Status();
}

}  // namespace pellomar::hosta::net
