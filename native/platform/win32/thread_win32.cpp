/*
 * Runs a body on a thread of its own, either waiting for it with a chosen stack size or leaving it
 * running, and names the thread for debuggers where the system allows. A failure to create the
 * thread comes back as an OsError carrying the system's code and text.
 */
#include "platform/thread.h"

#include <string>
#include <system_error>
#include <thread>

#include <windows.h>

#include "platform/win32/wide.h"

namespace pellomar::platform {

// Names the calling thread for debuggers; systems before Windows 10 1607 have no such call.
static void name_this_thread(const std::string& name) {
  if (name.empty()) return;
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // Looked up once on first use and kept for every later thread.
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description) set_description(::GetCurrentThread(), win32::wide(name).c_str());
}

Result<void, OsError> run_on_thread(size_t stack_size, std::string_view name, std::function<void()> body) {
  using R = Result<void, OsError>;
  struct Start {
    std::function<void()> body;
    std::string name;
  } start{std::move(body), std::string(name)};
  // Start lives on this frame, which works only because the wait below keeps the frame alive until
  // the body returns; stack_size is the reserved size, not the committed one.
  HANDLE thread = ::CreateThread(
      nullptr, stack_size,
      [](void* data) -> DWORD {
        auto* start = static_cast<Start*>(data);
        name_this_thread(start->name);
        start->body();
        return 0;
      },
      &start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) {
    const auto code = static_cast<int>(::GetLastError());
    return R::fail({code, system_error_text(code)});
  }
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  return {};
}

Result<void, OsError> start_detached_thread(const std::string& name, std::function<void()> body) {
  try {
    // The name and body go into the lambda because the detached thread outlives this call;
    // std::thread throws system_error when no thread can be started.
    std::thread thread([name, body = std::move(body)]() mutable {
      name_this_thread(name);
      body();
    });
    thread.detach();
  } catch (const std::system_error& error) {
    return Result<void, OsError>::fail({error.code().value(), error.code().message()});
  }
  return {};
}

}  // namespace pellomar::platform
