/*
 * Places files in the per-identifier data folder under the local application-data folder and
 * creates folders closed to other users.
 */
#include "src/data_folder.h"

#include "platform/platform.h"

namespace pellomar {

Result<std::filesystem::path> data_file_path(std::string_view identifier, std::string_view file_name) {
  auto base = platform::local_app_data_folder();
  // Without a base folder there is no path at all, rather than a guessed place.
  if (!base) return Result<std::filesystem::path>::fail("unknown path");
  return *base / identifier / file_name;
}

Result<std::filesystem::path> data_file_path(const hosta::App& app, std::string_view file_name) {
  return data_file_path(app.package().identifier, file_name);
}

Status ensure_parent_folder(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  // A bare file name has an empty parent: there is nothing to create, which counts as success.
  if (parent.empty()) return {};
  auto made = platform::create_private_folders(parent);
  if (!made) return Status::fail(platform::file_error_text(parent, made.error().code));
  return {};
}

std::optional<std::string> make_data_folder_private(const std::filesystem::path& folder) {
  // Closing comes first; when it fails the folder is not made either, and only that sentence is
  // returned.
  auto closed = platform::make_folder_private(folder);
  if (!closed) return "Pellomar leaves its data folder as it is: " + closed.error() + ".";
  // A missing folder is made here, before the web engine makes it with the default mode.
  if (auto made = platform::create_private_folders(folder); !made)
    return "Pellomar could not make its data folder: " + platform::file_error_text(folder, made.error().code) + ".";
  return std::nullopt;
}

}  // namespace pellomar
