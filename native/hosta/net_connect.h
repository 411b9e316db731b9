#pragma once
// Opening connections for the network clients: every address of a host tried in order, TLS
// with the host's name, and one sentence per failure.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>  // awaitable.hpp of this Boost needs std::exchange declared first
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "base/result.h"
#include "hosta/net_url.h"

namespace pellomar::hosta::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// A short lower-case cause: "connection refused", "operation timed out", ...
std::string cause_text(const boost::system::error_code& ec);

// Resolves the host to every address it has and connects to the first that answers.
// "localhost" and every name under it are this computer: 127.0.0.1, then ::1, without asking
// the name lookup, which may not know them or may point them anywhere.
asio::awaitable<Status> connect_tcp(beast::tcp_stream& stream, const Url& url, Clock::time_point deadline);

using Endpoints = std::vector<asio::ip::tcp::endpoint>;
// A name lookup: the host's addresses, or the cause of the failure.
using NameLookup = std::function<Result<Endpoints>(const std::string& host, uint16_t port)>;

// For tests: while one lives, the names that would go to the system's lookup go to `lookup`.
class ScopedNameLookup {
 public:
  explicit ScopedNameLookup(NameLookup lookup);
  ~ScopedNameLookup();
  ScopedNameLookup(const ScopedNameLookup&) = delete;
  ScopedNameLookup& operator=(const ScopedNameLookup&) = delete;
};

// The TLS handshake, the certificate checked against the URL's host.
asio::awaitable<Status> handshake_tls(TlsStream& stream, const Url& url, Clock::time_point deadline);

}  // namespace pellomar::hosta::net
