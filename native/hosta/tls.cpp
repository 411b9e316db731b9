/*
 * Builds verifying client TLS contexts from the system store plus an optional extra authority,
 * prepares each connection's server name and host check, and turns verification results into error
 * text. prepare_tls must run on a stream before its handshake, and tls_failure_text after a
 * handshake has failed, since it reads the verification result the handshake left behind.
 */
#include "hosta/tls.h"

#include <algorithm>
#include <cctype>

#include <boost/asio/ip/address.hpp>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace pellomar::hosta {

Result<std::shared_ptr<boost::asio::ssl::context>> client_tls_context(const TlsTrust& trust) {
  using R = Result<std::shared_ptr<boost::asio::ssl::context>>;
  namespace ssl = boost::asio::ssl;
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                       ec);
  context->set_default_verify_paths(ec);
  if (ec) return R::fail("The system's certificate store could not be loaded: " + ec.message() + ".");
  // A given authority wins; the build-time file is used only when none was given.
  std::optional<std::filesystem::path> extra = trust.extra_authority;
#ifdef HOSTA_EXTRA_CA_FILE
  if (!extra) extra = std::filesystem::path(HOSTA_EXTRA_CA_FILE);
#endif
  if (extra) {
    context->load_verify_file(extra->string(), ec);
    if (ec)
      return R::fail("The certificate authority " + extra->string() + " could not be loaded: " + ec.message() + ".");
  }
  // A server that sends no certificate fails the handshake as well as one whose certificate does
  // not verify.
  context->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
  return context;
}

Status prepare_tls(void* handle, const std::string& host) {
  SSL* ssl = static_cast<SSL*>(handle);
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  const bool is_address = !ec;
  if (!is_address && !SSL_set_tlsext_host_name(ssl, host.c_str()))
    return Status::fail("The server name " + host + " could not be set for TLS.");
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // Wildcards match only whole labels: "*.example.com" matches "a.example.com", but a partial one
  // such as "a*.example.com" is not honoured.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const int set = is_address ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                             : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  if (!set) return Status::fail("The host name " + host + " could not be set for certificate checks.");
  // Set again on the stream itself, so its verification holds whatever context it was made from.
  SSL_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  return {};
}

std::string certificate_failure_text(long verify_result) {
  std::string reason = X509_verify_cert_error_string(verify_result);
  std::string lower = reason;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Some reasons speak of signatures, public keys or things not found: read in an update
  // failure, they would pass for the installer's own signature check or a missing release.
  for (const char* word : {"signature", "public key", "publickey", "minisign", "not found", "404"}) {
    if (lower.find(word) != std::string::npos) {
      // The library's words are replaced by the bare code, giving "X509 verify error N".
      reason = "X509 verify error " + std::to_string(verify_result);
      break;
    }
  }
  return "tls handshake failed: certificate verify failed (" + reason + ")";
}

std::string tls_failure_text(void* handle, const std::string& fallback) {
  const long result = SSL_get_verify_result(static_cast<SSL*>(handle));
  // X509_V_OK means the certificate passed, so the failure lay elsewhere and the caller's text is
  // used.
  if (result == X509_V_OK) return "tls handshake failed: " + fallback;
  return certificate_failure_text(result);
}

}  // namespace pellomar::hosta
