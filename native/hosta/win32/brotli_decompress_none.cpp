// The Windows core is built without its shell, so it carries no pages and no Brotli decoder.
#include "hosta/embedded_table.h"

namespace pellomar::hosta {

std::optional<std::string> brotli_decompress(std::span<const unsigned char>, size_t size) {
  if (size == 0) return std::string();
  return std::nullopt;
}

}  // namespace pellomar::hosta
