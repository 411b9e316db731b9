#pragma once
// The self-update facility: the release manifest read from the configured HTTPS endpoint, this
// platform's installer downloaded and its minisign signature verified against the built-in key,
// and only then the installer started in its passive mode, after which the program ends.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace pellomar::hosta {

// Far above any real installer; a larger download is stopped.
constexpr uint64_t MAX_UPDATE_BYTES = 512ull << 20;

struct UpdateConfig {
  std::vector<std::string> endpoints;
  std::string public_key;  // base64 of the minisign public key file
  // The signature's trusted comment must name the version it was signed for ("version:X.Y.Z"),
  // and that must be the version the manifest announces.
  bool require_signed_version = true;
  std::string install_mode = "passive";
  // The manifest's platform key; the build's own when empty.
  std::string platform;
  // Where installers are downloaded to; "updates" in the application's cache folder when empty.
  // It must be a folder of this user's that no one else may enter.
  std::filesystem::path download_folder;
  uint64_t max_download = MAX_UPDATE_BYTES;  // smaller in tests
};

// The manifest's platform key of this build: "linux-x86_64".
std::string update_platform();

// A semantic version: MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD] (a leading "v" allowed).
struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;
  static std::optional<SemVer> parse(std::string_view text);
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

}  // namespace pellomar::hosta
