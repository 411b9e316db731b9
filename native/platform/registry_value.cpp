/*
 * Reads a registry value through a caller-supplied query, growing the buffer on demand. It also
 * converts between the little-endian UTF-16 bytes of string values and u16string.
 */
#include "platform/registry_value.h"

#include <algorithm>

namespace pellomar::platform {

RegistryData query_registry_value(const std::function<RegistryAnswer(std::vector<uint8_t>& buffer)>& query) {
  std::vector<uint8_t> buffer(REGISTRY_FIRST_BUFFER);
  for (;;) {
    const RegistryAnswer answer = query(buffer);
    if (answer.status == REGISTRY_MORE_DATA) {
      // Growing by at least one byte means a reported size no larger than the buffer cannot repeat
      // forever. For a 2048-byte buffer, a report of 5000 gives 5000 and a report of 100 gives
      // 2049.
      buffer.resize(std::max(answer.size, buffer.size() + 1));
      continue;
    }
    if (answer.status != 0) return {answer.status, answer.type, {}};
    // The min keeps a reported size above the buffer from adding zero bytes; a report of 12 trims
    // 2048 bytes to 12.
    buffer.resize(std::min(answer.size, buffer.size()));
    return {0, answer.type, std::move(buffer)};
  }
}

std::optional<std::u16string> registry_value_text(uint32_t type, std::string_view data) {
  if (type != REGISTRY_SZ && type != REGISTRY_EXPAND_SZ && type != REGISTRY_MULTI_SZ) return std::nullopt;
  std::u16string text;
  // Bytes pair low byte first, so 0x41 0x00 gives u'A'. The i + 1 bound drops an odd last byte.
  for (size_t i = 0; i + 1 < data.size(); i += 2)
    text += static_cast<char16_t>(static_cast<uint8_t>(data[i]) | (static_cast<uint8_t>(data[i + 1]) << 8));
  while (!text.empty() && text.back() == u'\0') text.pop_back();
  // For example, "a\0b\0\0" becomes "a\nb", since the trailing NULs were already dropped.
  if (type == REGISTRY_MULTI_SZ) std::replace(text.begin(), text.end(), u'\0', u'\n');
  return text;
}

std::string registry_sz_data(std::u16string_view text) {
  std::string data;
  for (char16_t unit : text) {
    data += static_cast<char>(unit & 0xFF);
    data += static_cast<char>(unit >> 8);
  }
  // The two zero bytes form the single UTF-16 NUL that ends the string.
  data.append(2, '\0');
  return data;
}

}  // namespace pellomar::platform
