#include "platform/named_mutex.h"

#include <windows.h>

#include "platform/win32/wide.h"

namespace pellomar::platform {

MutexProbe probe_named_mutex(std::string_view name) {
  const std::wstring wide_name = win32::wide(name);
  // SYNCHRONIZE is the least right there is: opening the mutex tells that it exists, nothing more.
  HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, wide_name.c_str());
  if (mutex) {
    ::CloseHandle(mutex);
    return MutexProbe::Present;
  }
  return ::GetLastError() == ERROR_ACCESS_DENIED ? MutexProbe::AccessDenied : MutexProbe::Absent;
}

}  // namespace pellomar::platform
