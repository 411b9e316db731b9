/*
 * Builds the start-up context from compiled-in constants: the product identity, a hidden main
 * window kept off the taskbar, and the permission set, HTTP scope and update settings, all read
 * from one embedded JSON document. update_config later copies those update settings into the form
 * the updater takes.
 */
#include "src/build_config.h"

#include "src/build_constants.h"

namespace pellomar {

Result<AppContext> generated_context() {
  using R = Result<AppContext>;
  // With exceptions off, text that fails to parse is marked as discarded instead of throwing, so a
  // damaged document turns into a failed result.
  const auto document = nlohmann::json::parse(build_constants::CAPABILITIES_JSON, nullptr, false);
  if (document.is_discarded()) return R::fail("The built-in permission set is not valid JSON.");
  auto capabilities = hosta::Capabilities::parse(document);
  if (!capabilities) return Failure{capabilities.error()};

  AppContext context{
      .package = {build_constants::PRODUCT_NAME, build_constants::VERSION, build_constants::IDENTIFIER},
      .authors = build_constants::AUTHORS,
      .description = build_constants::PRODUCT_NAME,
      .main_window = {.label = MAIN_WINDOW_LABEL,
                      .page = "index.html",
                      .title = build_constants::PRODUCT_NAME,
                      .width = 800,
                      .height = 600,
                      .resizable = true,
                      .visible = false,
                      .skip_taskbar = true,
                      .icon = std::nullopt},
      .capabilities = std::move(capabilities).value(),
      .http_scope = {},
      .update = {},
      .pages = page_table(),
  };
  // The HTTP scope patterns and the updater block come from the same document that the permission
  // set was parsed from.
  for (const auto& pattern : document["scopes"]["http"]) context.http_scope.push_back(pattern.get<std::string>());
  const auto& update = document["updater"];
  for (const auto& endpoint : update["endpoints"]) context.update.endpoints.push_back(endpoint.get<std::string>());
  context.update.public_key = update["pubkey"].get<std::string>();
  context.update.require_signed_version = update["requireSignedVersion"].get<bool>();
  context.update.windows_install_mode = update["windowsInstallMode"].get<std::string>();
  return context;
}

// The Windows install mode becomes the updater's install mode; platform and download folder are
// left empty.
hosta::UpdateConfig update_config(const UpdateSettings& settings) {
  return {.endpoints = settings.endpoints,
          .public_key = settings.public_key,
          .require_signed_version = settings.require_signed_version,
          .install_mode = settings.windows_install_mode,
          .platform = {},
          .download_folder = {}};
}

}  // namespace pellomar
