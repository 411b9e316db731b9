/*
 * Reads and writes one named command in a registry key under HKEY_CURRENT_USER, and finds the path
 * of the running program. A missing key or value reads as no entry rather than as a failure.
 * Writing opens the key and never creates it, so a missing key fails. There is no autostart file
 * here.
 */
#include "platform/startup_list.h"

#include <windows.h>

#include "platform/registry_value.h"
#include "platform/win32/wide.h"

namespace pellomar::platform {

namespace {
// Owns an open registry key and closes it on every return path; it cannot be copied, so the key is
// closed once.
struct Key {
  HKEY value = nullptr;
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (value) ::RegCloseKey(value);
  }
};
}  // namespace

static ErrorKind kind_of(LONG status) { return windows_error_kind(static_cast<int>(status)); }

Result<std::optional<std::string>, StartupListError> read_startup_command(std::string_view list,
                                                                          std::string_view name) {
  using R = Result<std::optional<std::string>, StartupListError>;
  using Step = StartupListError::Step;
  Key key;
  const std::wstring sub_key = win32::wide(list);
  if (const LONG opened = ::RegOpenKeyExW(HKEY_CURRENT_USER, sub_key.c_str(), 0, KEY_READ, &key.value);
      opened != ERROR_SUCCESS) {
    const ErrorKind kind = kind_of(opened);
    // A missing list reads as no entry; any other failure names the step it came from.
    if (kind == ErrorKind::NotFound) return std::optional<std::string>();
    return R::fail({Step::OpenList, kind});
  }
  const std::wstring value_name = win32::wide(name);
  // Handed to query_registry_value, which supplies the buffer; the lambda reports the status, the
  // type, and the size the system wrote or needs.
  const RegistryData data = query_registry_value([&](std::vector<uint8_t>& buffer) {
    DWORD type = 0;
    auto size = static_cast<DWORD>(buffer.size());
    const LONG status = ::RegQueryValueExW(key.value, value_name.c_str(), nullptr, &type, buffer.data(), &size);
    return RegistryAnswer{status, type, size};
  });
  if (data.status != ERROR_SUCCESS) {
    const ErrorKind kind = kind_of(data.status);
    if (kind == ErrorKind::NotFound) return std::optional<std::string>();
    return R::fail({Step::ReadEntry, kind});
  }
  // A value that registry_value_text cannot turn into text fails as an uncategorized read error.
  const auto text = registry_value_text(
      data.type, std::string_view(reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size()));
  if (!text) return R::fail({Step::ReadEntry, ErrorKind::Uncategorized});
  // The text's bytes are read as wide characters and narrowed to UTF-8.
  return std::optional<std::string>(
      win32::narrow(std::wstring_view(reinterpret_cast<const wchar_t*>(text->data()), text->size())));
}

Result<void, ErrorKind> write_startup_command(std::string_view list, std::string_view name, std::string_view command) {
  using R = Result<void, ErrorKind>;
  Key key;
  const std::wstring sub_key = win32::wide(list);
  // Opened with the right to set values only: a missing list fails here with its kind.
  if (const LONG opened = ::RegOpenKeyExW(HKEY_CURRENT_USER, sub_key.c_str(), 0, KEY_SET_VALUE, &key.value);
      opened != ERROR_SUCCESS)
    return R::fail(kind_of(opened));
  const std::wstring text = win32::wide(command);
  // The data is laid out by registry_sz_data for REG_SZ, and its size is passed as it comes.
  const std::string data =
      registry_sz_data(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
  const std::wstring value_name = win32::wide(name);
  if (const LONG set = ::RegSetValueExW(key.value, value_name.c_str(), 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
      set != ERROR_SUCCESS)
    return R::fail(kind_of(set));
  return R();
}

Result<std::filesystem::path, ErrorKind> running_program_path() {
  // Starts at MAX_PATH and doubles while the name fills the buffer: a 260-character answer from a
  // 260-character buffer means the path was cut, so the buffer grows to 520.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // 0 means the call failed, and its kind comes from the last error.
    if (length == 0)
      return Result<std::filesystem::path, ErrorKind>::fail(kind_of(static_cast<LONG>(::GetLastError())));
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);  // cut short: a longer path
  }
}

// Launch at login is the Run key's value here; there is no autostart file.
std::optional<std::filesystem::path> autostart_entry_file(std::string_view) { return std::nullopt; }

}  // namespace pellomar::platform
