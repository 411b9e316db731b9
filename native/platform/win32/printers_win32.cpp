// Shared printers as the shares of this PC: a job is one file written to \\localhost\<share>,
// and the lists come from the PowerShell scripts.
#include "platform/printers.h"

#include <algorithm>

#include <windows.h>

#include "platform/platform.h"
#include "platform/powershell.h"
#include "platform/win32/wide.h"

namespace pellomar::platform {

// The system's ways of saying that no such share, folder or server exists.
static bool is_not_found(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_DRIVE ||
         code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME;
}

static SharedPrinterError share_error(DWORD code) {
  if (is_not_found(code)) return {true, {}, false};
  return {false, system_error_text(static_cast<int>(code)), false};
}

Result<void, SharedPrinterError> print_to_share(const std::string&, const std::string& share_path,
                                                std::string_view bytes) {
  using R = Result<void, SharedPrinterError>;
  const std::wstring path = win32::wide(share_path);
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return R::fail(share_error(::GetLastError()));
  R written;
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD done = 0;
    if (!::WriteFile(file, bytes.data(), chunk, &done, nullptr)) {
      written = R::fail(share_error(::GetLastError()));
      break;
    }
    bytes.remove_prefix(done);
  }
  // The spooler takes the job when the file is closed; a failed close is a failed job.
  if (!::CloseHandle(file) && written.ok()) return R::fail(share_error(::GetLastError()));
  return written;
}

std::optional<std::string> query_printers(PrinterQuery query, std::chrono::milliseconds time_limit) {
  switch (query) {
    case PrinterQuery::InstalledPrinters: return run_powershell(PRINTER_LIST_SCRIPT, time_limit);
    case PrinterQuery::ShareNames: return run_powershell(SHARE_LIST_SCRIPT, time_limit);
  }
  return std::nullopt;
}

}  // namespace pellomar::platform
