// How the network clients reach a host and what they put in the request line: "localhost" and
// the names under it are loopback without any name lookup, for HTTP and WebSocket alike, and a
// target leaves percent-encoded as browsers send it.
#include "hosta/net_connect.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "hosta/http_client.h"
#include "hosta/websocket_client.h"
#include "tests/net_server.h"
#include "tests/test_support.h"

namespace pellomar {

using hosta::HttpClient;
using hosta::HttpRequest;
using hosta::HttpResponse;
using test_support::Conn;
using test_support::NetServer;
namespace asio = boost::asio;

namespace {

constexpr const char* NO_NAME = "dns error: the host name could not be resolved";

// Stands in for a system whose name lookup knows nothing, and keeps what it was asked.
class NoNameLookup {
 public:
  std::vector<std::string> asked() {
    std::lock_guard guard(lock_);
    return asked_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> asked_;
  hosta::net::ScopedNameLookup scoped_{[this](const std::string& host, uint16_t) {
    std::lock_guard guard(lock_);
    asked_.push_back(host);
    return Result<hosta::net::Endpoints>::fail(NO_NAME);
  }};
};

Result<HttpResponse> fetch(HttpClient& client, HttpRequest request) {
  std::promise<Result<HttpResponse>> answered;
  auto answer = answered.get_future();
  client.fetch(std::move(request), [&answered](Result<HttpResponse> r) { answered.set_value(std::move(r)); });
  return answer.get();
}

Result<uint64_t> ws_connect(hosta::WebSocketClient& client, const std::string& url) {
  std::promise<Result<uint64_t>> answered;
  auto answer = answered.get_future();
  client.connect(
      url, {}, "main", [](const std::string&) {}, [&](Result<uint64_t> id) { answered.set_value(std::move(id)); });
  return answer.get();
}

// The request line (up to its line break) of a request head.
std::string request_line(const std::string& head) { return head.substr(0, head.find("\r\n")); }

}  // namespace

TEST(NetConnect, LocalhostAndItsSubdomainsAreLoopbackWithoutALookup) {
  NetServer server([](Conn& conn) {
    conn.read_head();
    conn.write("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nreached");
  });
  uint16_t closed_port = 0;
  {
    NetServer gone([](Conn&) {});
    closed_port = gone.port();
  }
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string host;
    uint16_t port;
    std::string failure;  // empty: the server answers without a lookup
  };
  const std::vector<Case> cases = {
      {"localhost", server.port(), ""},
      {"LOCALHOST", server.port(), ""},
      {"shop.localhost", server.port(), ""},
      {"Shop.LocalHost", server.port(), ""},
      {"a.b.localhost", server.port(), ""},
      // Loopback still, so the answer is the one of the port that nobody listens on.
      {"shop.localhost", closed_port, "connection refused"},
      // Names that only look alike go to the lookup.
      {"localhost.example", server.port(), NO_NAME},
      {"notlocalhost", server.port(), NO_NAME},
      {"localhost-shop", server.port(), NO_NAME},
  };
  HttpClient client(std::nullopt);
  for (const auto& c : cases) {
    NoNameLookup lookup;
    const std::string url = "http://" + c.host + ":" + std::to_string(c.port) + "/x";
    const int before = server.accepted();
    auto response = fetch(client, {.url = url});
    if (c.failure.empty()) {
      ASSERT_TRUE(response) << url << ": " << response.error();
      EXPECT_EQ(response.value().body, "reached") << url;
      EXPECT_TRUE(lookup.asked().empty()) << url;
      continue;
    }
    ASSERT_FALSE(response) << url;
    EXPECT_TRUE(response.error().ends_with("): " + c.failure)) << url << ": " << response.error();
    EXPECT_EQ(server.accepted(), before) << url;
    if (c.failure == NO_NAME) {
      EXPECT_EQ(lookup.asked(), std::vector<std::string>{c.host}) << url;
    }
  }
}

// A server that listens on ::1 alone is reached after 127.0.0.1 refuses.
// The web engine starts its processes with the program's descriptors: a copy of a socket there
// would keep a connection open that the program has closed.
TEST(NetConnect, ItsSocketsStayOutOfTheProcessesTheProgramStarts) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    auto url =
        hosta::parse_url("http://" + host + ":" + std::to_string(acceptor.local_endpoint().port()) + "/", {"http"});
    ASSERT_TRUE(url);
    boost::beast::tcp_stream stream(io);
    Status connected = Status::fail("the connect did not run");
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          connected =
              co_await hosta::net::connect_tcp(stream, url.value(), hosta::net::Clock::now() + std::chrono::seconds(5));
        },
        asio::detached);
    io.restart();
    io.run();
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_TRUE(test_support::closed_on_exec(stream.socket().native_handle()));
  }
}

// The system's lookup runs on a thread that the resolver starts at its first lookup. When that
// thread cannot be started, the request answers a sentence and the process goes on.
TEST(NetConnect, ALookupWhoseThreadCannotStartAnswersASentence) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        HttpClient client(std::nullopt);
        test_support::no_more_threads();
        auto refused = fetch(client, {.url = "http://printer.invalid:9100/"});
        std::fprintf(stderr, "%s\n", refused ? "answered" : refused.error().c_str());
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "^error sending request for url \\(http://printer.invalid:9100/\\): the name lookup could not start: "
      "Resource temporarily unavailable\n$");
}

TEST(NetConnect, LocalhostFallsBackToIpv6Loopback) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(asio::ip::tcp::v6(), ec);
  if (!ec) acceptor.set_option(asio::ip::v6_only(true), ec);
  if (!ec) acceptor.bind({asio::ip::address_v6::loopback(), 0}, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) GTEST_SKIP() << "no IPv6 loopback here: " << ec.message();
  const auto at = acceptor.local_endpoint();
  std::atomic<bool> served = false;
  std::thread serving([&] {
    asio::ip::tcp::socket socket(io);
    boost::system::error_code failed;
    acceptor.accept(socket, failed);
    asio::streambuf head;
    if (failed || (asio::read_until(socket, head, "\r\n\r\n", failed), failed)) return;
    served = true;
    asio::write(socket, asio::buffer(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nover")), failed);
  });

  NoNameLookup lookup;
  HttpClient client(std::nullopt);
  auto response = fetch(client, {.url = "http://shop.localhost:" + std::to_string(at.port()) + "/"});
  if (!served) {  // lets the server's thread go
    asio::ip::tcp::socket poke(io);
    poke.connect(at, ec);
  }
  serving.join();
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response.value().body, "over");
  EXPECT_TRUE(lookup.asked().empty());
}

TEST(NetConnect, TheTargetLeavesPercentEncodedOverHttpAndWebSocket) {
  std::mutex lock;
  std::vector<std::string> lines;
  NetServer server([&](Conn& conn) {
    const std::string head = conn.read_head();
    {
      std::lock_guard guard(lock);
      lines.push_back(request_line(head));
    }
    if (test_support::header_value(head, "Upgrade")) {
      conn.ws_accept(head);
      conn.ws_read();  // until the client goes
    } else {
      conn.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    }
  });
  const std::string origin = "shop.localhost:" + std::to_string(server.port());
  NoNameLookup lookup;
  {
    HttpClient client(std::nullopt);
    auto response = fetch(client, {.url = "http://" + origin + "/\xc3\xbcnicode?q=\xc3\xbc"});
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response.value().url, "http://" + origin + "/%C3%BCnicode?q=%C3%BC");
  }
  {
    hosta::WebSocketClient client(hosta::HttpScope({"http://" + origin + "/*"}));
    auto opened = ws_connect(client, "ws://" + origin + "/\xc3\xbcnicode?q=\xc3\xbc");
    ASSERT_TRUE(opened) << opened.error();
    client.close_owned_by("main");
  }
  std::lock_guard guard(lock);
  EXPECT_EQ(lines, std::vector<std::string>(2, "GET /%C3%BCnicode?q=%C3%BC HTTP/1.1"));
  EXPECT_TRUE(lookup.asked().empty());
}

TEST(NetUrl, PercentEncodesThePathAndTheQueryEachWithItsOwnSet) {
  struct Case {
    std::string target;   // after the origin
    std::string encoded;  // as sent
  };
  const std::vector<Case> cases = {
      {"/\xc3\xbcnicode", "/%C3%BCnicode"},
      {"?q=\xc3\xbc", "/?q=%C3%BC"},
      {"/caf\xc3\xa9/\xe2\x82\xac?\xf0\x9f\x8d\x95", "/caf%C3%A9/%E2%82%AC?%F0%9F%8D%95"},
      {"/\xff\x80", "/%FF%80"},  // bytes, whether or not they make UTF-8
      // The path's own characters; the query's set is smaller but holds the apostrophe.
      {"/a\"<>^`{}'|[]", "/a%22%3C%3E%5E%60%7B%7D'|[]"},
      {"/p?a\"<>^`{}'|[]", "/p?a%22%3C%3E^`{}%27|[]"},
      // What is encoded already stays, and so does a '%' that encodes nothing.
      {"/%C3%BC/%zz%?q=%27%", "/%C3%BC/%zz%?q=%27%"},
      {"/a?b?c=\xc3\xbc#fr\xc3\xa4g", "/a?b?c=%C3%BC"},
  };
  for (const auto& c : cases) {
    const std::string url = "http://localhost:3000" + c.target;
    auto parsed = hosta::parse_url(url, {"http", "https"});
    ASSERT_TRUE(parsed) << url << ": " << parsed.error();
    EXPECT_EQ(parsed.value().target, c.encoded) << url;
  }
  // Space is refused as before, not encoded.
  EXPECT_FALSE(hosta::parse_url("http://localhost:3000/a b", {"http"}));

  // A redirect's Location is encoded the same way, relative or absolute.
  const hosta::Url base = hosta::parse_url("http://localhost:3000/dir/page?x=1", {"http"}).value();
  const std::vector<Case> locations = {
      {"\xc3\xbc?q=<\xc3\xbc>", "/dir/%C3%BC?q=%3C%C3%BC%3E"},
      {"/{\xc3\xbc}", "/%7B%C3%BC%7D"},
      {"http://shop.localhost:3000/\xc3\xbc", "/%C3%BC"},
  };
  for (const auto& c : locations) {
    auto next = hosta::resolve_location(base, c.target);
    ASSERT_TRUE(next) << c.target << ": " << next.error();
    EXPECT_EQ(next.value().target, c.encoded) << c.target;
  }
}

}  // namespace pellomar
