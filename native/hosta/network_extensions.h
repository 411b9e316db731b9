#pragma once
// The shell's network extensions, apart from the others: they need TLS, which the Windows core's
// cross build does not have.

#include <memory>
#include <string>
#include <vector>

#include "hosta/builder.h"
#include "hosta/http_client.h"
#include "hosta/updater.h"

namespace pellomar::hosta {

// The network extensions: HTTP client and WebSocket client (each only inside `scope`, a WebSocket
// address read as its http or https form) and self-update.
// `trust` adds a certificate authority for tests; the program passes none.
std::unique_ptr<Extension> http_extension(std::vector<std::string> scope, TlsTrust trust = {}, HttpLimits limits = {});
std::unique_ptr<Extension> websocket_extension(std::vector<std::string> scope, TlsTrust trust = {});
std::unique_ptr<Extension> updater_extension(UpdateConfig config, TlsTrust trust = {});

}  // namespace pellomar::hosta
