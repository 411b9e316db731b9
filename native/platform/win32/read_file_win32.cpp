/*
 * Reads a whole file into a string 64 KiB at a time, leaving it open to others who read, write or
 * delete it meanwhile.
 */
#include "platform/read_file.h"

#include <windows.h>

namespace pellomar::platform {

static OsError last_error() {
  const auto code = static_cast<int>(::GetLastError());
  return {code, system_error_text(code)};
}

Result<std::string, OsError> read_whole_file(const std::filesystem::path& file) {
  using R = Result<std::string, OsError>;
  HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return R::fail(last_error());
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(handle, buffer, sizeof buffer, &got, nullptr)) {
      // The error is taken before CloseHandle, which could change the last error.
      const OsError error = last_error();
      ::CloseHandle(handle);
      return R::fail(error);
    }
    // ReadFile reports the end of the file as success with zero bytes.
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  ::CloseHandle(handle);
  return bytes;
}

}  // namespace pellomar::platform
