/*
 * Builds each application folder by appending the identifier to a folder the platform names, and
 * nests the engine, update and socket folders inside data or cache. A base folder the platform
 * cannot name leaves every folder derived from it nullopt.
 */
#include "hosta/app_folders.h"

#include "platform/platform.h"

namespace pellomar::hosta {

namespace fs = std::filesystem;

static std::optional<fs::path> below(const std::optional<fs::path>& folder, std::string_view name) {
  if (!folder) return std::nullopt;
  return *folder / name;
}

AppFolders app_folders(std::string_view identifier) {
  const auto data = below(platform::local_app_data_folder(), identifier);
  const auto cache = below(platform::user_cache_folder(), identifier);
  // The engine's folder has one name in the data and the cache folder.
  return {.config = below(platform::user_config_folder(), identifier),
          .data = data,
          .cache = cache,
          .engine_data = below(data, "EBWebView"),
          .engine_cache = below(cache, "EBWebView"),
          .updates = below(cache, "updates"),
          .sockets = below(cache, "sockets")};
}

}  // namespace pellomar::hosta
