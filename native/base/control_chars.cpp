#include "base/control_chars.h"

#include <cstdio>

namespace pellomar {

// The code point of the control character at `pos`, or -1. A C1 control is two bytes in UTF-8,
// 0xC2 then the code point itself.
static int control_at(std::string_view text, size_t pos, Controls controls) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  if (byte(pos) < 0x20 || byte(pos) == 0x7f) return byte(pos);
  if (controls == Controls::AsciiAndC1 && byte(pos) == 0xc2 && pos + 1 < text.size() && byte(pos + 1) >= 0x80 &&
      byte(pos + 1) <= 0x9f)
    return byte(pos + 1);
  return -1;
}

bool has_control(std::string_view text, Controls controls) {
  for (size_t pos = 0; pos < text.size(); ++pos)
    if (control_at(text, pos, controls) >= 0) return true;
  return false;
}

std::string printable(std::string_view text, Controls controls) {
  std::string out;
  for (size_t pos = 0; pos < text.size(); ++pos) {
    const int control = control_at(text, pos, controls);
    if (control < 0) {
      out += text[pos];
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", control);
    out += escaped;
    if (control >= 0x80) ++pos;
  }
  return out;
}

}  // namespace pellomar
