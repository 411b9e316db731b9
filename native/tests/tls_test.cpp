// TLS of the network clients against loopback servers with certificates made at test time: the
// test authority is trusted through the clients' test-only argument; a wrong host name, an
// unknown authority and an expired certificate are each refused.
#include <future>

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include "hosta/http_client.h"
#include "hosta/websocket_client.h"
#include "tests/net_server.h"

namespace pellomar {

using hosta::HttpClient;
using hosta::HttpResponse;
using test_support::Conn;
using test_support::NetServer;
using test_support::TestPki;

namespace {

// Turns the callback-style fetch into a blocking call: the callback fills the promise, and
// answer.get() waits until it has.
Result<HttpResponse> get(HttpClient& client, const std::string& url) {
  std::promise<Result<HttpResponse>> answered;
  auto answer = answered.get_future();
  client.fetch({.url = url}, [&answered](Result<HttpResponse> r) { answered.set_value(std::move(r)); });
  return answer.get();
}

void answer_ok(Conn& conn) {
  // The request head is read before the reply is written. Content-Length 6 is the length of
  // "secure".
  conn.read_head();
  conn.write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecure");
}

std::string https(const NetServer& server, const std::string& host = "localhost") {
  return "https://" + host + ":" + std::to_string(server.port()) + "/";
}

}  // namespace

TEST(Tls, AnsweredByACertificateOfATrustedAuthority) {
  const TestPki& pki = TestPki::get();
  NetServer server(answer_ok, pki.good);
  // extra_authority adds the test authority to what the client trusts, so the good certificate
  // verifies.
  HttpClient client(std::nullopt, {.extra_authority = pki.authority});
  // The good certificate must verify both for a host name and for a literal IPv4 address.
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    auto response = get(client, https(server, host));
    ASSERT_TRUE(response) << host << ": " << response.error();
    EXPECT_EQ(response.value().body, "secure");
  }
}

TEST(Tls, RefusesCertificatesThatDoNotHold) {
  const TestPki& pki = TestPki::get();
  struct Case {
    const char* what;
    NetServer::Tls certificate;
    bool trust_test_authority;
    std::string reason;
  };
  // The last case serves the good certificate to a client that lacks the test authority, so it
  // fails for the same reason as an unknown authority.
  const std::vector<Case> cases = {
      {"wrong host name", pki.wrong_host, true, "hostname mismatch"},
      {"unknown authority", pki.unknown, true, "unable to get local issuer certificate"},
      {"expired", pki.expired, true, "certificate has expired"},
      {"test authority not trusted", pki.good, false, "unable to get local issuer certificate"},
  };
  for (const auto& c : cases) {
    NetServer server(answer_ok, c.certificate);
    // An empty TlsTrust adds no authority, so only the default trust applies.
    HttpClient client(std::nullopt, c.trust_test_authority ? hosta::TlsTrust{pki.authority} : hosta::TlsTrust{});
    auto refused = get(client, https(server));
    ASSERT_FALSE(refused) << c.what;
    // Each refusal reads as the URL, then the handshake failure, then the verify reason in
    // parentheses.
    EXPECT_EQ(refused.error(), "error sending request for url (" + https(server) +
                                   "): tls handshake failed: certificate verify failed (" + c.reason + ")")
        << c.what;
  }
}

TEST(Tls, CertificateReasonsNeverReadAsAnUpdatesOwnSignatureOrAMissingRelease) {
  // The first two codes keep their readable reasons. The signature and issuer key codes all come
  // out as a generic numbered verify error.
  const std::vector<std::pair<long, std::string>> cases = {
      {X509_V_ERR_CERT_HAS_EXPIRED, "certificate has expired"},
      {X509_V_ERR_HOSTNAME_MISMATCH, "hostname mismatch"},
      {X509_V_ERR_CERT_SIGNATURE_FAILURE, "X509 verify error 7"},
      {X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY, "X509 verify error 6"},
      {X509_V_ERR_NO_ISSUER_PUBLIC_KEY, "X509 verify error 24"},
  };
  for (const auto& [code, reason] : cases)
    EXPECT_EQ(hosta::certificate_failure_text(code),
              "tls handshake failed: certificate verify failed (" + reason + ")");
}

TEST(Tls, SecureWebSocketsCheckTheCertificateToo) {
  const TestPki& pki = TestPki::get();
  // The server accepts the upgrade, sends one text frame, then waits for a frame from the client
  // so that the connection stays open.
  auto serve = [](Conn& conn) {
    conn.ws_accept(conn.read_head());
    conn.ws_frame(1, "hello");
    conn.ws_read();
  };
  // The third callback gets each message and the last gets the connection id or the error. The
  // helper blocks until the connection id or error arrives.
  auto connect = [](hosta::WebSocketClient& client, const std::string& url, std::promise<std::string>& first) {
    std::promise<Result<uint64_t>> answered;
    client.connect(
        url, {}, "main", [&first](const std::string& item) { first.set_value(item); },
        [&](Result<uint64_t> id) { answered.set_value(std::move(id)); });
    return answered.get_future().get();
  };
  NetServer good(serve, pki.good);
  NetServer expired(serve, pki.expired);
  const std::string good_url = "wss://localhost:" + std::to_string(good.port()) + "/ws";
  const std::string url = "wss://localhost:" + std::to_string(expired.port()) + "/ws";
  // Both https origins are in scope, so the expired server is turned away by the TLS check and not
  // by the scope.
  hosta::WebSocketClient client(hosta::HttpScope({"https://localhost:" + std::to_string(good.port()) + "/*",
                                                  "https://localhost:" + std::to_string(expired.port()) + "/*"}),
                                {.extra_authority = pki.authority});
  std::promise<std::string> first;
  auto id = connect(client, good_url, first);
  ASSERT_TRUE(id) << id.error();
  // A received frame is delivered as JSON that holds its data and its type.
  EXPECT_EQ(first.get_future().get(), R"({"data":"hello","type":"Text"})");

  // Nothing ever sets this promise, because the connection to the expired server never opens.
  std::promise<std::string> never;
  auto refused = connect(client, url, never);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "WebSocket connection to " + url +
                                 " failed: tls handshake failed: certificate verify failed (certificate has expired)");
}

}  // namespace pellomar
