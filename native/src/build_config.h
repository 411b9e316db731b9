#pragma once
// The application as the shell is given it at start: identity, the hidden main window, the
// permission set with its scopes, the update settings and the table of embedded pages.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hosta/app.h"
#include "hosta/capabilities.h"
#include "hosta/embedded_table.h"
#include "hosta/updater.h"

namespace pellomar {

struct UpdateSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // base64 of the minisign public key file
  bool require_signed_version = true;
  std::string windows_install_mode;
};

// The hidden window of the orchestrator page, built at start.
inline constexpr char MAIN_WINDOW_LABEL[] = "main";

struct AppContext {
  hosta::PackageInfo package;
  std::string authors;
  std::string description;
  hosta::WindowSpec main_window;
  hosta::Capabilities capabilities;
  std::vector<std::string> http_scope;
  UpdateSettings update;
  hosta::EmbeddedTable pages;
};

// Builds the context afresh from what was compiled in. Fails only when the compiled-in permission
// document is damaged, which is a build fault.
Result<AppContext> generated_context();

// The self-update facility's settings.
hosta::UpdateConfig update_config(const UpdateSettings& settings);

// The table of pages built from src/ (defined by the build step).
hosta::EmbeddedTable page_table();

}  // namespace pellomar
