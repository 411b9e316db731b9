#pragma once
// Files compressed into the program at build time, looked up by "/path".

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pellomar::hosta {

struct EmbeddedFile {
  std::string_view path;  // "/index.html"
  std::span<const unsigned char> brotli;
  size_t size;  // bytes once decompressed
};

class EmbeddedTable {
 public:
  EmbeddedTable() = default;
  explicit EmbeddedTable(std::span<const EmbeddedFile> files) : files_(files) {}

  std::span<const EmbeddedFile> files() const { return files_; }
  const EmbeddedFile* find(std::string_view path) const;
  // The file's original bytes; nullopt when the path is not in the table or the data is damaged.
  std::optional<std::string> read(std::string_view path) const;

 private:
  std::span<const EmbeddedFile> files_;
};

// Decompresses Brotli data whose decompressed size is known; nullopt when it does not decode.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> data, size_t size);

}  // namespace pellomar::hosta
