#pragma once
// The text form of the Windows startup entry's registry value, kept apart from the registry calls
// so that it is decoded and tested alike on every system.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellomar::platform {

// Registry value types and the one status the read loop acts on (their Windows numbers; the
// Windows headers' macros of these names are avoided).
inline constexpr uint32_t REGISTRY_SZ = 1;
inline constexpr uint32_t REGISTRY_EXPAND_SZ = 2;
inline constexpr uint32_t REGISTRY_DWORD = 4;
inline constexpr uint32_t REGISTRY_MULTI_SZ = 7;
inline constexpr long REGISTRY_MORE_DATA = 234;

inline constexpr size_t REGISTRY_FIRST_BUFFER = 2048;

// The answer of one query: its status (0 for success), the value's type and the size in bytes
// that the system reported (the data's size, or the size needed after REGISTRY_MORE_DATA).
struct RegistryAnswer {
  long status = 0;
  uint32_t type = 0;
  size_t size = 0;
};

struct RegistryData {
  long status = 0;  // 0, or the failing query's status
  uint32_t type = 0;
  std::vector<uint8_t> bytes;  // the value's data on success
};

// Runs `query` with a buffer of 2048 bytes and, while it answers REGISTRY_MORE_DATA, again with
// the buffer grown to at least the reported size.
RegistryData query_registry_value(const std::function<RegistryAnswer(std::vector<uint8_t>& buffer)>& query);

// The value's text: REGISTRY_SZ, REGISTRY_EXPAND_SZ (not expanded) and REGISTRY_MULTI_SZ data read
// as UTF-16LE (an odd last byte ignored), trailing NULs dropped and, for REGISTRY_MULTI_SZ, every
// other NUL turned into a line feed. None for any other type. Invalid sequences stay as they are
// for the conversion to UTF-8 (WideCharToMultiByte) to replace with U+FFFD.
std::optional<std::u16string> registry_value_text(uint32_t type, std::string_view data);

// Text as the data of a REGISTRY_SZ value: UTF-16LE followed by one NUL character.
std::string registry_sz_data(std::u16string_view text);

}  // namespace pellomar::platform
