#include "registry_value.h"

#include <algorithm>

namespace platform {

RegistryData query_registry_value(const std::function<RegistryAnswer(std::vector<uint8_t>& buffer)>& query) {
  std::vector<uint8_t> buffer(REGISTRY_FIRST_BUFFER);
  for (;;) {
    const RegistryAnswer answer = query(buffer);
    if (answer.status == REGISTRY_MORE_DATA) {
      buffer.resize(std::max(answer.size, buffer.size() + 1));
      continue;
    }
    if (answer.status != 0) return {answer.status, answer.type, {}};
    buffer.resize(std::min(answer.size, buffer.size()));
    return {0, answer.type, std::move(buffer)};
  }
}

static void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::optional<std::string> registry_value_text(uint32_t type, std::string_view data) {
  if (type != REGISTRY_SZ && type != REGISTRY_EXPAND_SZ && type != REGISTRY_MULTI_SZ) return std::nullopt;
  std::u16string units;
  for (size_t i = 0; i + 1 < data.size(); i += 2)
    units += static_cast<char16_t>(static_cast<uint8_t>(data[i]) | (static_cast<uint8_t>(data[i + 1]) << 8));
  while (!units.empty() && units.back() == u'\0') units.pop_back();

  std::string text;
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      append_utf8(text, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      append_utf8(text, U'\uFFFD');  // a lone surrogate
    } else if (unit == u'\0' && type == REGISTRY_MULTI_SZ) {
      text += '\n';
    } else {
      append_utf8(text, unit);
    }
  }
  return text;
}

// Decodes the UTF-8 character at `pos`; invalid sequences give U+FFFD for their first byte.
static char32_t next_character(std::string_view text, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(pos);
  const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || pos + length > text.size()) {
    ++pos;
    return length == 1 ? lead : U'\uFFFD';
  }
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return U'\uFFFD';
    }
    c = (c << 6) | (byte(pos + i) & 0x3F);
  }
  static constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
  pos += length;
  if (c < SMALLEST[length] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return U'\uFFFD';
  return c;
}

std::string registry_sz_data(std::string_view text) {
  std::string data;
  const auto unit = [&data](char16_t u) {
    data += static_cast<char>(u & 0xFF);
    data += static_cast<char>(u >> 8);
  };
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = next_character(text, pos);
    if (c < 0x10000) {
      unit(static_cast<char16_t>(c));
    } else {
      unit(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      unit(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  unit(u'\0');
  return data;
}

}  // namespace platform
