/*
 * Checks the registry value helpers. registry_value_text decodes raw value bytes by type into
 * UTF-16 text, or into nothing for a type that is not text. registry_sz_data encodes text the
 * other way. query_registry_value repeats a query callback with a bigger buffer for as long as the
 * callback answers REGISTRY_MORE_DATA.
 */
#include "platform/registry_value.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace pellomar {

using namespace platform;

// Builds little-endian UTF-16 bytes, low byte first, so u"a" becomes the two bytes 61 00.
static std::string utf16(std::u16string_view units) {
  std::string bytes;
  for (char16_t u : units) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

TEST(registry_value_text, reads_the_three_text_types) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    uint32_t type;
    std::string data;
    std::optional<std::u16string> text;
  };
  // Only one trailing NUL is dropped and an odd last byte is ignored. Multi_sz strings are joined
  // with newlines, and types that are not text give no text at all.
  const Case cases[] = {
      {"sz", REGISTRY_SZ, utf16(u"C:\\p.exe\0"s), u"C:\\p.exe"},
      {"sz without its NUL", REGISTRY_SZ, utf16(u"C:\\p.exe"), u"C:\\p.exe"},
      {"an odd last byte", REGISTRY_SZ, utf16(u"ab") + "x", u"ab"},
      {"a NUL inside sz stays", REGISTRY_SZ, utf16(u"a\0b\0"s), u"a\0b"s},
      {"expand_sz is not expanded", REGISTRY_EXPAND_SZ, utf16(u"%LOCALAPPDATA%\\p.exe\0"s), u"%LOCALAPPDATA%\\p.exe"},
      {"multi_sz", REGISTRY_MULTI_SZ, utf16(u"a\0b\0\0"s), u"a\nb"},
      {"empty", REGISTRY_SZ, "", u""},
      {"dword", REGISTRY_DWORD, "\x01\x00\x00\x00"s, std::nullopt},
      {"binary", 3, "ab", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(registry_value_text(c.type, c.data), c.text);
  }
}

TEST(registry_sz_data, is_utf16_with_one_nul) {
  EXPECT_EQ(test_support::hex(registry_sz_data(u"\"C:\\\u00c4\"")), "22 00 43 00 3a 00 5c 00 c4 00 22 00 00 00");
  EXPECT_EQ(registry_value_text(REGISTRY_SZ, registry_sz_data(u"\"C:\\P F\\p.exe\" -x")), u"\"C:\\P F\\p.exe\" -x");
}

TEST(query_registry_value, grows_the_buffer_while_the_system_asks_for_more) {
  // 3000 units make 6000 bytes, more than the first 2048-byte buffer. The query therefore grows
  // twice: first to the 6000 bytes asked, then to the 6002 bytes the grown value asks.
  const std::string value = utf16(std::u16string(3000, u'a'));
  std::vector<size_t> sizes_seen;
  const RegistryData data = query_registry_value([&](std::vector<uint8_t>& buffer) -> RegistryAnswer {
    sizes_seen.push_back(buffer.size());
    // The value grows between the calls once, as a value being rewritten may.
    const size_t needed = value.size() + (sizes_seen.size() == 1 ? 0 : 2);
    if (buffer.size() < needed) return {REGISTRY_MORE_DATA, REGISTRY_SZ, needed};
    std::copy(value.begin(), value.end(), buffer.begin());
    return {0, REGISTRY_SZ, value.size()};
  });
  EXPECT_EQ(sizes_seen, (std::vector<size_t>{2048, 6000, 6002}));
  EXPECT_EQ(data.status, 0);
  EXPECT_EQ(std::string(data.bytes.begin(), data.bytes.end()), value);

  // A failing status other than more-data, here 2, is passed through with no bytes.
  const RegistryData missing = query_registry_value([](std::vector<uint8_t>&) { return RegistryAnswer{2, 0, 0}; });
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(missing.bytes.empty());
}

}  // namespace pellomar
