/*
 * Maps system error numbers to one ErrorKind and each kind to a fixed phrase. There are two tables
 * of code and kind pairs, one for Windows codes and one for errno values, and the same linear
 * look_up searches both; a code in neither table is Uncategorized. error_kind picks the way to
 * classify a std::error_code by its category, so generic and system codes both reach the same
 * kinds. kind_phrase then turns a kind into text. Nothing here holds state between calls.
 */
#include "platform/error_kind.h"

#include <cerrno>
#include <utility>

namespace pellomar::platform {

// Each enumerator gets its own phrase. The phrase is returned as a view of a string literal, so
// the view stays valid for the whole run of the program.
std::string_view kind_phrase(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::NotFound: return "entity not found";
    case ErrorKind::PermissionDenied: return "permission denied";
    case ErrorKind::ConnectionRefused: return "connection refused";
    case ErrorKind::ConnectionReset: return "connection reset";
    case ErrorKind::HostUnreachable: return "host unreachable";
    case ErrorKind::NetworkUnreachable: return "network unreachable";
    case ErrorKind::ConnectionAborted: return "connection aborted";
    case ErrorKind::NotConnected: return "not connected";
    case ErrorKind::AddrInUse: return "address in use";
    case ErrorKind::AddrNotAvailable: return "address not available";
    case ErrorKind::NetworkDown: return "network down";
    case ErrorKind::BrokenPipe: return "broken pipe";
    case ErrorKind::AlreadyExists: return "entity already exists";
    case ErrorKind::WouldBlock: return "operation would block";
    case ErrorKind::NotADirectory: return "not a directory";
    case ErrorKind::IsADirectory: return "is a directory";
    case ErrorKind::DirectoryNotEmpty: return "directory not empty";
    case ErrorKind::ReadOnlyFilesystem: return "read-only filesystem or storage medium";
    case ErrorKind::FilesystemLoop: return "filesystem loop or indirection limit (e.g. symlink loop)";
    case ErrorKind::InvalidInput: return "invalid input parameter";
    case ErrorKind::TimedOut: return "timed out";
    case ErrorKind::StorageFull: return "no storage space";
    case ErrorKind::NotSeekable: return "seek on unseekable file";
    case ErrorKind::QuotaExceeded: return "quota exceeded";
    case ErrorKind::FileTooLarge: return "file too large";
    case ErrorKind::ResourceBusy: return "resource busy";
    case ErrorKind::Deadlock: return "deadlock";
    case ErrorKind::CrossesDevices: return "cross-device link or rename";
    case ErrorKind::TooManyLinks: return "too many links";
    case ErrorKind::InvalidFilename: return "invalid filename";
    case ErrorKind::Unsupported: return "unsupported";
    case ErrorKind::OutOfMemory: return "out of memory";
    case ErrorKind::TooManyOpenFiles: return "too many open files";
    case ErrorKind::Uncategorized: return "uncategorized error";
    case ErrorKind::InvalidData: return "invalid data";
    case ErrorKind::UnexpectedEof: return "unexpected end of file";
    case ErrorKind::Other: return "other error";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer; it reads
  // the same as Uncategorized.
  return "uncategorized error";
}

namespace {
// One row of a code table: a system number and the kind it stands for.
struct CodeKind {
  int code;
  ErrorKind kind;
};
}  // namespace

// Several rows often share one kind because the system reports the same condition under more than
// one code. Each code appears in only one row, so the order of the rows does not change any
// result.
static constexpr CodeKind WINDOWS_CODES[] = {
    {2, ErrorKind::NotFound},
    {3, ErrorKind::NotFound},
    {15, ErrorKind::NotFound},
    {53, ErrorKind::NotFound},
    {67, ErrorKind::NotFound},
    {5, ErrorKind::PermissionDenied},
    {10013, ErrorKind::PermissionDenied},
    {10061, ErrorKind::ConnectionRefused},
    {10054, ErrorKind::ConnectionReset},
    {1232, ErrorKind::HostUnreachable},
    {10065, ErrorKind::HostUnreachable},
    {1231, ErrorKind::NetworkUnreachable},
    {10051, ErrorKind::NetworkUnreachable},
    {10053, ErrorKind::ConnectionAborted},
    {10057, ErrorKind::NotConnected},
    {10048, ErrorKind::AddrInUse},
    {10049, ErrorKind::AddrNotAvailable},
    {10050, ErrorKind::NetworkDown},
    {109, ErrorKind::BrokenPipe},
    {232, ErrorKind::BrokenPipe},
    {10058, ErrorKind::BrokenPipe},
    {80, ErrorKind::AlreadyExists},
    {183, ErrorKind::AlreadyExists},
    {10035, ErrorKind::WouldBlock},
    {267, ErrorKind::NotADirectory},
    {336, ErrorKind::IsADirectory},
    {145, ErrorKind::DirectoryNotEmpty},
    {19, ErrorKind::ReadOnlyFilesystem},
    {1921, ErrorKind::FilesystemLoop},
    {87, ErrorKind::InvalidInput},
    {10022, ErrorKind::InvalidInput},
    {121, ErrorKind::TimedOut},
    {258, ErrorKind::TimedOut},
    {594, ErrorKind::TimedOut},
    {995, ErrorKind::TimedOut},
    {1053, ErrorKind::TimedOut},
    {1121, ErrorKind::TimedOut},
    {10060, ErrorKind::TimedOut},
    {15402, ErrorKind::TimedOut},
    {15403, ErrorKind::TimedOut},
    {39, ErrorKind::StorageFull},
    {112, ErrorKind::StorageFull},
    {132, ErrorKind::NotSeekable},
    {1295, ErrorKind::QuotaExceeded},
    {10069, ErrorKind::QuotaExceeded},
    {223, ErrorKind::FileTooLarge},
    {170, ErrorKind::ResourceBusy},
    {1131, ErrorKind::Deadlock},
    {17, ErrorKind::CrossesDevices},
    {1142, ErrorKind::TooManyLinks},
    {123, ErrorKind::InvalidFilename},
    {161, ErrorKind::InvalidFilename},
    {206, ErrorKind::InvalidFilename},
    {120, ErrorKind::Unsupported},
    {8, ErrorKind::OutOfMemory},
    {14, ErrorKind::OutOfMemory},
    {4, ErrorKind::TooManyOpenFiles},
    {10024, ErrorKind::TooManyOpenFiles},
};

// The same kinds for errno values; EAGAIN and EWOULDBLOCK (and ENOTSUP and EOPNOTSUPP) may share a
// number, which a table allows and a switch does not.
static constexpr CodeKind ERRNO_CODES[] = {
    {ENOENT, ErrorKind::NotFound},
    {ENOTDIR, ErrorKind::NotFound},
    {EACCES, ErrorKind::PermissionDenied},
    {EPERM, ErrorKind::PermissionDenied},
    {ECONNREFUSED, ErrorKind::ConnectionRefused},
    {ECONNRESET, ErrorKind::ConnectionReset},
    {EHOSTUNREACH, ErrorKind::HostUnreachable},
    {ENETUNREACH, ErrorKind::NetworkUnreachable},
    {ECONNABORTED, ErrorKind::ConnectionAborted},
    {ENOTCONN, ErrorKind::NotConnected},
    {EADDRINUSE, ErrorKind::AddrInUse},
    {EADDRNOTAVAIL, ErrorKind::AddrNotAvailable},
    {ENETDOWN, ErrorKind::NetworkDown},
    {EPIPE, ErrorKind::BrokenPipe},
    {EEXIST, ErrorKind::AlreadyExists},
    {EAGAIN, ErrorKind::WouldBlock},
    {EWOULDBLOCK, ErrorKind::WouldBlock},
    {EISDIR, ErrorKind::IsADirectory},
    {ENOTEMPTY, ErrorKind::DirectoryNotEmpty},
    {EROFS, ErrorKind::ReadOnlyFilesystem},
    {ELOOP, ErrorKind::FilesystemLoop},
    {EINVAL, ErrorKind::InvalidInput},
    {ETIMEDOUT, ErrorKind::TimedOut},
    {ENOSPC, ErrorKind::StorageFull},
    {ESPIPE, ErrorKind::NotSeekable},
#ifdef EDQUOT
    {EDQUOT, ErrorKind::QuotaExceeded},
#endif
    {EFBIG, ErrorKind::FileTooLarge},
    {EBUSY, ErrorKind::ResourceBusy},
    {EDEADLK, ErrorKind::Deadlock},
    {EXDEV, ErrorKind::CrossesDevices},
    {EMLINK, ErrorKind::TooManyLinks},
    {ENAMETOOLONG, ErrorKind::InvalidFilename},
    {ENOSYS, ErrorKind::Unsupported},
    {ENOTSUP, ErrorKind::Unsupported},
    {EOPNOTSUPP, ErrorKind::Unsupported},
    {ENOMEM, ErrorKind::OutOfMemory},
    {EMFILE, ErrorKind::TooManyOpenFiles},
    {ENFILE, ErrorKind::TooManyOpenFiles},
};

// N is deduced from the array, so a row added to either table needs no other change. The scan
// returns the kind of the first row whose code matches. A number listed twice, as EAGAIN and
// EWOULDBLOCK may be, resolves to its first row; that does no harm here because both rows name the
// same kind. A code found in no row is Uncategorized.
template <size_t N>
static ErrorKind look_up(const CodeKind (&table)[N], int code) {
  for (const CodeKind& entry : table)
    if (entry.code == code) return entry.kind;
  return ErrorKind::Uncategorized;
}

// Uses the same scan over the Windows table on every system; an errno number passed here is read
// as a Windows code.
ErrorKind windows_error_kind(int code) { return look_up(WINDOWS_CODES, code); }

// ENOTDIR gives NotFound, and no errno value gives NotADirectory; only the Windows table produces
// that kind.
ErrorKind errno_error_kind(int code) { return look_up(ERRNO_CODES, code); }

// Generic codes are errno values on every system, so they go to the errno table. The numbering of
// system codes differs between systems, so those are left to system_error_kind. Codes of any other
// category, such as std::future_category, are Uncategorized. For example,
// std::make_error_code(std::errc::no_such_file_or_directory) is generic with the value ENOENT and
// gives NotFound.
ErrorKind error_kind(const std::error_code& code) {
  if (code.category() == std::generic_category()) return errno_error_kind(code.value());
  if (code.category() == std::system_category()) return system_error_kind(code.value());
  return ErrorKind::Uncategorized;
}

}  // namespace pellomar::platform
