#pragma once
// The application's own folders, each named after its identifier in the user's folder of its kind,
// and the folders inside them that are the shell's rather than the pages': the web engine's data
// and cache, the downloaded updates, and the sockets when there is no runtime folder. A folder the
// system cannot name is nullopt.

#include <filesystem>
#include <optional>
#include <string_view>

namespace pellomar::hosta {

struct AppFolders {
  std::optional<std::filesystem::path> config, data, cache;
  // The shell's own: the pages' file access refuses them.
  std::optional<std::filesystem::path> engine_data, engine_cache, updates, sockets;
};

AppFolders app_folders(std::string_view identifier);

}  // namespace pellomar::hosta
