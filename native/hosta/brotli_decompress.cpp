/*
 * Decodes Brotli data into a buffer sized beforehand from the known decompressed length.
 */
#include <brotli/decode.h>

#include "hosta/embedded_table.h"

namespace pellomar::hosta {

std::optional<std::string> brotli_decompress(std::span<const unsigned char> data, size_t size) {
  if (size == 0) return std::string();
  std::string out(size, '\0');
  size_t out_size = size;
  // Both a failed decode and one yielding fewer than `size` bytes give nullopt.
  if (BrotliDecoderDecompress(data.size(), data.data(), &out_size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != size)
    return std::nullopt;
  return out;
}

}  // namespace pellomar::hosta
