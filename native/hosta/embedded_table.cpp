/*
 * Looks a file up by exact path with a linear scan and decompresses its data on each read,
 * returning a new string every time.
 */
#include "hosta/embedded_table.h"

namespace pellomar::hosta {

const EmbeddedFile* EmbeddedTable::find(std::string_view path) const {
  for (const EmbeddedFile& file : files_)
    if (file.path == path) return &file;
  return nullptr;
}

std::optional<std::string> EmbeddedTable::read(std::string_view path) const {
  const EmbeddedFile* file = find(path);
  if (!file) return std::nullopt;
  return brotli_decompress(file->brotli, file->size);
}

}  // namespace pellomar::hosta
