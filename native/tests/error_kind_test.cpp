/*
 * Checks that Windows error codes and errno values for the same situation map to the same
 * ErrorKind phrase. It also checks that std::error_code values are classed by their category.
 */
#include "platform/error_kind.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace pellomar {

using namespace platform;

TEST(error_kind, windows_codes_and_errno_values_read_alike) {
  struct Case {
    int windows_code;
    int errno_value;
    std::string_view phrase;
  };
  const Case cases[] = {
      {2, ENOENT, "entity not found"},
      {3, ENOTDIR, "entity not found"},
      {5, EACCES, "permission denied"},
      {5, EPERM, "permission denied"},
      {183, EEXIST, "entity already exists"},
      {145, ENOTEMPTY, "directory not empty"},
      {336, EISDIR, "is a directory"},
      {19, EROFS, "read-only filesystem or storage medium"},
      {1921, ELOOP, "filesystem loop or indirection limit (e.g. symlink loop)"},
      {112, ENOSPC, "no storage space"},
      {17, EXDEV, "cross-device link or rename"},
      {206, ENAMETOOLONG, "invalid filename"},
      {87, EINVAL, "invalid input parameter"},
      {170, EBUSY, "resource busy"},
      {10061, ECONNREFUSED, "connection refused"},
      {10060, ETIMEDOUT, "timed out"},
      {4, EMFILE, "too many open files"},
      {8, ENOMEM, "out of memory"},
      {120, ENOSYS, "unsupported"},
      {31, EIO, "uncategorized error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phrase);
    // Each row is checked through both mappings, so the two platforms cannot drift apart.
    EXPECT_EQ(kind_phrase(windows_error_kind(c.windows_code)), c.phrase);
    EXPECT_EQ(kind_phrase(errno_error_kind(c.errno_value)), c.phrase);
  }
  // Every number of one Windows class, and one next to them that belongs to none.
  for (int code : {121, 258, 594, 995, 1053, 1121, 10060, 15402, 15403})
    EXPECT_EQ(windows_error_kind(code), ErrorKind::TimedOut) << code;
  // Windows 3 joins NotFound, as the table's ENOTDIR row also reads as not found.
  for (int code : {2, 3, 15, 53, 67}) EXPECT_EQ(windows_error_kind(code), ErrorKind::NotFound) << code;
  // Only 267 gives NotADirectory among the codes shown.
  EXPECT_EQ(windows_error_kind(267), ErrorKind::NotADirectory);
  // A code in no class falls back to Uncategorized.
  EXPECT_EQ(windows_error_kind(32), ErrorKind::Uncategorized);
}

TEST(error_kind, standard_error_codes_by_their_category) {
  EXPECT_EQ(error_kind(std::make_error_code(std::errc::permission_denied)), ErrorKind::PermissionDenied);
#ifndef _WIN32
  // Off Windows the system category holds errno values, so ENOENT there is NotFound; on Windows
  // the same number would be read as a Windows code.
  EXPECT_EQ(error_kind(std::error_code(ENOENT, std::system_category())), ErrorKind::NotFound);  // errno here
#endif
  EXPECT_EQ(kind_phrase(ErrorKind::InvalidData), "invalid data");
  EXPECT_EQ(kind_phrase(ErrorKind::UnexpectedEof), "unexpected end of file");
}

}  // namespace pellomar
