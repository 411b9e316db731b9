#pragma once
// The one classification of system error codes behind every kind phrase ("entity not found",
// "permission denied", ...), so that a message reads the same whichever system produced the code.

#include <string_view>
#include <system_error>

namespace pellomar::platform {

enum class ErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  InvalidInput,
  TimedOut,
  StorageFull,
  NotSeekable,
  QuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  Unsupported,
  OutOfMemory,
  TooManyOpenFiles,
  Uncategorized,
  // Failures that carry no system code but a class of their own.
  InvalidData,
  UnexpectedEof,
  Other,
};

// The short lower-case phrase of a kind: "entity not found", "uncategorized error", ...
std::string_view kind_phrase(ErrorKind kind);

// The kind of a Windows error code; codes outside the table are Uncategorized. Pure, so it is
// the same on every system.
ErrorKind windows_error_kind(int code);

// The kind of an errno value (ENOENT and ENOTDIR are NotFound, as Windows reports a missing folder
// on the way to a file as "path not found").
ErrorKind errno_error_kind(int code);

// The kind of an error code of this system's own numbering (errno here, the Windows code there).
ErrorKind system_error_kind(int code);

// The kind of a standard error code: generic codes are errno values, system codes are this
// system's own.
ErrorKind error_kind(const std::error_code& code);

}  // namespace pellomar::platform
