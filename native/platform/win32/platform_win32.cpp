#include "platform/platform.h"

#include <algorithm>
#include <cwctype>
#include <mutex>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/win32/wide.h"

namespace pellomar::platform {

static OsError os_error(DWORD code) { return {static_cast<int>(code), system_error_text(static_cast<int>(code))}; }

static OsError last_error() { return os_error(::GetLastError()); }

std::string system_error_text(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message(buffer ? buffer : L"", length);
  if (buffer) ::LocalFree(buffer);
  while (!message.empty() && std::iswspace(message.back())) message.pop_back();
  return win32::narrow(message) + " (os error " + std::to_string(code) + ")";
}

static std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  const HRESULT found = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(found) && path && path[0] != L'\0') folder = std::filesystem::path(path);
  ::CoTaskMemFree(path);
  return folder;
}

std::optional<std::filesystem::path> local_app_data_folder() { return known_folder(FOLDERID_LocalAppData); }

std::optional<std::filesystem::path> user_config_folder() { return known_folder(FOLDERID_RoamingAppData); }

std::optional<std::filesystem::path> user_cache_folder() { return known_folder(FOLDERID_LocalAppData); }

// A new folder takes the access rules of the folder it is made in; below the user's profile that
// keeps it the user's own.
Result<void, OsError> create_private_folders(const std::filesystem::path& folder) {
  using R = Result<void, OsError>;
  if (folder.empty()) return R();
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return R();
    return R::fail(os_error(ERROR_ALREADY_EXISTS));
  }
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = create_private_folders(folder.parent_path()); !parent) return parent;
  }
  if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    return R::fail(last_error());
  return R();
}

Result<bool> make_folder_private(const std::filesystem::path&) { return false; }

// Opens the link itself rather than what it leads to, and refuses it: no write goes through a
// link. A name taken anew (CREATE_NEW) is never a link.
static Result<void, OsError> write_with(const std::filesystem::path& file, std::string_view data, DWORD access,
                                        DWORD disposition, bool truncate) {
  using R = Result<void, OsError>;
  HANDLE handle =
      ::CreateFileW(file.c_str(), access | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return R::fail(last_error());
  R written;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    written = R::fail(last_error());
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    written = R::fail(os_error(ERROR_CANT_RESOLVE_FILENAME));
  } else if (truncate && !::SetEndOfFile(handle)) {
    written = R::fail(last_error());
  }
  while (written.ok() && !data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD done = 0;
    if (!::WriteFile(handle, data.data(), chunk, &done, nullptr)) {
      written = R::fail(last_error());
      break;
    }
    data.remove_prefix(done);
  }
  if (!::CloseHandle(handle) && written.ok()) return R::fail(last_error());
  return written;
}

Result<void, OsError> append_file(const std::filesystem::path& file, std::string_view data) {
  // FILE_APPEND_DATA alone: every write lands at the end, even beside other writers.
  return write_with(file, data, FILE_APPEND_DATA, OPEN_ALWAYS, false);
}

Result<void, OsError> write_file(const std::filesystem::path& file, std::string_view data) {
  // Opened as it is and cut afterwards, so a link is seen before anything of it changes.
  return write_with(file, data, GENERIC_WRITE, OPEN_ALWAYS, true);
}

Result<void, OsError> write_new_file(const std::filesystem::path& file, std::string_view data) {
  (void)::DeleteFileW(file.c_str());  // a stale file or a planted link, never what it leads to
  return write_with(file, data, GENERIC_WRITE, CREATE_NEW, false);
}

Result<void, OsError> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
    return Result<void, OsError>::fail(last_error());
  return {};
}

// One argument as the C runtime's command-line parser reads it back.
static std::wstring quoted_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');  // before the closing quote
  out += L'"';
  return out;
}

namespace {
struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  explicit Handle(HANDLE h) : value(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (value) ::CloseHandle(value);
    value = nullptr;
  }
};

// Reads one pipe to its end on a thread of its own, so neither output can fill up and stall the
// program while the other is read.
struct PipeReader {
  HANDLE pipe = nullptr;
  std::string* sink = nullptr;
  static DWORD WINAPI run(void* data) {
    auto* reader = static_cast<PipeReader*>(data);
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(reader->pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) reader->sink->append(buffer, got);
    return 0;
  }
};
}  // namespace

// Handles marked inheritable are handed to every program started meanwhile, from any thread;
// starts are taken one at a time so that each program gets only its own pipes.
static std::mutex start_lock;

Result<ProgramOutput, OsError> run_program(const std::string& program, const std::vector<std::string>& arguments,
                                           std::optional<std::chrono::milliseconds> time_limit) {
  using R = Result<ProgramOutput, OsError>;
  std::wstring command_line = quoted_argument(win32::wide(program));
  for (const std::string& argument : arguments) command_line += L" " + quoted_argument(win32::wide(argument));

  Handle out_read, out_write, err_read, err_write, input;
  {
    HANDLE read = nullptr, write = nullptr;
    if (!::CreatePipe(&read, &write, nullptr, 0)) return R::fail(last_error());
    out_read.value = read, out_write.value = write;
    if (!::CreatePipe(&read, &write, nullptr, 0)) return R::fail(last_error());
    err_read.value = read, err_write.value = write;
  }
  input.value =
      ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (input.value == INVALID_HANDLE_VALUE) {
    input.value = nullptr;
    return R::fail(last_error());
  }

  PROCESS_INFORMATION process{};
  {
    std::lock_guard lock(start_lock);
    for (HANDLE h : {out_write.value, err_write.value, input.value})
      ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.value;
    startup.hStdOutput = out_write.value;
    startup.hStdError = err_write.value;
    const BOOL started =
        ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                         CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process);
    const DWORD error = ::GetLastError();
    for (HANDLE h : {out_write.value, err_write.value, input.value}) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    if (!started) return R::fail(os_error(error));
  }
  Handle process_handle(process.hProcess);
  ::CloseHandle(process.hThread);
  // Only the program holds the writing ends now: the readers see the end when it ends.
  out_write.reset(), err_write.reset(), input.reset();

  ProgramOutput result;
  PipeReader readers[2] = {{out_read.value, &result.standard_output}, {err_read.value, &result.standard_error}};
  Handle threads[2];
  for (int i = 0; i < 2; ++i) threads[i].value = ::CreateThread(nullptr, 0, PipeReader::run, &readers[i], 0, nullptr);
  if (!threads[0].value || !threads[1].value) {
    ::TerminateProcess(process_handle.value, 1);
    const OsError error = last_error();
    out_read.reset(), err_read.reset();  // ends a reader that did start
    for (Handle& thread : threads)
      if (thread.value) ::WaitForSingleObject(thread.value, INFINITE);
    return R::fail(error);
  }

  const DWORD wait_ms = time_limit ? static_cast<DWORD>(std::max<int64_t>(time_limit->count(), 0)) : INFINITE;
  if (::WaitForSingleObject(process_handle.value, wait_ms) == WAIT_TIMEOUT) {
    result.timed_out = true;
    ::TerminateProcess(process_handle.value, 1);
    ::WaitForSingleObject(process_handle.value, INFINITE);
  }
  // A program the ended one started may still hold a pipe open; its output is not waited for.
  for (Handle& thread : threads) {
    if (::WaitForSingleObject(thread.value, result.timed_out ? 1000 : INFINITE) == WAIT_TIMEOUT) {
      ::CancelSynchronousIo(thread.value);
      ::WaitForSingleObject(thread.value, INFINITE);
    }
  }
  DWORD exit_code = 0;
  ::GetExitCodeProcess(process_handle.value, &exit_code);
  result.exit_code = result.timed_out ? -1 : static_cast<int>(exit_code);
  return result;
}

std::string hostname_program() { return "hostname.exe"; }

}  // namespace pellomar::platform
