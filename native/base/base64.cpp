/*
 * Encodes bytes as padded base64 text appended to a string, turning each three input bytes into
 * four digits and padding a final one or two bytes with '='.
 */
#include "base/base64.h"

#include <cstdint>

namespace pellomar {

void append_base64(std::string& out, std::string_view bytes) {
  static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.reserve(out.size() + base64_size(bytes.size()));
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                       static_cast<uint8_t>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += DIGITS[(n >> shift) & 63];
  }
  // With one byte left, two digits and "==" follow; with two bytes, three digits and one "=", so
  // the text length is always a multiple of four.
  if (const size_t rest = bytes.size() - i; rest > 0) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += DIGITS[(n >> 18) & 63];
    out += DIGITS[(n >> 12) & 63];
    out += rest == 2 ? DIGITS[(n >> 6) & 63] : '=';
    out += '=';
  }
}

}  // namespace pellomar
