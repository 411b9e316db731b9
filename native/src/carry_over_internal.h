#pragma once
// The carry-over's inner steps, shared with the tidy of the earlier folder and the tests; other
// modules use carry_over.h.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace pellomar {

// Copies the earlier settings byte for byte through `destination` + ".carrying", verified before
// the rename; the temporary file is removed on failure.
Status copy_earlier_settings(const std::filesystem::path& source, const std::filesystem::path& destination);

// Whether `bytes` are one complete JSON text whose value is an object.
bool is_settings_object(std::string_view bytes);

// Fails when the copy differs from the source, or when both are equal but not a JSON object.
Status check_copied_settings(std::string_view source, std::string_view copy);

// Copies the earlier log as valid UTF-8 through the log filter, through a ".carrying" file.
Status copy_earlier_log(const std::filesystem::path& source, const std::filesystem::path& destination);

// `destination` with ".carrying" after its file name; "could not copy {what}: bad file name" when
// it has no file name or the name is not valid UTF-8.
Result<std::filesystem::path> carrying_path(const std::filesystem::path& destination, std::string_view what);

// FNV-1a 64 of `bytes`.
uint64_t fnv1a_64(std::string_view bytes);

// The hash as 16 lower-case hexadecimal digits, leading zeros kept.
std::string hash_text(uint64_t hash);

// Replaces "carried-config.hash" with the hash of the data folder's settings and a line feed; no
// hash file when the settings cannot be read. Failures are ignored.
void write_settings_hash(const std::filesystem::path& data_folder);

// Replaces "carried-over.txt" with `sentence` and a line feed; a failure is ignored.
void write_marker(const std::filesystem::path& data_folder, std::string_view sentence);

}  // namespace pellomar
