#pragma once
// TLS for the network clients: the system's trust store, the server name sent (SNI) and the
// certificate checked against the host name. There is no way to switch the check off.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ssl/context.hpp>

#include "base/result.h"

namespace pellomar::hosta {

struct TlsTrust {
  // One more authority (PEM file) trusted beside the system's. Tests give their own; the
  // program passes none, and only a test build's PELLOMAR_EXTRA_CA_FILE adds one there.
  std::optional<std::filesystem::path> extra_authority;
};

// A client context that verifies peers; fails when the trust store cannot be loaded.
Result<std::shared_ptr<boost::asio::ssl::context>> client_tls_context(const TlsTrust& trust);

// Prepares a TLS stream's native handle for `host`: SNI (for names, not address literals) and
// host-name verification. Fails with a sentence.
Status prepare_tls(void* ssl_native_handle, const std::string& host);

// "tls handshake failed: certificate verify failed (reason)" for an X509 verification result.
std::string certificate_failure_text(long verify_result);

// The reason a finished handshake failed, from the verification result when there is one.
std::string tls_failure_text(void* ssl_native_handle, const std::string& fallback);

}  // namespace pellomar::hosta
