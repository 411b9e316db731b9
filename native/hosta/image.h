#pragma once
// Decoded images for window and tray icons.

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace pellomar::hosta {

// 8-bit RGBA pixels, rows top to bottom, no padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// Decodes PNG bytes into RGBA (an image without alpha gains an opaque one). Fails with the
// decoder's sentence.
Result<Image> decode_png(std::span<const unsigned char> png);

}  // namespace pellomar::hosta
